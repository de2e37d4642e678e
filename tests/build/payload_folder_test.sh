#!/usr/bin/env bash
# A release engineer's round, through scripts/build and the real setup:
# build from a folder named relative to where the command runs (with names
# that make and CMake treat specially), delete and rename files, rebuild,
# and check that the setup's PAYLOAD holds exactly the folder each time; an
# unchanged folder relinks nothing; a folder without KNolva.exe is refused
# in one line; an empty setting returns to the stand-in.
# The first build also sets the version, which later builds remember; the
# last setup (the stand-in's) and its uninstaller are kept in KEEP_DIR for
# the Windows build's tests of that version.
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

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

build() { # ARGS... : runs scripts/build from the caller's folder; output in $work/build.out
  (cd "$work/caller" && KNOLVA_BUILD_DIR=$out KNOLVA_BUILD_TARGET=windows \
    "$work/src/scripts/build" "$@") >"$work/build.out" 2>&1
}

# The names and bytes of the files the built setup would install.
packaged() {
  rm -rf "$work/extracted" "$work/payload.lzms"
  /usr/bin/python3 - "$setup" "$work/payload.lzms" <<'PY' || return 1
import sys, pefile
pe = pefile.PE(sys.argv[1])
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id != 10:  # RT_RCDATA
        continue
    for entry in kind.directory.entries:
        if str(entry.name) == "PAYLOAD":
            data = entry.directory.entries[0].data.struct
            open(sys.argv[2], "wb").write(pe.get_data(data.OffsetToData, data.Size))
PY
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

echo "build from a relative folder with special names, as version $version"
build -DKNOLVA_PAYLOAD_DIR=app -DKNOLVA_WINDOWS_TARGET=k-nolva-setup "-DKNOLVA_VERSION=$version" || {
  cat "$work/build.out"
  fail "the first build failed"
}
expect_package "$app" "first build"
grep -q "with the files of $app " "$work/build.out" || fail "the remembered setting is not shown"
[ "$(wc -l <"$work/build.out")" -eq 1 ] || fail "a good build is not quiet:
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

echo "back to the stand-in"
build -DKNOLVA_PAYLOAD_DIR= || fail "the build with the stand-in failed"
# The stand-in application the build lays out, with the build's uninstaller.
rm -rf "$work/standin" && cp -r "$out/win/payload" "$work/standin" &&
  cp "$out/win/uninstaller/Uninstall.exe" "$work/standin/" || fail "no stand-in folder to compare"
expect_package "$work/standin" "back to the stand-in"
[ -f "$work/standin/KNolva.exe" ] && [ -f "$work/standin/lib/knolva-core.dll" ] ||
  fail "the stand-in folder lacks its application"
mkdir -p "$keep" && cp "$setup" "$out/win/uninstaller/Uninstall.exe" "$keep/" ||
  fail "could not keep the setup and uninstaller of version $version"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the setup held exactly the folder after every change"
