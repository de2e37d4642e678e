#!/usr/bin/env bash
# Signs the built setup with a throwaway certificate, verifies the signature,
# shows that damage to the signed file breaks it, and installs with the signed
# setup in a fresh prefix: every file as in its package.
#   sign_test.sh SETUP_EXE PAYLOAD_FILE KNPK
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
usage="usage: sign_test.sh SETUP_EXE PAYLOAD_FILE KNPK"
setup=${1:?$usage}
payload_file=${2:?$usage}
knpk=${3:?$usage}

usePrefix "${KNOLVA_WINE_TEMPLATE:?}"
work=$(mktemp -d "${KNOLVA_WINE_SCRATCH:-/tmp}/knolva-sign.XXXXXX")
trap 'removePrefix "$prefix"; rm -rf "$work"' EXIT

tried=0 failures=0
check() { # WHAT COMMAND...: one numbered check
  local what=$1
  shift
  tried=$((tried + 1))
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    sed 's/^/    /' "$work/out"
    failures=$((failures + 1))
  fi
}
fails() { ! "$@"; }

# The throwaway certificate: self-signed, for code signing, valid two days.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=k-nolva test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  >/dev/null 2>&1 || { echo "FAIL: cannot make a certificate"; exit 1; }

signed=$work/k-nolva-setup.exe
check "sign with SHA-256" osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" \
  -h sha256 -n "k-nolva setup" -i "https://k-nolva.example/" -in "$setup" -out "$signed"
check "the signature verifies against the certificate" \
  osslsigncode verify -CAfile "$work/cert.pem" -in "$signed"

# One bit flipped in the package resource: the signature no longer holds.
/usr/bin/python3 - "$signed" "$payload_file" "$work/damaged.exe" <<'PY'
import sys
exe = bytearray(open(sys.argv[1], "rb").read())
at = exe.find(open(sys.argv[2], "rb").read())
assert at > 0, "package not found in the signed setup"
exe[at + 100] ^= 1
open(sys.argv[3], "wb").write(exe)
PY
check "a flipped bit in the package breaks the signature" \
  fails osslsigncode verify -CAfile "$work/cert.pem" -in "$work/damaged.exe"

check "the setup refuses that damaged copy (exit 1)" fails wine "$work/damaged.exe" /S
wineserver -w

# The signed setup installs exactly the files of its package.
"$knpk" extract "$payload_file" "$work/expected" >/dev/null || { echo "FAIL: cannot extract the package"; exit 1; }
check "the signed setup installs silently (exit 0)" wine "$signed" /S
wineserver -w
user=$(basename "$(echo "$prefix"/drive_c/users/*/ | tr ' ' '\n' | grep -v '/Public/$' | head -n 1)")
check "every installed file equals the package's" \
  diff -r "$work/expected" "$prefix/drive_c/users/$user/AppData/Local/Programs/k-nolva"

echo "signing: $tried checks tried, $((tried - failures)) held"
[ "$failures" -eq 0 ]
