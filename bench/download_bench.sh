#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Full downloads of a 512 KiB new-style image with korvel-dl-cli in batch
# mode against kvsim pacing the line and the flash, one per rate, and checks
# of the performance goals:
#   - wall time / lower bound <= 1.02 (the bound is kvsim's: every byte that
#     crossed the line at its rate, the flash time the line cannot hide, the
#     tool's fixed pauses of 50 ms after opening and 250 ms after a rate
#     switch command);
#   - the tool's CPU time (user + sys) < 2 % of the wall time;
#   - loading and searching the firmware image (firmware_load_bench on the
#     same file) < 1 % of the wall time.
# Exits 1 when a goal is missed, 2 on a failed download or set-up.
#
# Usage: bench/download_bench.sh [RATE]...
#   RATE: 38400 (the start-up rate, Faster off) or an FDL rate the loader can
#   switch to (57600, 96000, 128000, 192000). Default: all five.
#   BUILD_DIR: the build tree (default build/default; needs korvel-dl-cli,
#   kvsim, flashldr.rec and firmware_load_bench in its bin/).
#
# Run time is the sum of the downloads, about 1.01 x their lower bounds:
#   38400 ~150 s, 57600 ~100 s, 96000 ~62 s, 128000 ~48 s, 192000 ~34 s;
# all five take about 6.5 minutes. Not part of ctest for that reason.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$root/build/default}/bin
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(38400 57600 96000 128000 192000)

for tool in korvel-dl-cli kvsim flashldr.rec firmware_load_bench; do
  [ -e "$bin/$tool" ] || { echo "$bin/$tool missing: build the default preset first" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config/korvel-dl"

# Starts kvsim on $work/tty with extra options; sets sim_pid.
start_sim() {
  rm -f "$work/tty"
  "$bin/kvsim" --link "$work/tty" --once "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 500); do
    [ -L "$work/tty" ] && return 0
    sleep 0.01
  done
  echo "kvsim did not come up:" >&2
  cat "$work/sim.err" >&2
  exit 2
}

wait_sim() {
  wait "$sim_pid" || { echo "kvsim failed:" >&2; cat "$work/sim.err" >&2; exit 2; }
  sim_pid=
}

set_rate() {
  printf '[Baudrate]\nFDL=%s\n' "$1" >"$work/config/korvel-dl/kv-test.ini"
}

# The flash the paced downloads start from holds an older build, so every
# sector must be erased as on a receiver in the field. It is written by one
# unpaced download.
"$bin/kvsim" --write-firmware "$work/old.s3" --firmware-seed 2 >/dev/null
"$bin/kvsim" --write-firmware "$work/fw.s3" >/dev/null
set_rate 38400
start_sim --flash-out "$work/old.bin"
XDG_CONFIG_HOME=$work/config "$bin/korvel-dl-cli" "$work/old.s3" "$work/tty" 0 0 0 0 \
  >"$work/prep.log" 2>&1 || { echo "preparing the flash failed:" >&2; cat "$work/prep.log" >&2; exit 2; }
wait_sim

load_ms=$(KORVEL_BENCH_FIRMWARE=$work/fw.s3 "$bin/firmware_load_bench" \
  --benchmark_format=json --benchmark_min_time=0.5 2>/dev/null |
  awk -F': ' '/"real_time"/ { gsub(/,/, "", $2); print $2; exit }')
[ -n "$load_ms" ] || { echo "firmware_load_bench gave no time" >&2; exit 2; }

missed=0
printf '%-8s %9s %9s %7s %8s %8s %8s\n' rate wall_s bound_s ratio cpu_s cpu_% load_%
for rate in "${rates[@]}"; do
  set_rate "$rate"
  faster=1
  [ "$rate" = 38400 ] && faster=0
  start_sim --flash-in "$work/old.bin" --flash-out "$work/flash.bin" --pace \
    --stats "$work/stats.json"
  status=0
  XDG_CONFIG_HOME=$work/config /usr/bin/time -f '%e %U %S' -o "$work/time.txt" \
    "$bin/korvel-dl-cli" "$work/fw.s3" "$work/tty" 0 0 "$faster" 0 >"$work/run.log" 2>&1 ||
    status=$?
  wait_sim
  if [ "$status" != 0 ] || ! "$bin/kvsim" --inspect "$work/flash.bin" --firmware "$work/fw.s3" \
    >"$work/inspect.txt"; then
    echo "download at $rate failed (exit $status):" >&2
    tail -20 "$work/run.log" >&2
    cat "$work/inspect.txt" >&2 || true
    exit 2
  fi
  # GNU time prints "Command exited with non-zero status" first on failure.
  read -r wall user sys < <(tail -1 "$work/time.txt")
  bound=$(sed -n 's/.*"lower_bound_seconds": \([0-9.]*\).*/\1/p' "$work/stats.json")
  line=$(awk -v r="$rate" -v w="$wall" -v b="$bound" -v u="$user" -v s="$sys" -v l="$load_ms" '
    BEGIN {
      ratio = w / b; cpu = u + s; cpupct = 100 * cpu / w; loadpct = 100 * (l / 1000) / w
      bad = ""
      if (ratio > 1.02) bad = bad " ratio"
      if (cpupct >= 2) bad = bad " cpu"
      if (loadpct >= 1) bad = bad " load"
      printf "%-8s %9.2f %9.2f %7.4f %8.2f %8.3f %8.4f%s\n", r, w, b, ratio, cpu, cpupct, loadpct,
        (bad == "" ? "" : "   MISSED:" bad)
    }')
  echo "$line"
  case "$line" in *MISSED*) missed=1 ;; esac
done
printf 'firmware load and search: %.2f ms (firmware_load_bench)\n' "$load_ms"
printf 'goals: ratio <= 1.02, cpu < 2 %%, load < 1 %% of the wall time: %s\n' \
  "$([ $missed = 0 ] && echo met || echo MISSED)"
exit $missed
