#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The udev rule, applied by udev itself: `udevadm test` runs it alone (in a
# private mount namespace, so that neither the machine's other rules nor
# its /dev and /run take part or are changed) against a device of this
# machine, and the test checks what it set. A tty under a listed USB serial
# adapter gets the uaccess tag, group dialout, mode 0660 and
# ID_MM_DEVICE_IGNORE; a ttyACM port gets access only; anything else gets
# nothing.
#
# A test machine rarely has a USB serial adapter, so the rule's USB matches
# are rewritten to a device it has: a tty (else a network interface) with a
# parent device, whose subsystem and attribute stand for "usb" and
# idVendor. The rule as it once shipped (udev-negated-parent.rules) must
# fail here, or the test could not tell a working rule from a dead one.
#
# Usage: udev_rule_test.sh [RULES]   (default: packaging/60-korvel-dl.rules)
# Exit status 77 (skipped) without udevadm or a private mount namespace.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rules=${1:-$here/../../packaging/60-korvel-dl.rules}
fixture=$here/udev-negated-parent.rules
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-udev-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}

command -v udevadm >/dev/null 2>&1 || skip "udevadm is not installed (Debian package udev)"
# udevadm test writes the device's database and links into /run and /dev,
# so it runs in a mount namespace of its own: root makes one, anyone else
# is root in a user namespace of their own.
isolate=()
for candidate in "unshare --mount" "unshare --mount --map-root-user"; do
  if $candidate true 2>/dev/null; then
    read -ra isolate <<<"$candidate"
    break
  fi
