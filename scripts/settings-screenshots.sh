#!/usr/bin/env bash
# Takes docs/settings-110.png to docs/settings-117.png: the "Firmware
# Settings" dialog with each of its eight pages, drawn under Xvfb from the
# sample parameter block by the dialog's layout test.
# Usage: scripts/settings-screenshots.sh [OUTPUT_DIR]   (BUILD_DIR defaults to build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/docs}
case $out in /*) ;; *) out=$root/$out ;; esac
build=${BUILD_DIR:-build/default}
test_program=$build/bin/firmware_settings_dialog_test

if [ ! -x "$test_program" ]; then
  cmake --preset default
  cmake --build "$build" --target firmware_settings_dialog_test -j 2
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }

mkdir -p "$out"
# The layout test checks every page for clipped text and overlaps and, with
# KORVEL_SETTINGS_SCREENSHOTS set, saves each one as it goes.
KORVEL_SETTINGS_SCREENSHOTS=$out QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$test_program" --gtest_filter='*PagesLayOutWithoutClippingOrOverlap'
ls "$out"/settings-11[0-7].png
