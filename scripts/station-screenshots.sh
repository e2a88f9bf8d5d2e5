#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the Station window from a recorded shift (tests/gui/data/
# station_feed.jsonl: every state of a slot) under Xvfb at 96 and 144 DPI
# into docs/station-<size>-<dpi>.png, station-dark-<dpi>.png and
# station-log-<dpi>.png (or OUTPUT_DIR), checked for cut text and borders on
# the way: scripts/screenshot.sh for the Station window alone.
# Usage: scripts/station-screenshots.sh [OUTPUT_DIR]   (BUILD_DIR defaults to build/default)
set -euo pipefail
LAYOUT_FILTER='LayoutTest.Station*' MAIN_WINDOW=0 exec "$(dirname "$0")/screenshot.sh" "$@"
