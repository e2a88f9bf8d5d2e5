#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time from a copy of its seed corpus in fuzz/corpus. Fails when any
# target finds a crash, leak, hang or sanitizer report; the input that found
# it is left in build/fuzz/artifacts/<target>/.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#   seconds: default 10 (or $FUZZ_SECONDS); targets: default all.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-10}}
shift || true
build=build/fuzz

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON \
  -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF \
  -DKORVEL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target korvel_fuzz -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "fuzz/corpus/$target" ]; then cp -r "fuzz/corpus/$target/." "$corpus/"; fi
  echo "== $target: ${seconds}s"
  # In-process, one job: the machine's cores are shared. -timeout: an input
  # that runs longer than this is a hang.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" >"$build/$target.log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|Done)" "$build/$target.log" || true
  else
    echo "!! $target failed; see $build/$target.log and $artifacts/"
    tail -n 40 "$build/$target.log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing: ${#targets[@]} targets ran ${seconds}s each without a finding"
