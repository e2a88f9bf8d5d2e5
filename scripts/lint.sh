#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The habits of the tree, checked: every C++ file formatted by the
# repository's .clang-format, every source, script and build file carrying
# its licence line, and src/ and sim/ free of clang-tidy findings (the checks
# of .clang-tidy, with the compile commands of KORVEL_TIDY_BUILD, by default
# build/default, configured here when it has none yet).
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

build=${KORVEL_TIDY_BUILD:-build/default}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset default >/dev/null
fi
mapfile -t tidy < <(git ls-files 'src/*.cpp' 'sim/*.cpp')
log=$(mktemp)
if ! printf '%s\n' "${tidy[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    >"$log" 2>&1; then
  findings=$(grep -E '(warning|error): ' "$log" | sort -u || true)
  echo "$findings"
  echo "lint: clang-tidy: $(grep -c . <<<"$findings") findings in src/ and sim/ (see above)"
  status=1
fi
rm -f "$log"
exit "$status"
