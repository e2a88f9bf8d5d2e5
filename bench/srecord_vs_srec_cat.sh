#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the same 512 KiB image file (S3 records of 16 data bytes) with our
# reader and with `srec_cat FILE -o /dev/null` and prints both throughputs in
# MB/s of S-record text (wall time; srec_cat's includes its process start).
# Usage: bench/srecord_vs_srec_cat.sh [build dir]   (default build/default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
bench=$build/bin/srecord_bench
runs=${RUNS:-20}

command -v srec_cat >/dev/null || { echo "srec_cat not found (scripts/install-deps.sh installs srecord)" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built: cmake --build $build --target srecord_bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 524288 /dev/urandom >"$work/image.bin"
srec_cat "$work/image.bin" -binary -offset 0x0A000000 -o "$work/image.s3" -Output_Block_Size 16
size=$(stat -c %s "$work/image.s3")

start=$(date +%s%N)
for _ in $(seq "$runs"); do srec_cat "$work/image.s3" -o /dev/null 2>/dev/null; done
end=$(date +%s%N)
srec_mbps=$(awk -v b="$size" -v n="$runs" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b * n / (ns / 1e9) / 1e6 }')

ours_bps=$(KORVEL_BENCH_S3="$work/image.s3" "$bench" --benchmark_filter=BM_ReadS3File \
  --benchmark_format=json 2>/dev/null | awk -F': ' '/"bytes_per_second"/ { gsub(/,/, "", $2); print $2; exit }')
ours_mbps=$(awk -v b="$ours_bps" 'BEGIN { printf "%.1f", b / 1e6 }')

echo "file:     $size bytes of S-record text (512 KiB image)"
echo "srec_cat: $srec_mbps MB/s  (mean of $runs runs of 'srec_cat FILE -o /dev/null')"
echo "ours:     $ours_mbps MB/s  (readS3File, Google Benchmark, wall time)"
awk -v a="$ours_mbps" -v b="$srec_mbps" 'BEGIN { printf "ratio:    %.1fx\n", a / b }'
