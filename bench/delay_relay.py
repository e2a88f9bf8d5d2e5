#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A TCP relay that delays every byte by a fixed time each way, as a network
# between the tool and a serial server would, and counts the round trips:
# each time the tool sends after the server last did is one. The count is
# written to COUNT_FILE when the tool's connection ends.
#
# Usage: delay_relay.py LISTEN_PORT SERVER_PORT DELAY_MS COUNT_FILE
import asyncio
import sys
import time

listen_port, server_port, delay_ms, count_file = (
    int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
delay = delay_ms / 1000.0
state = {"last": "server", "turns": 0}


async def pump(reader, writer, direction):
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                writer.close()
                return
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    while True:
        data = await reader.read(65536)
        if direction == "tool" and data and state["last"] == "server":
            state["turns"] += 1
        if data:
            state["last"] = direction
        await queue.put((time.monotonic() + delay, data or None))
        if not data:
            break
    await sender


async def serve(tool_reader, tool_writer):
    server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
    await asyncio.gather(pump(tool_reader, server_writer, "tool"),
                         pump(server_reader, tool_writer, "server"),
                         return_exceptions=True)
    with open(count_file, "w") as out:
        out.write(f"{state['turns']}\n")


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
