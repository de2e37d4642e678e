#!/usr/bin/env bash
# The build's signing step (cmake/sign_file.sh) with the commands a release
# engineer writes, on a small real executable and a throwaway certificate:
# the README's osslsigncode road (relative paths from the folder the setting
# was made in, a quoted argument, a password from the environment), a path
# that a shell would split or run, in place and to another file; and the
# commands that must stop the build: one that fails (having written half a
# signature), one that changes nothing, one that leaves no signature. A failed
# signing leaves neither the file it signed nor the stale files named (the
# finished setup), and does not show the command (it may hold a password).
# An empty setting copies.
#   sign_file_test.sh SOURCE_DIR PE_FILE
set -uo pipefail
usage="usage: sign_file_test.sh SOURCE_DIR PE_FILE"
src=$(cd "${1:?$usage}" && pwd)
exe=${2:?$usage}
sign=$src/cmake/sign_file.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/knolva-sign-file.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The key, encrypted, and its certificate in the release engineer's folder.
keys=$work/keys
mkdir -p "$keys"
openssl req -x509 -newkey rsa:2048 -passout pass:k3y-pass -keyout "$keys/key.pem" \
  -out "$keys/cert.pem" -days 2 -subj "/CN=k-nolva test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  >/dev/null 2>&1 || { echo "FAIL: cannot make a certificate"; exit 1; }
export KEY_PASS=k3y-pass
ossl="$src/scripts/osslsigncode-in-place -certs cert.pem -key key.pem -pass \"\$KEY_PASS\" -h sha256"

setting() { # COMMAND: the setting's file, made in the keys' folder
  printf '%s\n%s\n' "$keys" "$1" >"$work/setting"
}
verified() { # FILE
  osslsigncode verify -CAfile "$keys/cert.pem" -in "$1" >"$work/verify" 2>&1
}
run() { # SOURCE DESTINATION: sign_file.sh's output in $work/out, its exit code in $code
  "$sign" "$work/setting" "$1" "$2" >"$work/out" 2>&1
  code=$?
}
leftovers() { find "$work/out-folder" -name '.signing.*' -o -name '.osslsigncode.*' | head -n 1; }

mkdir -p "$work/out-folder"
odd="$work/out-folder/a b;\$(touch ran)'\"\`x\`.exe"

echo "the README's road, to a file whose name a shell would split and run"
setting "$ossl -n \"k-nolva setup\""
run "$exe" "$odd"
[ "$code" = 0 ] || fail "signing failed: $(cat "$work/out")"
verified "$odd" || fail "the signed copy does not verify: $(cat "$work/verify")"
grep -q "k-nolva setup" "$work/verify" || fail "the quoted description did not arrive whole"
[ ! -e "$keys/ran" ] && [ ! -e "$work/out-folder/ran" ] || fail "the file's name was run by a shell"
[ -z "$(leftovers)" ] || fail "a signing leftover stayed: $(leftovers)"

echo "in place"
cp "$exe" "$work/out-folder/Uninstall.exe"
run "$work/out-folder/Uninstall.exe" "$work/out-folder/Uninstall.exe"
[ "$code" = 0 ] && verified "$work/out-folder/Uninstall.exe" || fail "signing in place failed: $(cat "$work/out")"

# command|what the refusal says|what the command said
refused=(
  "sh -c 'printf half >>\"\$1\"; echo the token is not plugged in >&2; exit 3' sign|failed on NAME (exit code 3); what it said:|the token is not plugged in"
  "true --password hunter2|left NAME unchanged: it must sign, in place, the file named by its last argument, and said nothing|"
  "sh -c 'echo signed, it says; printf x >>\"\$1\"' sign|left NAME without a signature; what it said:|signed, it says"
)
for row in "${refused[@]}"; do
  IFS='|' read -r command says said <<<"$row"
  echo "refused: $command"
  setting "$command"
  # A setup signed before: a failed signing must not leave it as if current.
  cp "$odd" "$work/out-folder/k-nolva-setup.exe"
  run "$exe" "$work/out-folder/k-nolva-setup.exe"
  [ "$code" = 1 ] || fail "$command: exit code $code, not 1"
  [ ! -e "$work/out-folder/k-nolva-setup.exe" ] || fail "$command: a setup was left in place"
  grep -qxF "sign: KNOLVA_SIGN_COMMAND ${says//NAME/k-nolva-setup.exe}" "$work/out" ||
    fail "$command: not the reason '$says':
$(cat "$work/out")"
  [ -z "$said" ] || grep -qxF "sign:   $said" "$work/out" || fail "$command: what it said is not shown"
  ! grep -q hunter2 "$work/out" || fail "$command: the command itself was shown"
  [ -z "$(leftovers)" ] || fail "$command: a signing leftover stayed: $(leftovers)"
  # In place (the build's Uninstall.exe), the unsigned file goes, so that no
  # package takes it, and so does the finished setup named as stale.
  cp "$exe" "$work/out-folder/in-place.exe"
  cp "$odd" "$work/out-folder/finished.exe"
  "$sign" "$work/setting" "$work/out-folder/in-place.exe" "$work/out-folder/in-place.exe" \
    "$work/out-folder/finished.exe" >"$work/out" 2>&1
  [ $? = 1 ] && [ ! -e "$work/out-folder/in-place.exe" ] || fail "$command: in place, the file stayed"
  [ ! -e "$work/out-folder/finished.exe" ] || fail "$command: the stale finished setup stayed"
done

echo "unset: a plain copy"
: >"$work/setting"
rm -f "$work/out-folder/copy.exe"
run "$exe" "$work/out-folder/copy.exe"
[ "$code" = 0 ] && cmp -s "$exe" "$work/out-folder/copy.exe" || fail "an empty setting did not copy"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every command signed or was refused as it should be"
