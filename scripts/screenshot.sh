#!/usr/bin/env bash
# Takes docs/main-window.png: korvel-dl runs under Xvfb, downloads a sample
# firmware onto the simulated receiver kvsim and, with the log pane shown,
# saves a picture of its window when the download has ended.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (BUILD_DIR defaults to build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$root/docs/main-window.png}
case $out in /*) ;; *) out=$root/$out ;; esac
build=${BUILD_DIR:-build/default}

if [ ! -x "$build/bin/korvel-dl" ] || [ ! -x "$build/bin/kvsim" ]; then
  cmake --preset default
  cmake --build "$build" --target korvel-dl kvsim -j 2
fi
bin=$(cd "$build/bin" && pwd)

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

"$bin/kvsim" --link "$work/ttyKV" --once >"$work/kvsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ttyKV" ] && break; sleep 0.05; done

# A settings file of its own, so the user's settings stay as they are.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/korvel-dl" "$(dirname "$out")"
printf '[korvel-dl]\nWindowX=0\nWindowY=0\n' >"$XDG_CONFIG_HOME/korvel-dl/kv-test.ini"

cd "$work"
xvfb-run -a -s "-screen 0 800x600x24" \
  "$bin/korvel-dl" --screenshot "$out" firmware.s3 "$work/ttyKV"
[ -s "$out" ] || { echo "screenshot.sh: no picture was taken" >&2; exit 1; }
echo "wrote $out"
