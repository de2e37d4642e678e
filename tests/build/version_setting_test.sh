#!/usr/bin/env bash
# The build setting KNOLVA_VERSION at the configure step: a version Windows
# cannot hold is refused through scripts/build with its reason in one line,
# repeated in the summary at the end; the extremes that Windows can hold are
# accepted and reach the generated header and manifests as four numbers.
# Configure steps only; the builds of a version are the payload-folder test's.
#   version_setting_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "${1:?usage: version_setting_test.sh SOURCE_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/knolva-version.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# version|the reason scripts/build shows
refused=(
  '1.2|KNOLVA_VERSION "1.2": takes 3 or 4 numbers separated by dots, such as 1.4.2, not 2'
  '1.2.3.4.5|KNOLVA_VERSION "1.2.3.4.5": takes 3 or 4 numbers separated by dots, such as 1.4.2, not 5'
  '|KNOLVA_VERSION "": takes 3 or 4 numbers separated by dots, such as 1.4.2, not 0'
  '1.2.x|KNOLVA_VERSION "1.2.x": "x" is not a decimal number'
  ' 1.2.3|KNOLVA_VERSION " 1.2.3": " 1" is not a decimal number'
  '1.-2.3|KNOLVA_VERSION "1.-2.3": "-2" is not a decimal number'
  '1..3|KNOLVA_VERSION "1..3": an empty number (two dots in a row, or a dot at an end)'
  '1.2.3.|KNOLVA_VERSION "1.2.3.": an empty number (two dots in a row, or a dot at an end)'
  '1.02.3|KNOLVA_VERSION "1.02.3": "02" has a leading zero'
  '70000.0.0|KNOLVA_VERSION "70000.0.0": 70000 is above 65535, the largest number a Windows version holds'
  '1.2.65536|KNOLVA_VERSION "1.2.65536": 65536 is above 65535, the largest number a Windows version holds'
  '1.2.3.100000000000000000000|KNOLVA_VERSION "1.2.3.100000000000000000000": 100000000000000000000 is above 65535, the largest number a Windows version holds'
)
for row in "${refused[@]}"; do
  version=${row%%|*} reason=${row#*|}
  echo "refused: \"$version\""
  # A target that does not exist: should the version pass, the build stops at once.
  if (cd "$work" && KNOLVA_BUILD_DIR=$work/refused KNOLVA_BUILD_TARGET=no-such-target \
    "$src/scripts/build" "-DKNOLVA_VERSION=$version") >"$work/build.out" 2>&1; then
    fail "\"$version\" was accepted"
    continue
  fi
  grep -qF "scripts/build: configuring failed" "$work/build.out" || {
    fail "\"$version\": not refused by the configure step:
$(tail -n 5 "$work/build.out")"
    continue
  }
  summary=$(sed -n '/What went wrong:$/,$p' "$work/build.out")
  grep -qxF "  $reason" <<<"$summary" ||
    fail "\"$version\": the summary does not give the reason '$reason':
$summary"
  [ "$(grep -cF "$reason" "$work/build.out")" -eq 2 ] ||
    fail "\"$version\": the reason is not one line in the log and one in the summary:
$(cat "$work/build.out")"
done

# version|the fixed part of the version block|the manifests' version
accepted=(
  '0.0.0|0,0,0,0|0.0.0.0'
  '65535.65535.65535.65535|65535,65535,65535,65535|65535.65535.65535.65535'
  '10.20.30.40|10,20,30,40|10.20.30.40'
)
out=$work/windows
for row in "${accepted[@]}"; do
  IFS='|' read -r version fields quad <<<"$row"
  echo "accepted: \"$version\""
  cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DKNPK=/nonexistent/knpk "-DKNOLVA_VERSION=$version" >"$work/configure.out" 2>&1 || {
    fail "\"$version\" was refused:
$(tail -n 20 "$work/configure.out")"
    continue
  }
  header=$out/generated/knolva_version.h
  grep -qxF "#define KNOLVA_VERSION_TEXT \"$version\"" "$header" ||
    fail "\"$version\": the header's text is not the version as given: $(grep TEXT "$header")"
  grep -qxF "#define KNOLVA_VERSION_FIELDS $fields" "$header" ||
    fail "\"$version\": the header's fixed part is not $fields: $(grep FIELDS "$header")"
  for manifest in setup uninstall; do
    grep -qF " version=\"$quad\"/>" "$out/generated/$manifest.manifest" ||
      fail "\"$version\": $manifest.manifest does not say version=\"$quad\""
  done
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "every version was refused or accepted as it should be"
