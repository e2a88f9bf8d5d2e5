#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A paced download of a 512 KiB image at 192000 baud through ser2net
# (RFC 2217 on localhost) against the same download straight on kvsim's
# pseudo-terminal, then through a relay that delays every byte by DELAY_MS
# each way (bench/delay_relay.py) and counts the round trips the download
# costs. Goals: wall time ratio to the direct download <= 1.02 on
# localhost, <= 1.05 with the delay.
# Exits 1 when a goal is missed, 2 on a failed download or set-up.
#
# Usage: bench/network_bench.sh
#   BUILD_DIR: the build tree (default build/default; needs korvel-dl-cli,
#   kvsim and flashldr.rec in its bin/). DELAY_MS: default 5.
# Three downloads of about 35 s each plus their preparation: about 2 min.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$root/build/default}/bin
delay_ms=${DELAY_MS:-5}
rate=192000

for tool in korvel-dl-cli kvsim flashldr.rec; do
  [ -e "$bin/$tool" ] || { echo "$bin/$tool missing: build the default preset first" >&2; exit 2; }
done
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$ser2net" ] || { echo "ser2net is needed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config/korvel-dl"
printf '[Baudrate]\nFDL=%s\n' "$rate" >"$work/config/korvel-dl/kv-test.ini"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v want="0100007F:$hex" '$2 == want && $4 == "0A" { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

wait_listening() {
  for _ in $(seq 500); do
    listening "$1" && return 0
    sleep 0.01
  done
  echo "nothing listens on port $1" >&2
  exit 2
}

# Starts kvsim on $work/tty; sets sim_pid.
start_sim() {
  rm -f "$work/tty"
  "$bin/kvsim" --link "$work/tty" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 500); do
    [ -L "$work/tty" ] && return 0
    sleep 0.01
  done
  echo "kvsim did not come up:" >&2
  cat "$work/sim.err" >&2
  exit 2
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}

# Starts ser2net in front of $work/tty; sets s2n_port and s2n_pid.
start_ser2net() {
  s2n_port=$(free_port)
  cat >"$work/ser2net.yaml" <<YAML
connection: &bench
  accepter: telnet(rfc2217),tcp,127.0.0.1,$s2n_port
  connector: serialdev,$(readlink "$work/tty"),38400n81,local
YAML
  "$ser2net" -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
  s2n_pid=$!
  pids+=("$s2n_pid")
  wait_listening "$s2n_port"
}

# One paced download onto a flash holding an older build on tty, ser2net
# or relay; its wall time in seconds goes to $work/NAME.s.
download() {
  local port=$1
  start_sim --flash-in "$work/old.bin" --flash-out "$work/flash.bin" --pace
  [ "$port" = tty ] && port=$work/tty
  [ "$port" = ser2net ] && { start_ser2net; port=rfc2217://127.0.0.1:$s2n_port; }
  if [ "$port" = relay ]; then
    start_ser2net
    relay_port=$(free_port)
    python3 "$root/bench/delay_relay.py" "$relay_port" "$s2n_port" "$delay_ms" \
      "$work/turns.txt" &
    pids+=("$!")
    wait_listening "$relay_port"
    port=rfc2217://127.0.0.1:$relay_port
  fi
  local start end status=0
  start=$(date +%s.%N)
  XDG_CONFIG_HOME=$work/config "$bin/korvel-dl-cli" "$work/fw.s3" "$port" 0 0 1 0 \
    >"$work/run.log" 2>&1 || status=$?
  end=$(date +%s.%N)
  for pid in "${pids[@]:1}"; do kill "$pid" 2>/dev/null || true; done
  stop_sim
  pids=()
  if [ "$status" != 0 ] || ! "$bin/kvsim" --inspect "$work/flash.bin" --firmware "$work/fw.s3" \
    >"$work/inspect.txt"; then
    echo "download on $1 failed (exit $status):" >&2
    tail -20 "$work/run.log" >&2
    exit 2
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }' >"$work/$2.s"
}

"$bin/kvsim" --write-firmware "$work/old.s3" --firmware-seed 2 >/dev/null
"$bin/kvsim" --write-firmware "$work/fw.s3" >/dev/null
start_sim --flash-out "$work/old.bin" --once
XDG_CONFIG_HOME=$work/config "$bin/korvel-dl-cli" "$work/old.s3" "$work/tty" 0 0 1 0 \
  >"$work/prep.log" 2>&1 || { echo "preparing the flash failed:" >&2; cat "$work/prep.log" >&2; exit 2; }
stop_sim
pids=()

download tty direct
download ser2net local
download relay relayed
direct=$(cat "$work/direct.s")
local_s2n=$(cat "$work/local.s")
relayed=$(cat "$work/relayed.s")
turns=$(cat "$work/turns.txt" 2>/dev/null || echo "?")

awk -v d="$direct" -v l="$local_s2n" -v r="$relayed" -v t="$turns" -v ms="$delay_ms" '
  BEGIN {
    rl = l / d; rr = r / d; missed = 0
    printf "%-34s %8s %7s\n", "download at 192000 baud", "wall_s", "ratio"
    printf "%-34s %8.2f %7s\n", "pty, direct", d, "1"
    printf "%-34s %8.2f %7.4f%s\n", "ser2net on localhost", l, rl, (rl > 1.02 ? "   MISSED" : "")
    printf "%-34s %8.2f %7.4f%s\n", "ser2net, " ms " ms each way", r, rr, (rr > 1.05 ? "   MISSED" : "")
    printf "round trips through the relay: %s (%.2f s at %s ms each way)\n", t, t * 2 * ms / 1000, ms
    if (rl > 1.02 || rr > 1.05) missed = 1
    printf "goals: <= 1.02 on localhost, <= 1.05 with the delay: %s\n", missed ? "MISSED" : "met"
    exit missed
  }'
