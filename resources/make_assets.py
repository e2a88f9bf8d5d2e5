#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the program's icon (SVG and a 64x64 PNG drawn from the same shapes,
and the PNG sizes the desktop's icon theme looks for under icons/hicolor) and
its two short sounds (8 kHz mono WAV chirps). Standard library only, so the
committed files can be regenerated on any machine:

    resources/make_assets.py resources
"""
import math
import struct
import sys
import wave
import zlib
from pathlib import Path

SIZE = 64
# The sizes of icons/hicolor/<n>x<n>/apps: what menus, docks and window lists
# of the usual desktops ask for.
THEME_SIZES = [16, 24, 32, 48, 64, 128, 256]

# The icon: a download arrow dropping into a flash chip on a blue tile.
TILE = "#1f5fa8"
WHITE = "#ffffff"
AMBER = "#f2b33d"
SHAPES = [
    ("rrect", (2, 2, 60, 60, 10), TILE),
    ("rect", (16, 34, 32, 20), WHITE),
    *[("rect", (19 + 6 * i, 55, 3, 5), WHITE) for i in range(5)],
    *[("rect", (19 + 6 * i, 30, 3, 3), WHITE) for i in range(5)],
    ("rect", (21, 39, 22, 10), TILE),
    ("rect", (28, 6, 8, 12), AMBER),
    ("poly", [(20, 17), (44, 17), (32, 29)], AMBER),
]


def inside(shape, args, x, y):
    if shape == "rect":
        rx, ry, w, h = args
        return rx <= x < rx + w and ry <= y < ry + h
    if shape == "rrect":
        rx, ry, w, h, r = args
        if not (rx <= x < rx + w and ry <= y < ry + h):
            return False
        cx = min(max(x, rx + r), rx + w - r)
        cy = min(max(y, ry + r), ry + h - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    # polygon, even-odd rule
    hit = False
    pts = args
    for i, (x1, y1) in enumerate(pts):
        x2, y2 = pts[i - 1]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


def rgb(color):
    return tuple(int(color[i:i + 2], 16) for i in (1, 3, 5))


def png(path, size=SIZE):
    samples = 4
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for shape, args, fill in SHAPES:
                        if inside(shape, args, x, y):
                            colour = fill
                    if colour:
                        r, g, b = rgb(colour)
                        acc[0] += r
                        acc[1] += g
                        acc[2] += b
                        acc[3] += 255
            n = samples * samples
            alpha = acc[3] / n
            if alpha:
                row += bytes(int(acc[i] / n * 255 / alpha + 0.5) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(alpha + 0.5))
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = zlib.compress(b"".join(rows), 9)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
                     chunk(b"IEND", b""))


def svg(path):
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
             f'viewBox="0 0 {SIZE} {SIZE}">']
    for shape, args, fill in SHAPES:
        if shape == "rect":
            x, y, w, h = args
            parts.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{fill}"/>')
        elif shape == "rrect":
            x, y, w, h, r = args
            parts.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" '
                         f'fill="{fill}"/>')
        else:
            points = " ".join(f"{x},{y}" for x, y in args)
            parts.append(f'  <polygon points="{points}" fill="{fill}"/>')
    parts.append("</svg>")
    path.write_text("\n".join(parts) + "\n")


def chirp(path, notes):
    rate = 8000
    frames = bytearray()
    for freq, seconds in notes:
        count = int(rate * seconds)
        for i in range(count):
            # A short fade at both ends keeps the notes from clicking.
            envelope = min(1.0, i / 80, (count - i) / 80)
            value = math.sin(2 * math.pi * freq * i / rate) * envelope * 0.6
            frames.append(int(128 + 127 * value))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    (root / "icons").mkdir(parents=True, exist_ok=True)
    (root / "sounds").mkdir(parents=True, exist_ok=True)
    svg(root / "icons" / "korvel-dl.svg")
    png(root / "icons" / "korvel-dl.png")
    for size in THEME_SIZES:
        folder = root / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        png(folder / "korvel-dl.png", size)
    chirp(root / "sounds" / "dl_success.wav", [(660, 0.09), (880, 0.09), (1320, 0.16)])
    chirp(root / "sounds" / "dl_fail.wav", [(440, 0.14), (330, 0.14), (220, 0.24)])


if __name__ == "__main__":
    main()
