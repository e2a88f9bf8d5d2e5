#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the three Debian packages (korvel-dl-cli, korvel-dl, korvel-dl-sim)
# from a package-only build in build/package (no tests, no benchmarks) with
# the hardening flags of dpkg-buildflags, checks them with lintian and runs
# the package test: install into a scratch root, download onto kvsim, purge.
# The packages are left in build/package/.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
# Reproducible, as dpkg-buildpackage does it: unless given, the build date
# is the date of the latest changelog entry.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)}
export SOURCE_DATE_EPOCH
# bindnow and PIE on top of dpkg's defaults (fortify, stack protector, relro).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake takes no CPPFLAGS, so fortify's -D goes with the compiler flags.
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "== Configure $build (built $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC)"
# Build type None: the optimisation and debug flags are dpkg-buildflags' alone.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_FUZZ=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
echo "== Build"
cmake --build "$build" -j "$(nproc)"

echo "== cpack -G DEB"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }
ls -1 "$build"/*.deb

echo "== lintian --pedantic"
# Errors and warnings fail; the info and pedantic tags that remain are
# explained in packaging/README.md.
lintian --pedantic --display-info --fail-on error,warning "$build"/*.deb
desktop-file-validate packaging/korvel-dl.desktop
appstreamcli validate --no-net --pedantic "$build"/packaging/gui/com.korvel.korvel_dl.metainfo.xml

echo "== Package test"
tests/package/package_test.sh "$build" gui
