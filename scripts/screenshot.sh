#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every window, dialog, tab and box of korvel-dl under Xvfb at 96 and
# 144 DPI into docs/ (or OUTPUT_DIR), and fails when any of them cuts a text
# or lets a child reach past its parent:
#   - <name>-<dpi>.png of each dialog, settings tab and message box, and of
#     the Station window from a recorded shift, drawn and checked by the
#     layout test (tests/gui/layout_test.cpp) on a screen large enough for a
#     1920x1080 window;
#   - main-window-<dpi>.png: korvel-dl downloading a sample firmware onto the
#     simulated receiver kvsim, taken half way through writing the flash.
# Usage: scripts/screenshot.sh [OUTPUT_DIR]   (BUILD_DIR defaults to build/default)
# LAYOUT_FILTER narrows the layout test (a gtest filter); MAIN_WINDOW=0 skips
# the download.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/docs}
case $out in /*) ;; *) out=$root/$out ;; esac
build=${BUILD_DIR:-build/default}
filter=${LAYOUT_FILTER:-*}
dpis=(96 144)

if [ ! -x "$build/bin/korvel-dl" ] || [ ! -x "$build/bin/kvsim" ] || [ ! -x "$build/bin/layout_test" ]; then
  cmake --preset default
  cmake --build "$build" --target korvel-dl kvsim layout_test -j 2
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
bin=$(cd "$build/bin" && pwd)
mkdir -p "$out"

for dpi in "${dpis[@]}"; do
  KORVEL_SCREENSHOTS=$out QT_FONT_DPI=$dpi QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 2560x1600x24" "$bin/layout_test" --gtest_filter="$filter" >/dev/null ||
    { echo "screenshot.sh: a window cuts its text or borders at $dpi DPI (run $bin/layout_test)" >&2; exit 1; }
done

[ "${MAIN_WINDOW:-1}" = 0 ] && { echo "wrote $out"; exit 0; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The loader file lies beside the program, where korvel-dl looks for it.
[ -f "$bin/flashldr.rec" ] || "$bin/kvsim" --write-loader "$bin/flashldr.rec"
"$bin/kvsim" --write-firmware "$work/firmware.s3" --firmware-size 65536
# A settings file of its own, so the user's settings stay as they are.
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
mkdir -p "$XDG_CONFIG_HOME/korvel-dl"
printf '[korvel-dl]\nWindowX=0\nWindowY=0\n' >"$XDG_CONFIG_HOME/korvel-dl/kv-test.ini"

cd "$work"
for dpi in "${dpis[@]}"; do
  shot=$out/main-window-$dpi.png
  rm -f "$shot" "$work/ttyKV"
  "$bin/kvsim" --link "$work/ttyKV" --once >"$work/kvsim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$work/ttyKV" ] && break; sleep 0.05; done
  QT_FONT_DPI=$dpi xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$bin/korvel-dl" --screenshot "$shot" -p "$work/ttyKV" firmware.s3 || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  [ -s "$shot" ] || { echo "screenshot.sh: no picture of the main window at $dpi DPI" >&2; exit 1; }
done
echo "wrote $out"
