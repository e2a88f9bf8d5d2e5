#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian 12 package that building and testing need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  srecord socat gdbserver
  strace                                # watch_station_bench: the idle station's system calls
  ser2net                               # network line tests: RFC 2217 and raw TCP
  qt6-base-dev xvfb xauth
  dbus dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  dpkg-dev
  lintian desktop-file-utils appstream bash-completion groff-base
  udev shared-mime-info libglib2.0-bin    # udevadm, update-mime-database, gio: packaging tests
  clang-tidy nlohmann-json3-dev libsqlite3-dev sqlite3 libpq-dev libssl-dev postgresql
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
