#!/usr/bin/env bash
# A release engineer's round, through scripts/build and the real setup:
# build from a folder named relative to where the command runs (with names
# that make and CMake treat specially), delete and rename files, rebuild,
# and check that the setup's PAYLOAD holds exactly the folder each time; an
# unchanged folder relinks nothing; a folder without KNolva.exe is refused
# in one line; an empty setting returns to the stand-in.
# The first build also sets the version and a sign command (osslsigncode with
# a throwaway certificate, as the README shows it), which later builds
# remember: the setup is signed, the folder's own Uninstall.exe packed as it
# is, with one line that says so; a sign command that fails stops the build
# and leaves no setup. With the stand-in, the build's own uninstaller is
# signed inside the package, and a build that stops signing gives the same
# bytes as one that never signed. That signed setup, its uninstaller and the
# certificate are kept in KEEP_DIR for the Windows build's tests of that
# version and of the signed release.
#   payload_folder_test.sh SOURCE_DIR KNPK VERSION KEEP_DIR
set -uo pipefail
usage="usage: payload_folder_test.sh SOURCE_DIR KNPK VERSION KEEP_DIR"
src=$(cd "${1:?$usage}" && pwd)
knpk=${2:?$usage}
version=${3:?$usage}
keep=${4:?$usage}
rm -rf "$keep" # nothing of an earlier run may pass for this one's
work=$(mktemp -d "${TMPDIR:-/tmp}/knolva-payload.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src" "$work/caller"
tar -C "$src" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$work/src" -xf -
out=$work/out
setup=$out/k-nolva-setup.exe

# The throwaway certificate, beside the payload folder: the sign command's
# relative paths are taken from the folder scripts/build runs in.
mkdir -p "$work/caller/keys"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/caller/keys/key.pem" \
  -out "$work/caller/keys/cert.pem" -days 2 -subj "/CN=k-nolva test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  >/dev/null 2>&1 || { echo "FAIL: cannot make a certificate"; exit 1; }
sign='../src/scripts/osslsigncode-in-place -certs keys/cert.pem -key keys/key.pem -h sha256'
sign+=' -n "k-nolva setup"'
verified() { osslsigncode verify -CAfile "$work/caller/keys/cert.pem" -in "$1" >/dev/null 2>&1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

build() { # ARGS... : runs scripts/build from the caller's folder; output in $work/build.out
  (cd "$work/caller" && KNOLVA_BUILD_DIR=$out KNOLVA_BUILD_TARGET=windows \
    "$work/src/scripts/build" "$@") >"$work/build.out" 2>&1
}

# The names and bytes of the files the built setup would install.
packaged() {
  rm -rf "$work/extracted" "$work/payload.lzms"
  /usr/bin/python3 "$src/tests/resources/extract_payload.py" "$setup" "$work/payload.lzms" || return 1
  "$knpk" extract "$work/payload.lzms" "$work/extracted" >/dev/null || return 1
  (cd "$work/extracted" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
}
expect_package() { # FOLDER WHAT
  local want
  want=$(cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
  [ "$(packaged)" = "$want" ] || fail "$2: the setup's package is not exactly $1:
$(diff <(packaged) <(echo "$want"))"
}

app=$work/caller/app
names=("semi;colon.txt" "with space.txt" 'dollar$sign.txt' "hash#tag.txt" "Кириллица.txt"
  "brackets[1](2){3}.txt" "percent%20.txt" "amp&quote'.txt" "sub dir;x/inner #1.txt")
mkdir -p "$app"
printf 'application' >"$app/KNolva.exe"
printf 'own uninstaller' >"$app/Uninstall.exe"
for name in "${names[@]}"; do
  mkdir -p "$(dirname "$app/$name")"
  printf '%s' "$name" >"$app/$name"
done

echo "build from a relative folder with special names, as version $version, signed"
build -DKNOLVA_PAYLOAD_DIR=app -DKNOLVA_WINDOWS_TARGET=finished_setup "-DKNOLVA_VERSION=$version" \
  "-DKNOLVA_SIGN_COMMAND=$sign" || {
  cat "$work/build.out"
  fail "the first build failed"
}
expect_package "$app" "first build" # its own Uninstall.exe as it is: not signed
verified "$setup" || fail "the setup is not signed"
grep -q "with the files of $app " "$work/build.out" || fail "the remembered setting is not shown"
grep -q "^Signed the setup .* (remembered; " "$work/build.out" || fail "the signing is not shown"
[ "$(grep -cxF "Did not sign $app/Uninstall.exe: the payload folder's own uninstaller is packed as it is (sign it before the build if it should carry a signature)" "$work/build.out")" = 1 ] ||
  fail "no one line about the folder's own Uninstall.exe"
[ "$(wc -l <"$work/build.out")" -eq 3 ] || fail "a good build says more than its settings:
$(head -n 20 "$work/build.out")"

echo "rebuild with nothing changed"
before=$(stat -c %Y.%i "$setup" "$out/win/k-nolva-setup.exe" "$out/win/payload.lzms")
sleep 1
build || fail "the unchanged rebuild failed"
[ "$(stat -c %Y.%i "$setup" "$out/win/k-nolva-setup.exe" "$out/win/payload.lzms")" = "$before" ] ||
  fail "an unchanged folder repacked or relinked"

echo "rebuild after deleting and renaming files"
rm "$app/semi;colon.txt"
mv "$app/with space.txt" "$app/renamed space.txt"
rm -r "$app/sub dir;x"
build || fail "the rebuild after deletions failed"
expect_package "$app" "after deleting and renaming"

echo "a sign command that fails"
build "-DKNOLVA_SIGN_COMMAND=sh -c 'printf half >>\"\$1\"; echo the token is not plugged in >&2; exit 3' sign" &&
  fail "a failed signing did not stop the build"
grep -qxF "  sign:   the token is not plugged in" <(sed -n '/What went wrong:$/,$p' "$work/build.out") ||
  fail "what the sign command said is not in the summary:
$(tail -n 15 "$work/build.out")"
[ ! -e "$setup" ] || fail "a setup was left after the signing failed"
[ -z "$(find "$out" -name '.signing.*')" ] || fail "a half-signed copy was left: $(find "$out" -name '.signing.*')"
build "-DKNOLVA_SIGN_COMMAND=$sign" && verified "$setup" || fail "signing again did not make a signed setup"

echo "a folder without KNolva.exe"
rm "$app/KNolva.exe"
if build; then
  fail "a folder without KNolva.exe was built"
fi
grep -qxF "knpk: $app: has no KNolva.exe at its root, and the package must hold it" "$work/build.out" ||
  fail "no one-line reason for the missing KNolva.exe:
$(tail -n 5 "$work/build.out")"
grep -qF "  knpk: $app: has no KNolva.exe" <(tail -n 15 "$work/build.out") ||
  fail "the reason is not repeated at the end of the output"

echo "back to the stand-in, unsigned"
build -DKNOLVA_PAYLOAD_DIR= -DKNOLVA_SIGN_COMMAND= || fail "the build with the stand-in failed"
# The stand-in application the build lays out, with the build's uninstaller.
rm -rf "$work/standin" && cp -r "$out/win/payload" "$work/standin" &&
  cp "$out/win/uninstaller/Uninstall.exe" "$work/standin/" || fail "no stand-in folder to compare"
expect_package "$work/standin" "back to the stand-in"
[ -f "$work/standin/KNolva.exe" ] && [ -f "$work/standin/lib/knolva-core.dll" ] ||
  fail "the stand-in folder lacks its application"
! verified "$setup" && ! verified "$work/standin/Uninstall.exe" || fail "unset, the build still signs"
cp "$setup" "$work/unsigned.exe"

echo "the stand-in, signed"
build "-DKNOLVA_SIGN_COMMAND=$sign" || fail "the signed build with the stand-in failed"
packaged >/dev/null && verified "$work/extracted/Uninstall.exe" ||
  fail "the package's Uninstall.exe is not signed"
cmp -s "$work/extracted/Uninstall.exe" "$out/win/uninstaller/Uninstall.exe" ||
  fail "the package's Uninstall.exe is not the build's"
verified "$setup" || fail "the setup is not signed"
! grep -q "^Did not sign" "$work/build.out" || fail "the build's own uninstaller was called the folder's"
mkdir -p "$keep" && cp "$setup" "$out/win/uninstaller/Uninstall.exe" "$keep/" &&
  cp "$work/caller/keys/cert.pem" "$keep/signing-certificate.pem" ||
  fail "could not keep the setup and uninstaller of version $version"

echo "signing stopped"
build -DKNOLVA_SIGN_COMMAND= || fail "the build that stops signing failed"
cmp "$setup" "$work/unsigned.exe" || fail "the setup is not the one of a build that never signed"
! grep -q "^Signed" "$work/build.out" || fail "the signing is still shown"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the setup held exactly the folder after every change"
