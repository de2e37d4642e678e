#!/usr/bin/env bash
# "Programs" on another file system, set up outside Wine (mounting needs
# root): a small tmpfs mounted at the prefix's AppData\Local\Programs, and a
# second one the test links Programs to, seen by the test as
# KNOLVA_PROGRAMS_ELSEWHERE.
#   programs_elsewhere.sh SETUP_TESTS_EXE GTEST_FILTER
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
tests=${1:?usage: programs_elsewhere.sh SETUP_TESTS_EXE GTEST_FILTER}
filter=${2:?usage: programs_elsewhere.sh SETUP_TESTS_EXE GTEST_FILTER}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
mounts=$prefix.programs-mounts
user=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
programs=$user/AppData/Local/Programs
mkdir -p "$mounts/elsewhere" "$programs"
cleanup() {
  stopWineserver "$prefix"
  local m stuck=0
  for m in "$programs" "$mounts/elsewhere"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m" || stuck=1; fi
  done
  # Never remove through a mount that is still there.
  [ "$stuck" = 0 ] && removePrefix "$prefix" && rm -rf "$mounts"
}
trap cleanup EXIT

mount -t tmpfs -o size=64m,mode=0755 knolva-programs "$programs" &&
  mount -t tmpfs -o size=64m,mode=0755 knolva-programs-elsewhere "$mounts/elsewhere" || {
  echo "cannot mount (this test needs root)"
  exit 1
}

KNOLVA_PROGRAMS_MOUNTED=1 KNOLVA_PROGRAMS_ELSEWHERE=$mounts/elsewhere \
  wine "$tests" --gtest_filter="$filter"
