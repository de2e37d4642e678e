#!/usr/bin/env bash
# A silent install in a fresh prefix, its shortcuts read back by a parser we
# did not write (lnkinfo), and a check that nothing reached the home folder.
#   lnk_readback.sh SETUP_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
setup=${1:?usage: lnk_readback.sh SETUP_EXE}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
trap 'removePrefix "$prefix"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

wine "$setup" /S
code=$?
wineserver -w
[ "$code" = 0 ] || fail "setup exited with $code"

user=$(basename "$(echo "$prefix"/drive_c/users/*/ | tr ' ' '\n' | grep -v '/Public/$' | head -n 1)")
install_dir="C:\\users\\$user\\AppData\\Local\\Programs\\k-nolva"
for link in "$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/k-nolva.lnk" \
            "$prefix/drive_c/users/$user/Desktop/k-nolva.lnk"; do
  name=${link#"$prefix"/}
  if [ ! -f "$link" ]; then
    fail "$name is missing"
    continue
  fi
  info=$(lnkinfo "$link")
  field() { printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1[[:space:]]*: //p" | head -n 1; }
  [ "$(field 'Local path')" = "$install_dir\\KNolva.exe" ] || fail "$name: target is '$(field 'Local path')'"
  [ "$(field 'Working directory')" = "$install_dir" ] || fail "$name: working directory is '$(field 'Working directory')'"
  [ "$(field 'Description')" = "k-nolva" ] || fail "$name: description is '$(field 'Description')'"
  printf '%s\n' "$info" | grep -q 'Command line arguments' && fail "$name has arguments"
  printf '%s\n' "$info" | grep -q 'Icon location' && fail "$name has an icon location"
done

# The prefix is self-contained: the desktop is a real folder inside it, and
# nothing was written to the home folder.
[ -L "$prefix/drive_c/users/$user/Desktop" ] && fail "the prefix's Desktop is a link"
found=$(find "$HOME" -name '*k-nolva*' 2>/dev/null | head -n 3)
[ -z "$found" ] || fail "written outside the prefix: $found"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "shortcuts read back by lnkinfo: all as expected"
