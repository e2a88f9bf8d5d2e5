#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs atspi_names_test.py against korvel-dl as a screen reader would meet
# it: a D-Bus session of its own, the AT-SPI bus, an X server (Xvfb) and
# Qt's AT-SPI bridge switched on; settings in a scratch directory.
# Usage: atspi_test.sh PATH/TO/korvel-dl
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in dbus-run-session Xvfb /usr/libexec/at-spi-bus-launcher dbus-send; do
  command -v "$tool" >/dev/null || { echo "atspi_test: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/state" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run
export PROGRAM=$program CHECKER=$here/atspi_names_test.py WORK=$work

# shellcheck disable=SC2016
exec dbus-run-session -- bash -c '
  set -u
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$WORK/bus.log" 2>&1 &
  bus=$!
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/x.log" &
  x=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$WORK/display")
  address=
  for _ in $(seq 100); do
    address=$(dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus \
      org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^ *string \"\(.*\)\"$/\1/p") && [ -n "$address" ] && break
    sleep 0.1
  done
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$PROGRAM" >"$WORK/program.log" 2>&1 &
  app=$!
  A11Y_ADDRESS=$address /usr/bin/python3 "$CHECKER"
  status=$?
  kill "$app" "$x" "$bus" 2>/dev/null
  wait 2>/dev/null
  [ "$status" = 0 ] || { echo "--- korvel-dl:"; cat "$WORK/program.log"; }
  exit "$status"
'
