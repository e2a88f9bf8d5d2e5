#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is needed, checks the tree's habits (scripts/lint.sh), builds
# and runs every test: the normal build, then
# the whole suite again under AddressSanitizer+UBSan and under
# ThreadSanitizer, then the Debian packages (scripts/package.sh: build,
# lintian, install, download, purge), then a short bounded run of every fuzz
# target.
# Usage: scripts/test.sh [lint|default|asan|tsan|package|fuzz]...
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(lint default asan tsan package fuzz)
jobs=$(nproc)
# Under the sanitizers the simulated receiver and the tool run several times
# slower; the suite's own time limits allow for that.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM=offscreen

for preset in "${presets[@]}"; do
  echo "=== $preset"
  if [ "$preset" = lint ]; then
    scripts/lint.sh
    continue
  fi
  if [ "$preset" = fuzz ]; then
    scripts/fuzz.sh 10
    continue
  fi
  if [ "$preset" = package ]; then
    scripts/package.sh
    continue
  fi
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
