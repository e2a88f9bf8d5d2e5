#!/usr/bin/env bash
# The Debian package end to end: cpack packs this build tree, dpkg-deb
# unpacks the package into a fresh root, and the unpacked programs download
# the packaged sample firmware onto the packaged simulated receiver;
# korvel-dl-cli has to find the packaged loader through ../share/korvel-dl.
# Nothing is installed into the machine itself.
#
# Usage: package_test.sh BUILD_DIR CPACK [gui]
#   gui: the build has the window program; the package must hold it and its
#        desktop files, and it runs one download as well (offscreen).
# Exit status 77 (skipped) when cpack or the dpkg tools are missing.
set -euo pipefail

build=$(cd "$1" && pwd)
cpack=$2
gui=${3:-}

for tool in "$cpack" dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (Debian package dpkg-dev / cmake)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-package-XXXXXX")
sim=
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== cpack -G DEB"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/korvel-dl_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one korvel-dl_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "   $(basename "$deb")"

echo "== Control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvel-dl ] || fail "Package is $(field Package)"
depends=$(field Depends)
echo "   Depends: $depends"
wanted=(libc6 libstdc++6)
[ -n "$gui" ] && wanted+=(libqt6widgets6 libqt6gui6 libqt6core6)
for package in "${wanted[@]}"; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package"
done

echo "== Contents"
# Everything lies under /usr; nothing from the build or test tree.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
dpkg-deb -c "$deb" | awk '{print $6}' | grep -E '_test$|/tests?/' && fail "test files packed"
root=$work/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
expected=(
  bin/korvel-dl-cli bin/kvsim
  share/korvel-dl/flashldr.rec share/korvel-dl/sample-firmware.s3
  share/korvel-dl/60-korvel-dl.rules
  share/man/man1/korvel-dl-cli.1.gz
)
if [ -n "$gui" ]; then
  expected+=(
    bin/korvel-dl share/man/man1/korvel-dl.1.gz
    share/applications/korvel-dl.desktop share/metainfo/com.korvel.korvel_dl.metainfo.xml
    share/icons/hicolor/scalable/apps/korvel-dl.svg
  )
  for size in 16 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/korvel-dl.png")
  done
fi
for file in "${expected[@]}"; do
  [ -s "$usr/$file" ] || fail "missing /usr/$file"
done
for program in "$usr"/bin/*; do
  [ -x "$program" ] || fail "$program is not executable"
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program"
    fail "$program lacks a library"
  fi
done
for page in "$usr"/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not a gzip file"
  if command -v groff >/dev/null 2>&1; then
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  fi
done
if [ -n "$gui" ]; then
  desktop=$usr/share/applications/korvel-dl.desktop
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$usr/bin/$exec_name" ] || fail "desktop entry runs $exec_name, which is not in /usr/bin"
  [ -s "$usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] || fail "no icon $icon_name"
  grep -q "<launchable type=\"desktop-id\">korvel-dl.desktop</launchable>" \
    "$usr/share/metainfo/com.korvel.korvel_dl.metainfo.xml" || fail "metainfo names no desktop entry"
fi

run=$work/run
mkdir -p "$run/config/korvel-dl"
cd "$run"

# Starts the unpacked kvsim on a fresh pseudo-terminal linked as $run/$1.
start_sim() {
  "$usr/bin/kvsim" --link "$run/$1" --once --flash-out "$run/$1.flash" >"$run/$1.sim" 2>&1 &
  sim=$!
  for _ in $(seq 200); do [ -e "$run/$1" ] && return 0; sleep 0.05; done
  cat "$run/$1.sim"
  fail "kvsim did not come up"
}
# Waits for kvsim's end and checks that its flash holds the sample.
check_flash() {
  wait "$sim" || true
  sim=
  "$usr/bin/kvsim" --inspect "$run/$1.flash" --firmware "$usr/share/korvel-dl/sample-firmware.s3" \
    >"$run/$1.inspect" 2>&1 || { cat "$run/$1.inspect"; fail "the flash does not hold the sample"; }
}

echo "== korvel-dl-cli --list-ports, from the unpacked tree"
printf '[Ports]\nCOM9=%s\n' "$run/ttyList" >"$run/config/korvel-dl/kv-test.ini"
start_sim ttyList
XDG_CONFIG_HOME=$run/config "$usr/bin/korvel-dl-cli" --list-ports >"$run/ports.out" ||
  fail "--list-ports failed"
pty=$(head -n 1 "$run/ttyList.sim")
grep -Eq "^COM9 +$pty\$" "$run/ports.out" || { cat "$run/ports.out"; fail "COM9 -> $pty not listed"; }
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=

echo "== korvel-dl-cli download onto kvsim, from the unpacked tree"
rm -f "$run/config/korvel-dl/kv-test.ini"
start_sim ttyCli
status=0
XDG_CONFIG_HOME=$run/config timeout 300 "$usr/bin/korvel-dl-cli" \
  "$usr/share/korvel-dl/sample-firmware.s3" "$run/ttyCli" 0 1 0 0 >"$run/cli.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$run/cli.out"; fail "korvel-dl-cli ended with $status"; }
check_flash ttyCli
grep -qF "Read s3 from $usr/share/korvel-dl/flashldr.rec" "$run/dllog.txt" ||
  { cat "$run/dllog.txt"; fail "the loader was not read from the package's share directory"; }

if [ -n "$gui" ]; then
  echo "== korvel-dl download onto kvsim (offscreen), from the unpacked tree"
  rm -f "$run/dllog.txt"
  start_sim ttyGui
  status=0
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$run/config timeout 300 "$usr/bin/korvel-dl" \
    "$usr/share/korvel-dl/sample-firmware.s3" "$run/ttyGui" 0 1 0 0 >"$run/gui.out" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || { cat "$run/gui.out"; fail "korvel-dl ended with $status"; }
  check_flash ttyGui
  grep -qF "Read s3 from $usr/share/korvel-dl/flashldr.rec" "$run/dllog.txt" ||
    fail "korvel-dl did not read the loader from the package's share directory"
fi
echo "PASSED"
