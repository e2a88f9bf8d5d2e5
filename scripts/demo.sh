#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, end to end: installs what is needed, builds, starts the
# simulated receiver on a pseudo-terminal, makes a sample firmware image and
# downloads it with korvel-dl-cli in batch mode at the faster rate, then shows
# that the receiver's flash holds the image with its production block and
# clock value. Usage: scripts/demo.sh [--fast]   (--fast: no line pacing)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

pace=--pace
[ "${1:-}" = "--fast" ] && pace=

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target korvel-dl-cli kvsim kvsim_loader_file
bin=$top/build/default/bin

work=$top/build/demo
rm -rf "$work"
mkdir -p "$work/config/korvel-dl"
cd "$work"

echo "== Sample firmware: a 512 KiB new-style image made by kvsim"
"$bin/kvsim" --write-firmware firmware.s3

# The receiver has been in service: serial number KV-DEMO-0001, hardware
# version 0x123, update counter 41, clock 96500 Hz.
prod="03 7F 13 00 00 00 00 00 00 00 01 23 00 00 00 29
      4B 56 2D 44 45 4D 4F 2D 30 30 30 31 00 00 00 00
      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
      00 01 78 F4"
echo "== Simulated receiver on a pseudo-terminal (line paced: ${pace:-off})"
"$bin/kvsim" --link "$work/ttyKV" --once $pace --flash-out "$work/flash.bin" \
    --prod-block "$prod" --stats "$work/line-stats.json" >"$work/kvsim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "$work/ttyKV" ] && break; sleep 0.05; done
echo "   receiver at $(head -n 1 "$work/kvsim.out") (linked as $work/ttyKV)"

printf '[Baudrate]\nFDL=192000\n' >"$work/config/korvel-dl/kv-test.ini"
echo "== korvel-dl-cli firmware.s3 $work/ttyKV 0 1 1 0   (batch mode, log file, 192000 baud)"
status=0
XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" \
    "$bin/korvel-dl-cli" firmware.s3 "$work/ttyKV" 0 1 1 0 || status=$?
wait $sim || true
trap - EXIT
echo "   korvel-dl-cli exit status: $status"

echo "== What the receiver's flash holds now"
"$bin/kvsim" --inspect "$work/flash.bin" --firmware firmware.s3
echo "== The unit record it left ($work/data/korvel-dl/units.sqlite)"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" "$bin/korvel-dl-cli" --history
echo "== Log file: $work/dllog.txt"
exit "$status"
