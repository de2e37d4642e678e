#!/usr/bin/env bash
# Signs one file with the release engineer's command (the build setting
# KNOLVA_SIGN_COMMAND): a copy of SOURCE is signed, then renamed onto
# DESTINATION (which may be SOURCE), so no half-signed file ever sits there.
# SETTING holds the folder the command runs in (first line), then the
# command, a shell command line to which the copy's path is added as one
# more argument: never parsed again, whatever characters it holds. An empty
# SETTING signs nothing: DESTINATION becomes a copy of SOURCE.
# When the command fails, or leaves the file without a signature, what it
# said is shown, DESTINATION (SOURCE too, when they are one) and each STALE
# file are removed, so none is taken for signed, and the exit code is 1.
#   sign_file.sh SETTING SOURCE DESTINATION [STALE...]
set -uo pipefail
usage="usage: sign_file.sh SETTING SOURCE DESTINATION [STALE...]"
setting=${1:?$usage}
source=${2:?$usage}
destination=${3:?$usage}
stale=("${@:4}")
folder=$(head -n 1 "$setting")
command=$(tail -n +2 "$setting")
name=$(basename "$destination")
if [ -z "$command" ]; then
  [ "$source" = "$destination" ] || cp "$source" "$destination"
  exit
fi

work=$(mktemp -d "$(dirname "$destination")/.signing.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The reason, then what the command said, each line marked for the build's
# summary. Not the command itself: it may hold a password.
refuse() { # WHY
  rm -f "$destination" "${stale[@]}"
  if [ -s "$work/output" ]; then
    echo "sign: KNOLVA_SIGN_COMMAND $1; what it said:" >&2
    sed 's/^/sign:   /' "$work/output" >&2
  else
    echo "sign: KNOLVA_SIGN_COMMAND $1, and said nothing" >&2
  fi
  exit 1
}

# The copy keeps the file's name: some signers go by its extension.
copy=$work/$name
cp "$source" "$copy" || exit 1
: >"$work/output"
(cd "$folder" && bash -c "$command"' "$@"' sign "$copy") >"$work/output" 2>&1
code=$?
[ "$code" -eq 0 ] || refuse "failed on $name (exit code $code)"
cmp -s "$source" "$copy" &&
  refuse "left $name unchanged: it must sign, in place, the file named by its last argument"
# A signature is the PE's certificate table: data directory 4, non-empty.
/usr/bin/python3 - "$copy" <<'PY' ||
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional = pe + 24
directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
address, size = struct.unpack_from("<II", data, directories + 4 * 8)
sys.exit(0 if address and size else 1)
PY
  refuse "left $name without a signature"
cat "$work/output"
mv -f "$copy" "$destination"
