#!/usr/bin/env bash
# The whole footprint of a silent install: the prefix's HKEY_CURRENT_USER
# (user.reg) and its file system, before and after. Allowed: the two keys
# and their values (and the empty keys above them that creating them makes),
# the install directory, the two shortcuts, the deletion of leftover
# uninstaller copies from the temp folder, and the install lock made and
# gone in the profile folder. Anything else fails.
#   footprint.sh SETUP_TESTS_EXE   (the setup comes from KNOLVA_SETUP_EXE)
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
setup=${KNOLVA_SETUP_EXE:?the harness sets KNOLVA_SETUP_EXE}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
work=$prefix.footprint
mkdir -p "$work"
trap 'removePrefix "$prefix"; rm -rf "$work"' EXIT

user=$(basename "$(echo "$prefix"/drive_c/users/*/ | tr ' ' '\n' | grep -v '/Public/$' | head -n 1)")
home="drive_c/users/$user"
temp="$home/Temp" # what GetTempPathW gives in a Wine prefix
for name in k-nolva-uninstall-1234.exe k-nolva-uninstall-.exe k-nolva-uninstall.txt other.exe; do
  echo leftover >"$prefix/$temp/$name"
done

# Registry as a sorted list of "key" and "key <TAB> value" lines. Dropped as
# Wine's own bookkeeping: the file header, each key's modification time (the
# number after "[key]") and its "#time=" line; none of them is data.
registry() {
  /usr/bin/python3 - "$1" <<'PY'
import re, sys
key, lines, pending = None, [], ""
for raw in open(sys.argv[1], encoding="utf-8", errors="replace"):
    raw = raw.rstrip("\n")
    if pending:
        raw, pending = pending + raw.lstrip(), ""
    if raw.endswith("\\") and not raw.endswith("\\\\"):
        pending = raw[:-1]
        continue
    m = re.match(r"^\[(.*)\]( \d+)?$", raw)
    if m:
        key = m.group(1)
        lines.append(key)
    elif key is not None and raw and not raw.startswith("#") and not raw.startswith(";"):
        lines.append(key + "\t" + raw)
print("\n".join(sorted(set(lines))))
PY
}
# Files as "type size mtime path"; a rewritten file changes its time.
files() {
  (cd "$prefix" && find . -mindepth 1 -path ./dosdevices -prune -o ! -name '*.reg' \
    ! -name .update-timestamp -printf '%y %s %T@ %P\n' | sort -k4)
}

# A first Wine start writes things of its own; a do-nothing program absorbs
# that, so the two snapshots differ only by what the setup did.
wine cmd /c exit 0 >/dev/null 2>&1
wineserver -w
registry "$prefix/user.reg" >"$work/reg-before"
registry "$prefix/system.reg" >"$work/sys-before"
files >"$work/files-before"

wine "$setup" /S
code=$?
wineserver -w
registry "$prefix/user.reg" >"$work/reg-after"
registry "$prefix/system.reg" >"$work/sys-after"
files >"$work/files-after"

checks=0 failures=0
# expect MESSAGE COMMAND...: one check, which fails when COMMAND does.
expect() {
  local message=$1
  shift
  checks=$((checks + 1))
  "$@" || { echo "FAIL: $message"; failures=$((failures + 1)); }
}
expect "setup exited with $code" [ "$code" = 0 ]

uninstall='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\k-nolva'
protocol='Software\\\\Classes\\\\knolva'
parents='^(Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall|Software\\\\Classes)$'

added=$(comm -13 "$work/reg-before" "$work/reg-after")
removed=$(comm -23 "$work/reg-before" "$work/reg-after")
echo "HKEY_CURRENT_USER: $(printf '%s\n' "$added" | grep -c .) lines added, $(printf '%s\n' "$removed" | grep -c .) removed"
printf '%s\n' "$added" | sed 's/^/  + /'
# Each line's key is what comes before the tab.
stray=$(printf '%s\n' "$added" | cut -f1 | sort -u |
  grep -Ev "^($uninstall|$protocol)(\\\\\\\\.*)?\$" | grep -Ev "$parents" | grep .)
expect "HKEY_CURRENT_USER changed outside our keys: $stray" [ -z "$stray" ]
expect "HKEY_CURRENT_USER lost: $removed" [ -z "$removed" ]
expect "not 11 uninstall values" [ "$(printf '%s\n' "$added" | grep -c "^$uninstall	")" = 11 ]
expect "not 3 protocol values" \
  [ "$(printf '%s\n' "$added" | grep -Ec "^$protocol(\\\\\\\\shell\\\\\\\\open\\\\\\\\command)?	")" = 3 ]
# Wine's display driver rebuilds its list of display adapters and monitors
# in HKEY_LOCAL_MACHINE whenever a process first uses the display: left out.
display='^System\\\\CurrentControlSet\\\\(Control\\\\Class|Control\\\\Video|Enum|Control\\\\GraphicsDrivers)\\\\'
sysdiff=$(diff <(grep -Ev "$display" "$work/sys-before") <(grep -Ev "$display" "$work/sys-after"))
expect "HKEY_LOCAL_MACHINE changed: $sysdiff" [ -z "$sysdiff" ]

# Files: a line that differs before and after, shown as "type path".
changed=$(diff "$work/files-before" "$work/files-after" | sed -n 's/^[<>] //p' |
  awk '{ t = $1; $1 = $2 = $3 = ""; sub(/^ +/, ""); print t " " $0 }' | sort -u)
echo "file system: $(printf '%s\n' "$changed" | grep -c .) entries changed"
printf '%s\n' "$changed" | sed 's/^/  ~ /'
installDir="$home/AppData/Local/Programs/k-nolva"
# The profile folder itself: the install lock is a file made and deleted
# there, so only the folder's time may change.
allowed="^([a-z] ($installDir(/.*)?|$home/AppData/Local(/Programs)?|$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs(/k-nolva\.lnk)?|$home/Desktop(/k-nolva\.lnk)?|$temp(/k-nolva-uninstall-(1234)?\.exe)?)|d $home)\$"
stray=$(printf '%s\n' "$changed" | grep -Ev "$allowed" | grep .)
expect "file system changed elsewhere: $stray" [ -z "$stray" ]
for name in k-nolva-uninstall-1234.exe k-nolva-uninstall-.exe; do
  expect "leftover $name not deleted" [ ! -e "$prefix/$temp/$name" ]
done
expect "the install lock was left" [ ! -e "$prefix/$home/k-nolva-install.lock" ]
for name in k-nolva-uninstall.txt other.exe; do
  expect "$name was deleted" [ -e "$prefix/$temp/$name" ]
done
for path in "$installDir/KNolva.exe" "$installDir/Uninstall.exe" \
  "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/k-nolva.lnk" "$home/Desktop/k-nolva.lnk"; do
  expect "$path is missing" [ -f "$prefix/$path" ]
done

echo "[ figure ] footprint: $checks checks tried, $((checks - failures)) held"
[ "$failures" = 0 ]
