#!/usr/bin/env bash
# The uninstaller with a temp folder it cannot use as it would like, set up
# outside Wine (mounting needs root): on another drive (a small tmpfs that
# the prefix sees as drive T:), and read-only (a read-only bind mount of a
# writable folder). The test itself adds a temp folder that is missing.
#   uninstall_temp.sh SETUP_TESTS_EXE GTEST_FILTER
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
tests=${1:?usage: uninstall_temp.sh SETUP_TESTS_EXE GTEST_FILTER}
filter=${2:?usage: uninstall_temp.sh SETUP_TESTS_EXE GTEST_FILTER}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
mounts=$prefix.temp-mounts
mkdir -p "$mounts/writable" "$mounts/readonly" "$mounts/drive"
cleanup() {
  stopWineserver "$prefix"
  local m stuck=0
  for m in "$mounts/readonly" "$mounts/drive"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m" || stuck=1; fi
  done
  rm -f "$prefix/dosdevices/t:"
  # Never remove through a mount that is still there.
  [ "$stuck" = 0 ] && removePrefix "$prefix" && rm -rf "$mounts"
}
trap cleanup EXIT

mount --bind "$mounts/writable" "$mounts/readonly" &&
  mount -o remount,bind,ro "$mounts/readonly" &&
  mount -t tmpfs -o size=16m,mode=0755 knolva-temp-drive "$mounts/drive" || {
  echo "cannot mount (this test needs root)"
  exit 1
}
ln -s "$mounts/drive" "$prefix/dosdevices/t:"

KNOLVA_READONLY_TEMP=$mounts/readonly KNOLVA_OTHER_DRIVE_TEMP='T:\' \
  wine "$tests" --gtest_filter="$filter"
