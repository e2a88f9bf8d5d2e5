#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages end to end, as a user meets them: their control
# fields and contents, then dpkg installs all of them into a scratch root;
# there the desktop entry validates, S-record files take its file type and
# "Open with" offers the window program for them, the installed README names
# only what is installed, the README's installed main command downloads the
# packaged sample firmware onto the packaged kvsim, and dpkg purges them
# again; nothing may be left but the user's own files. Nothing is installed
# into the machine itself.
#
# Usage: package_test.sh DEB_DIR [gui]               the packages in DEB_DIR
#        package_test.sh --pack BUILD_DIR CPACK [gui]  cpack packs BUILD_DIR first
#   gui: the window program is built; korvel-dl must be there and download
#        too (offscreen).
# Exit status 77 (skipped) when cpack or the dpkg tools are missing.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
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

tools=(dpkg dpkg-deb dpkg-shlibdeps)
if [ "$1" = --pack ]; then
  build=$(cd "$2" && pwd)
  cpack=$3
  gui=${4:-}
  tools+=("$cpack")
else
  debs_dir=$(cd "$1" && pwd)
  gui=${2:-}
fi
for tool in "${tools[@]}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed (Debian package dpkg-dev / cmake)"
    exit 77
  fi
done

if [ -n "${build:-}" ]; then
  echo "== cpack -G DEB"
  (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
  debs_dir=$work/out
fi

packages=(korvel-dl-cli korvel-dl-sim)
[ -n "$gui" ] && packages+=(korvel-dl)
declare -A deb
for package in "${packages[@]}"; do
  found=("$debs_dir/${package}"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one ${package}_*.deb in $debs_dir"
  deb[$package]=${found[0]}
  echo "   $(basename "${found[0]}")"
done
all_debs=("$debs_dir"/*.deb)
[ ${#all_debs[@]} -eq ${#packages[@]} ] || fail "unexpected packages: ${all_debs[*]}"

echo "== Control fields"
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
depends_on() { [[ ", $(field "$1" Depends)," =~ ,\ $2[\ ,] ]]; }
version=$(field korvel-dl-cli Version)
for package in "${packages[@]}"; do
  [ "$(field "$package" Package)" = "$package" ] || fail "${deb[$package]} holds $(field "$package" Package)"
  [ "$(field "$package" Version)" = "$version" ] || fail "$package is not version $version"
  depends_on "$package" libc6 || fail "$package: Depends lacks libc6"
  echo "   $package Depends: $(field "$package" Depends)"
done
# A headless station installs neither Qt nor the simulator.
for package in korvel-dl-cli korvel-dl-sim; do
  [[ "$(field "$package" Depends)" != *libqt* ]] || fail "$package depends on Qt"
done
if [ -n "$gui" ]; then
  depends_on korvel-dl libqt6widgets6 || fail "korvel-dl: Depends lacks libqt6widgets6"
  [[ ", $(field korvel-dl Depends)," == *", korvel-dl-cli (= $version),"* ]] ||
    fail "korvel-dl does not depend on korvel-dl-cli (= $version)"
fi

echo "== Contents"
files_of() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed -n 's|^\./|/|p' | grep -v '/$' || true; }
declare -A expected=(
  [korvel-dl-cli]="/usr/bin/korvel-dl-cli /usr/share/man/man1/korvel-dl-cli.1.gz
    /usr/share/bash-completion/completions/korvel-dl-cli /usr/share/korvel-dl/60-korvel-dl.rules
    /usr/share/doc/korvel-dl-cli/README.md"
  [korvel-dl-sim]="/usr/bin/kvsim /usr/share/man/man1/kvsim.1.gz
    /usr/share/korvel-dl-sim/flashldr.rec /usr/share/korvel-dl-sim/sample-firmware.s3"
  [korvel-dl]="/usr/bin/korvel-dl /usr/share/man/man1/korvel-dl.1.gz
    /usr/share/bash-completion/completions/korvel-dl /usr/share/applications/korvel-dl.desktop
    /usr/share/mime/packages/korvel-dl.xml
    /usr/share/metainfo/com.korvel.korvel_dl.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/korvel-dl.svg
    $(for size in 16 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${size}x${size}/apps/korvel-dl.png"; done)"
)
for package in "${packages[@]}"; do
  files_of "$package" >"$work/$package.files"
  for file in ${expected[$package]} /usr/share/doc/$package/copyright \
      /usr/share/doc/$package/changelog.Debian.gz; do
    grep -qxF "$file" "$work/$package.files" || fail "$package lacks $file"
  done
  outside=$(grep -v '^/usr/' "$work/$package.files" || true)
  [ -z "$outside" ] || fail "$package: files outside /usr: $outside"
  grep -E '_test$|/tests?/' "$work/$package.files" && fail "$package: test files packed"
done
# No file belongs to two packages (dpkg would refuse the second).
twice=$(cat "$work"/*.files | sort | uniq -d)
[ -z "$twice" ] || fail "in more than one package: $twice"

root=$work/root
home=$root/home/user
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$home/.config/korvel-dl"
touch "$root/var/lib/dpkg/status"
(cd "$root" && find . | sort) >"$work/before.list"
usr=$root/usr

echo "== dpkg --install into a scratch root"
# The libraries come from the machine, not the scratch root's database.
dpkg_root=(dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends)
"${dpkg_root[@]}" --install "${all_debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "dpkg --install failed"; }
for package in "${packages[@]}"; do
  "${dpkg_root[@]}" --status "$package" | grep -qx 'Status: install ok installed' ||
    fail "$package is not installed"
done
for program in "$usr"/bin/*; do
  [ -x "$program" ] || fail "$program is not executable"
  ldd "$program" >"$work/ldd.out"
  grep -q 'not found' "$work/ldd.out" && { cat "$work/ldd.out"; fail "$program lacks a library"; }
  if [ "$(basename "$program")" != korvel-dl ] && grep -q libQt "$work/ldd.out"; then
    fail "$program links Qt"
  fi
done
for page in "$usr"/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not a gzip file"
  if command -v groff >/dev/null 2>&1; then
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  fi
done

echo "== One build date everywhere"
built=$("$usr/bin/kvsim" --version | sed -n 's/^built //p')
[ -n "$built" ] || fail "kvsim --version names no build date"
day=$(LC_ALL=C date -u -d "$built" +%F)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [ "$day" = "$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)" ] || fail "built $built is not SOURCE_DATE_EPOCH"
fi
for page in "$usr"/share/man/man1/*.gz; do
  header=$(gzip -dc "$page" | grep -m1 '^\.TH')
  [[ $header == *"\"$day\" \"korvel-dl ${version%-*}\""* ]] || fail "$(basename "$page"): $header"
done
if [ -n "$gui" ]; then
  metainfo=$usr/share/metainfo/com.korvel.korvel_dl.metainfo.xml
  grep -qF "<release version=\"${version%-*}\" date=\"$day\"/>" "$metainfo" ||
    fail "the AppStream release is not ${version%-*} of $day"
  desktop=$usr/share/applications/korvel-dl.desktop
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$usr/bin/$exec_name" ] || fail "desktop entry runs $exec_name, which is not in /usr/bin"
  [ -s "$usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] || fail "no icon $icon_name"
  grep -q "<launchable type=\"desktop-id\">korvel-dl.desktop</launchable>" "$metainfo" ||
    fail "metainfo names no desktop entry"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "the installed desktop entry does not validate"
  fi
  mime_file=$usr/share/mime/packages/korvel-dl.xml
  mime_type=$(sed -n 's/^MimeType=\([^;]*\);.*/\1/p' "$desktop")
  [ -n "$mime_type" ] || fail "the desktop entry names no MimeType"
  grep -qF "<mime-type type=\"$mime_type\">" "$mime_file" || fail "$mime_file does not declare $mime_type"
fi

echo "== The installed README names only what is installed"
readme=$usr/share/doc/korvel-dl-cli/README.md
tree_paths=$(grep -nE '(^|[^[:alnum:]_./~-])(bench|build|docs|fuzz|man|packaging|resources|scripts|sim|src|tests)/|HACKING' \
  "$readme" || true)
[ -z "$tree_paths" ] || fail "the installed README names the source tree: $tree_paths"
while read -r path; do
  [ -e "$root$path" ] || fail "the installed README names $path, which no package installs"
done < <(grep -oE '/usr/[[:alnum:]_./+-]*' "$readme" | sort -u)

# As a desktop sees the packages once the shared MIME database and the
# desktop entries' index are updated (dpkg triggers do that on a real
# system), in a scratch data directory instead of the scratch root.
system_mime=/usr/share/mime/packages/freedesktop.org.xml
if [ -n "$gui" ] && [ -f "$system_mime" ] && command -v update-mime-database >/dev/null 2>&1 &&
    command -v update-desktop-database >/dev/null 2>&1 && command -v gio >/dev/null 2>&1; then
  echo "== S-record files are $mime_type, and \"Open with\" offers korvel-dl"
  data=$work/xdg-data
  mkdir -p "$data/mime/packages" "$data/applications" "$work/mime-files"
  cp "$system_mime" "$mime_file" "$data/mime/packages/"
  cp "$desktop" "$data/applications/"
  # Only the scratch data, not this machine's: its TryExec finds the scratch root's program.
  as_desktop() { PATH=$usr/bin:$PATH XDG_DATA_HOME=$data XDG_DATA_DIRS=$work/no-data "$@"; }
  as_desktop update-mime-database "$data/mime"
  update-desktop-database "$data/applications"
  # By name (the content is plain text) and, without a known extension, by content.
  for name in fw.s3 fw.srec fw.mot fw.s19; do echo "not an S-record" >"$work/mime-files/$name"; done
  printf 'S00F000068656C6C6F202020202000003C\nS70500000000FA\n' >"$work/mime-files/firmware"
  for file in "$work"/mime-files/*; do
    type=$(as_desktop gio info -a standard::content-type "$file" 2>/dev/null |
      sed -n 's/^ *standard::content-type: //p')
    [ "$type" = "$mime_type" ] || fail "$(basename "$file") is ${type:-of no type}, not $mime_type"
  done
  as_desktop gio mime "$mime_type" >"$work/gio-mime.out" 2>&1
  grep -qxF "$(printf '\tkorvel-dl.desktop')" "$work/gio-mime.out" ||
    { cat "$work/gio-mime.out"; fail "\"Open with\" does not offer korvel-dl for $mime_type"; }
fi

if [ -f /usr/share/bash-completion/bash_completion ]; then
  echo "== bash completion"
  # Completes the words of a command line the way bash would at its end.
  completions() {
    bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"
      COMP_LINE=$2 COMP_POINT=${#2}
      read -ra COMP_WORDS <<<"$2"
      [[ $2 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      "$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \([^ ]*\) .*/\1/")" "${COMP_WORDS[0]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
  }
  mkdir -p "$work/files/dir"
  touch "$work/files/new.s3" "$work/files/notes.txt"
  cli_completion=$usr/share/bash-completion/completions/korvel-dl-cli
  [ "$(completions "$cli_completion" "korvel-dl-cli --list-")" = --list-ports ] ||
    fail "korvel-dl-cli --list-<TAB>"
  [ "$(cd "$work/files" && completions "$cli_completion" "korvel-dl-cli " | sort | tr '\n' ' ')" = \
    "dir new.s3 " ] || fail "korvel-dl-cli <TAB> offers other than S3 files and directories"
  [ "$(completions "$cli_completion" "korvel-dl-cli --batch=" | tr '\n' ' ')" = "1 2 " ] ||
    fail "korvel-dl-cli --batch=<TAB>"
  if [ -n "$gui" ]; then
    [ "$(completions "$usr/share/bash-completion/completions/korvel-dl" "korvel-dl --as")" = --ask ] ||
      fail "korvel-dl --as<TAB>"
  fi
fi

cd "$home"
export HOME=$home XDG_CONFIG_HOME=$home/.config
# Starts the installed kvsim on a fresh pseudo-terminal linked as $home/$1.
start_sim() {
  "$usr/bin/kvsim" --link "$home/$1" --once --flash-out "$work/$1.flash" >"$work/$1.sim" 2>&1 &
  sim=$!
  for _ in $(seq 200); do [ -e "$home/$1" ] && return 0; sleep 0.05; done
  cat "$work/$1.sim"
  fail "kvsim did not come up"
}
# Waits for kvsim's end and checks that its flash holds the sample.
check_flash() {
  wait "$sim" || true
  sim=
  "$usr/bin/kvsim" --inspect "$work/$1.flash" --firmware "$usr/share/korvel-dl-sim/sample-firmware.s3" \
    >"$work/$1.inspect" 2>&1 || { cat "$work/$1.inspect"; fail "the flash does not hold the sample"; }
}

echo "== korvel-dl-cli --list-ports"
printf '[Ports]\nCOM9=%s\n' "$home/ttyList" >"$XDG_CONFIG_HOME/korvel-dl/kv-test.ini"
start_sim ttyList
"$usr/bin/korvel-dl-cli" --list-ports >"$work/ports.out" || fail "--list-ports failed"
pty=$(head -n 1 "$work/ttyList.sim")
grep -Eq "^COM9 +$pty\$" "$work/ports.out" || { cat "$work/ports.out"; fail "COM9 -> $pty not listed"; }
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=
rm "$XDG_CONFIG_HOME/korvel-dl/kv-test.ini"

echo "== The tool's lookup finds no loader in what the packages install"
start_sim ttyNone
status=0
timeout 300 "$usr/bin/korvel-dl-cli" --batch -p "$home/ttyNone" \
  "$usr/share/korvel-dl-sim/sample-firmware.s3" >"$work/none.out" 2>&1 || status=$?
[ "$status" -eq 65 ] || { cat "$work/none.out"; fail "no loader: exit $status, not 0x41 (65)"; }
[ "$(grep -c '^No flash loader found in ' "$work/none.out")" -eq 1 ] ||
  { cat "$work/none.out"; fail "no loader: not one line naming the places looked in"; }
"$usr/bin/korvel-dl-cli" --version | grep -q '^Flash loader: none found in ' ||
  fail "--version names a loader although the packages install none on the lookup path"
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=

# The README's main command, with the scratch root in front of its paths.
main=$(awk '/^## /{installed = ($0 == "## Installed")} installed && /^korvel-dl-cli /{print; exit}' \
  "$source_dir/README.md")
[ -n "$main" ] || fail "README's section Installed shows no korvel-dl-cli command"
main=${main%%#*}
main=${main//\/tmp\/ttyKV/$home/ttyKV}
main=${main//\/usr\//$usr/}
read -ra words <<<"$main"
echo "== ${words[*]}"
start_sim ttyKV
status=0
timeout 300 "$usr/bin/${words[0]}" "${words[@]:1}" >"$work/cli.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/cli.out"; fail "korvel-dl-cli ended with $status"; }
check_flash ttyKV
grep -qF -- "- Initiating transfer of $usr/share/korvel-dl-sim/flashldr.rec" "$home/dllog.txt" ||
  { cat "$home/dllog.txt"; fail "the simulator's loader named with --loader was not used"; }
grep -qF -- "Warning: $usr/share/korvel-dl-sim/flashldr.rec is the simulated receiver's loader" \
  "$home/dllog.txt" || { cat "$home/dllog.txt"; fail "the simulator's loader went without a warning"; }

if [ -n "$gui" ]; then
  echo "== korvel-dl download onto kvsim (offscreen)"
  rm -f "$home/dllog.txt"
  start_sim ttyGui
  status=0
  QT_QPA_PLATFORM=offscreen timeout 300 "$usr/bin/korvel-dl" --log -p "$home/ttyGui" \
    --loader "$usr/share/korvel-dl-sim/flashldr.rec" --batch \
    "$usr/share/korvel-dl-sim/sample-firmware.s3" >"$work/gui.out" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || { cat "$work/gui.out"; fail "korvel-dl ended with $status"; }
  check_flash ttyGui
  grep -qF -- "- Initiating transfer of $usr/share/korvel-dl-sim/flashldr.rec" "$home/dllog.txt" ||
    fail "korvel-dl did not use the loader named with --loader"
fi

echo "== A receiver's own loader in ~/.config/korvel-dl wins over the package's"
rm -f "$home/dllog.txt"
"$usr/bin/kvsim" --write-loader "$XDG_CONFIG_HOME/korvel-dl/flashldr.rec"
start_sim ttyOwn
status=0
timeout 300 "$usr/bin/korvel-dl-cli" "$usr/share/korvel-dl-sim/sample-firmware.s3" "$home/ttyOwn" \
  0 1 0 0 >"$work/own.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/own.out"; fail "korvel-dl-cli ended with $status"; }
check_flash ttyOwn
grep -qF -- "- Initiating transfer of $XDG_CONFIG_HOME/korvel-dl/flashldr.rec" "$home/dllog.txt" ||
  { cat "$home/dllog.txt"; fail "the user's own loader was not used"; }

echo "== dpkg --purge"
cd "$work"
"${dpkg_root[@]}" --purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "dpkg --purge failed"; }
# What is left: the database and the user's files, nothing else.
(cd "$root" && find . | sort) >"$work/after.list"
left=$(comm -13 "$work/before.list" "$work/after.list" | grep -v -e '^\./var/lib/dpkg/' -e '^\./home/user/' || true)
[ -z "$left" ] || fail "left behind after purge: $left"
gone=$(comm -23 "$work/before.list" "$work/after.list" || true)
[ -z "$gone" ] || fail "purge removed what it did not install: $gone"
for file in .config/korvel-dl/kv-test.ini .config/korvel-dl/flashldr.rec dllog.txt; do
  [ -s "$home/$file" ] || fail "the user's $file is gone"
done
echo "PASSED"