done
[ ${#isolate[@]} -gt 0 ] || skip "no private mount namespace (unshare) to run udevadm test in"
dialout=$(getent group dialout | cut -d: -f3)
[ -n "$dialout" ] || fail "this machine has no group dialout"

# The device that stands in for a USB serial adapter's tty: class, kernel
# name, parent's devpath, its subsystem, one of its attributes and value.
# Values that udev would read as a pattern are passed over.
stand_in() {
  local class device
  for class in tty net; do
    for device in /sys/class/"$class"/*; do
      [ -e "$device/device" ] || continue
      udevadm info --attribute-walk "$device" 2>/dev/null | awk -v class="$class" \
        -v name="${device##*/}" '
        /looking at parent device/ { parent = $NF; gsub(/^\47|\47:$/, "", parent)
                                     subsystem = ""; next }
        parent && match($0, /SUBSYSTEMS=="[A-Za-z0-9_.-]+"/) {
          subsystem = substr($0, RSTART + 13, RLENGTH - 14) }
        parent && subsystem != "" && match($0, /ATTRS\{[A-Za-z0-9_]+\}=="[A-Za-z0-9_.:-]+"$/) {
          split(substr($0, RSTART + 6), kv, /\}=="/)
          sub(/"$/, "", kv[2])
          print class, name, parent, subsystem, kv[1], kv[2]
          exit }' && return 0
    done
  done
  return 1
}
read -r class name parent subsystem attr value < <(stand_in || true) ||
  skip "no tty or network interface with a parent device in this machine's sysfs"
echo "   stand-in: $class $name; SUBSYSTEMS==\"$subsystem\", ATTRS{$attr}==\"$value\" of $parent"

# The rule with its USB matches rewritten to the stand-in: VENDOR's idVendor
# match becomes the stand-in's attribute (the others can hold nowhere), and
# the ttyACM pattern its name when ACM is "acm".
rewrite() {
  local vendor=$2 acm=no-such-tty
  [ "$3" = acm ] && acm=$name
  sed -e "s/SUBSYSTEM\([=!]\)=\"tty\"/SUBSYSTEM\1=\"$class\"/g" \
    -e "s/SUBSYSTEMS\([=!]\)=\"usb\"/SUBSYSTEMS\1=\"$subsystem\"/g" \
    -e "s/ATTRS{idVendor}==\"$vendor\"/ATTRS{$attr}==\"$value\"/g" \
    -e "s/ATTRS{idVendor}==\"\([0-9a-f]*\)\"/ATTRS{$attr}==\"unlisted-\1\"/g" \
    -e "s/KERNEL==\"ttyACM\[0-9\]\*\"/KERNEL==\"$acm\"/g" "$1" >"$work/rewritten.rules"
  # A USB match left over would make this a test of something else.
  if grep -v '^#' "$work/rewritten.rules" | grep -E '"usb"|idVendor|ttyACM'; then
    fail "the stand-in does not cover the lines above of $1"
  fi
}

# Runs udevadm test on DEVICE with RULES as the only rules file.
run_udev() {
  local rules_text
  rules_text=$(cat "$1")
  "${isolate[@]}" bash -c '
    set -e
    for dir in /run /dev /etc/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d \
        /lib/udev/rules.d; do
      if [ -d "$dir" ]; then mount -t tmpfs none "$dir"; fi
    done
    mkdir -p /run/udev/rules.d
    printf "%s\n" "$1" >/run/udev/rules.d/60-korvel-dl.rules
    udevadm test --action=add "$2" 2>&1' _ "$rules_text" "$2"
}

# One case: RULES on DEVICE must give access (yes/no) and the ModemManager
# exclusion (yes/no). Prints what is wrong and fails, or says nothing.
expect() {
  local label=$1 rules=$2 device=$3 access=$4 mm_ignore=$5 out=$work/udev.out
  run_udev "$rules" "$device" >"$out" || { cat "$out"; echo "$label: udevadm test failed"; return 1; }
  local file=/run/udev/rules.d/60-korvel-dl.rules problems=()
  grep -qF "Reading rules file: $file" "$out" || problems+=("udev did not read the rule")
  # udev names the file first in every complaint about a line of it.
  grep -F "$file:" "$out" | grep -v '^[^/]' >"$work/complaints" || true
  [ -s "$work/complaints" ] && problems+=("udev rejects: $(tr '\n' ' ' <"$work/complaints")")
  local tagged=no group mode mm=no
  grep -Eq '^TAGS=.*:uaccess:' "$out" && tagged=yes
  group=$(sed -n 's/.* GROUP \([0-9]*\)$/\1/p' "$out" | tail -n 1)
  mode=$(sed -n 's/.* MODE \([0-7]*\)$/\1/p' "$out" | tail -n 1)
  grep -qx 'ID_MM_DEVICE_IGNORE=1' "$out" && mm=yes
  if [ "$access" = yes ]; then
    [ "$tagged" = yes ] || problems+=("no uaccess tag")
    [ "$group" = "$dialout" ] || problems+=("group ${group:-unset}, not dialout ($dialout)")
    [ "$mode" = 0660 ] || problems+=("mode ${mode:-unset}, not 0660")
  elif [ "$access" = no ]; then
    [ "$tagged$group$mode" = no ] || problems+=("access set: tag $tagged, group $group, mode $mode")
  fi
  [ "$mm_ignore" = any ] || [ "$mm" = "$mm_ignore" ] || problems+=("ID_MM_DEVICE_IGNORE: $mm")
  if [ ${#problems[@]} -gt 0 ]; then
    printf '%s:' "$label"
    printf ' %s;' "${problems[@]}"
    echo
    return 1
  fi
}

# Every case on RULES; prints each failed case, fails if one did.
check_rule() {
  local rules=$1 failed=0 vendor
  local tty=/sys/class/$class/$name
  expect "the rule as written (udev takes every line)" "$rules" "$tty" any any || failed=1
  mapfile -t vendors < <(grep -v '^#' "$rules" | grep -o 'idVendor}=="[0-9a-f]*"' | cut -d'"' -f2)
  [ ${#vendors[@]} -gt 0 ] || { echo "the rule lists no adapter"; return 1; }
  for vendor in "${vendors[@]}"; do
    rewrite "$rules" "$vendor" no-acm
    expect "a listed adapter ($vendor)" "$work/rewritten.rules" "$tty" yes yes || failed=1
  done
  rewrite "$rules" none acm
  expect "a ttyACM port" "$work/rewritten.rules" "$tty" yes no || failed=1
  rewrite "$rules" none no-acm
  expect "another USB serial device" "$work/rewritten.rules" "$tty" no no || failed=1
  rewrite "$rules" "${vendors[0]}" acm
  expect "the adapter itself, not its tty" "$work/rewritten.rules" "/sys$parent" no no || failed=1
  return "$failed"
}

echo "== $rules"
check_rule "$rules" >"$work/failures" || { cat "$work/failures"; fail "the udev rule"; }
echo "== $(basename "$fixture") is refused"
if check_rule "$fixture" >"$work/failures"; then
  fail "the rule with the negated parent match passes; this test sees nothing"
fi
sed 's/^/   /' "$work/failures"
grep -q '^a listed adapter' "$work/failures" || fail "the negated parent match was not caught"
echo "PASSED"
