#!/usr/bin/env bash
# The install faults that need a file system of their own, set up outside
# Wine (mounting needs root): Local AppData on a read-only bind mount of a
# writable folder, Local AppData on a 64 MiB tmpfs that fills up, and Local
# AppData on a 64 MiB exFAT volume (through exfat-fuse on a loop device),
# which gives no file a second name.
#   mounted_faults.sh SETUP_TESTS_EXE GTEST_FILTER
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
tests=${1:?usage: mounted_faults.sh SETUP_TESTS_EXE GTEST_FILTER}
filter=${2:?usage: mounted_faults.sh SETUP_TESTS_EXE GTEST_FILTER}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
mounts=$prefix.mounts
mkdir -p "$mounts/writable" "$mounts/readonly" "$mounts/small" "$mounts/exfat"
loop=
cleanup() {
  stopWineserver "$prefix"
  local m stuck=0
  for m in "$mounts/readonly" "$mounts/small" "$mounts/exfat"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m" || stuck=1; fi
  done
  [ -n "$loop" ] && losetup -d "$loop"
  # Never remove through a mount that is still there.
  [ "$stuck" = 0 ] && removePrefix "$prefix" && rm -rf "$mounts"
}
trap cleanup EXIT

mount --bind "$mounts/writable" "$mounts/readonly" &&
  mount -o remount,bind,ro "$mounts/readonly" &&
  mount -t tmpfs -o size=64m,mode=0755 knolva-small "$mounts/small" &&
  truncate -s 64M "$mounts/exfat.img" && mkfs.exfat "$mounts/exfat.img" >/dev/null &&
  loop=$(losetup -f --show "$mounts/exfat.img") &&
  mount.exfat-fuse -o umask=0 "$loop" "$mounts/exfat" 2>/dev/null || {
  echo "cannot mount (this test needs root, loop devices and FUSE)"
  exit 1
}

KNOLVA_WRITABLE_VIEW=$mounts/writable KNOLVA_READONLY_VIEW=$mounts/readonly \
  KNOLVA_SMALL_DISK=$mounts/small KNOLVA_EXFAT_DISK=$mounts/exfat \
  wine "$tests" --gtest_filter="$filter"
