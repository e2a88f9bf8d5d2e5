#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders the "Firmware Settings" dialog with each of its eight pages under
# Xvfb at 96 and 144 DPI into docs/settings-<page>-<dpi>.png (or OUTPUT_DIR),
# checked for cut text and borders on the way: scripts/screenshot.sh for the
# settings dialog alone.
# Usage: scripts/settings-screenshots.sh [OUTPUT_DIR]   (BUILD_DIR defaults to build/default)
set -euo pipefail
LAYOUT_FILTER='LayoutTest.FirmwareSettings*' MAIN_WINDOW=0 exec "$(dirname "$0")/screenshot.sh" "$@"
