#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The habits of the tree, checked: every C++ file formatted by the
# repository's .clang-format, and every source, script and build file
# carrying its licence line.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t cxx < <(git ls-files '*.cpp' '*.h' '*.h.in')
for f in "${cxx[@]}"; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "lint: $f is not formatted (clang-format -i $f)"
    status=1
  fi
done
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.h.in' '*.sh' '*.py' '*.cmake' \
  'CMakeLists.txt' '*/CMakeLists.txt' .ci/run)
for f in "${sources[@]}"; do
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "lint: $f has no SPDX-License-Identifier line"
    status=1
  fi
done
exit "$status"
