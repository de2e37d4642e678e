#!/usr/bin/env bash
# Signing, in a fresh prefix each time:
#   sign_test.sh by-hand SETUP_EXE PAYLOAD_FILE KNPK
#     signs a built setup with a throwaway certificate, verifies the
#     signature, shows that damage to the signed file breaks it, and installs
#     with the signed setup: every file as in its package
#   sign_test.sh release SIGNED_SETUP CERTIFICATE KNPK
#     a setup the build signed (KNOLVA_SIGN_COMMAND) with CERTIFICATE: it
#     verifies, and so does the Uninstall.exe in its package; it installs,
#     and the installed Uninstall.exe verifies and removes everything
set -uo pipefail
here=$(cd "$(dirname "$0")/../../../scripts" && pwd)
. "$here/wine-env"
. "$here/wine-prefix-lib"
usage="usage: sign_test.sh by-hand SETUP_EXE PAYLOAD_FILE KNPK | release SIGNED_SETUP CERTIFICATE KNPK"
mode=${1:?$usage}
setup=${2:?$usage}
knpk=${4:?$usage}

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

user=$(basename "$(echo "$prefix"/drive_c/users/*/ | tr ' ' '\n' | grep -v '/Public/$' | head -n 1)")
home=$prefix/drive_c/users/$user
installed=$home/AppData/Local/Programs/k-nolva

byHand() { # PAYLOAD_FILE
  local payload_file=$1
  # The throwaway certificate: self-signed, for code signing, valid two days.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 2 -subj "/CN=k-nolva test signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    >/dev/null 2>&1 || { echo "FAIL: cannot make a certificate"; exit 1; }

  local signed=$work/k-nolva-setup.exe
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
  check "every installed file equals the package's" diff -r "$work/expected" "$installed"
}

# What of an install is still there: the folder (and the Programs folder it
# made), the shortcuts, the keys.
leftOfTheInstall() {
  local path key left=0
  for path in "$installed" "$home/AppData/Local/Programs" \
    "$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/k-nolva.lnk" "$home/Desktop/k-nolva.lnk"; do
    [ ! -e "$path" ] || { echo "left: $path"; left=1; }
  done
  for key in 'Software\Microsoft\Windows\CurrentVersion\Uninstall\k-nolva' 'Software\Classes\knolva'; do
    ! wine reg query "HKCU\\$key" >/dev/null 2>&1 || { echo "left: HKCU\\$key"; left=1; }
  done
  return $left
}

release() { # CERTIFICATE
  local certificate=$1
  verifies() { osslsigncode verify -CAfile "$certificate" -in "$1"; }
  check "the setup verifies against the certificate" verifies "$setup"
  /usr/bin/python3 "$here/../tests/resources/extract_payload.py" "$setup" "$work/payload.lzms" &&
    "$knpk" extract "$work/payload.lzms" "$work/package" >/dev/null ||
    { echo "FAIL: cannot extract the setup's package"; exit 1; }
  check "the Uninstall.exe in its package verifies" verifies "$work/package/Uninstall.exe"
  check "the signed setup installs silently (exit 0)" wine "$setup" /S
  wineserver -w
  check "the installed Uninstall.exe is the package's" \
    cmp "$work/package/Uninstall.exe" "$installed/Uninstall.exe"
  check "the installed Uninstall.exe verifies" verifies "$installed/Uninstall.exe"
  check "the installed Uninstall.exe removes silently (exit 0)" wine "$installed/Uninstall.exe" /S
  wineserver -w
  check "nothing of the install is left" leftOfTheInstall
}

case $mode in
by-hand) byHand "${3:?$usage}" ;;
release) release "${3:?$usage}" ;;
*) echo "$usage" >&2; exit 2 ;;
esac

echo "signing: $tried checks tried, $((tried - failures)) held"
[ "$failures" -eq 0 ]
