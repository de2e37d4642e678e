#!/usr/bin/env bash
# Builds the LZMS fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) into
# BUILD_DIR, runs the malformed-input tests under the same sanitizers, then
# fuzzes for SECONDS. Exits non-zero on a failing test or anything the fuzzer
# finds (crash, sanitizer report, leak, timeout, memory blow-up); the input
# that did it is left in BUILD_DIR/artifacts.
#
# Usage: run-fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS] [GTEST_SOURCE_DIR]
set -euo pipefail

src=$(cd "$1" && pwd)
out=$2
seconds=${3:-60}
gtest=${4:-/usr/src/googletest}
cxx=${LZMS_FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "run-fuzz.sh: $cxx not found (scripts/deps installs clang and libclang-rt-14-dev)" >&2
  exit 1
fi
mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"

flags=(-std=c++20 -g -O1 -Wall -Wextra -fno-omit-frame-pointer
  -fsanitize=address,undefined -fno-sanitize-recover=all -I"$src/src")
# The decoder with the hooks' shipped answers; the sanitized tests take the
# tests' answers instead.
decoderOnly=("$src/src/package/lzms_decoder.cpp" "$src/src/package/lzms_buffer.cpp")
decoder=("${decoderOnly[@]}" "$src/src/common/test_hooks_shipped.cpp")
decoderHeaders=("$src/src/package/lzms.h" "$src/src/package/lzms_decoder.h"
  "$src/src/common/test_hooks.h")

# stale TARGET SOURCE...: true when TARGET is missing or older than a source.
stale() {
  local target=$1
  shift
  [ -e "$target" ] || return 0
  local source
  for source in "$@"; do
    [ "$source" -nt "$target" ] && return 0
  done
  return 1
}

fuzzer=$out/lzms_fuzz
if stale "$fuzzer" "$src/tests/fuzz/lzms_fuzz.cpp" "${decoder[@]}" "${decoderHeaders[@]}" "$0"; then
  echo "building $fuzzer"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$src/tests/fuzz/lzms_fuzz.cpp" "${decoder[@]}" -pthread -o "$fuzzer"
fi

seeder=$out/make_lzms_seeds
if stale "$seeder" "$src/tests/fuzz/make_lzms_seeds.cpp" "${decoder[@]}" "${decoderHeaders[@]}" "$0"; then
  echo "building $seeder"
  "$cxx" "${flags[@]}" "$src/tests/fuzz/make_lzms_seeds.cpp" "${decoder[@]}" -lwim -pthread -o "$seeder"
fi
rm -rf "$out/seeds"
"$seeder" "$src/tests/fixtures/lzms" "$out/seeds"

# The malformed-input table and the damaged-block comparisons, sanitized.
gtestFlags=(-I"$gtest/googletest/include" -I"$gtest/googletest")
for unit in gtest-all gtest_main; do
  if stale "$out/obj/$unit.o" "$0"; then
    echo "building $out/obj/$unit.o"
    "$cxx" "${flags[@]}" -w "${gtestFlags[@]}" -c "$gtest/googletest/src/$unit.cc" -o "$out/obj/$unit.o"
  fi
done
host=$src/tests/host/lzms
tests=$out/lzms_malformed_test
testSources=("$host/lzms_malformed_test.cpp" "$host/lzms_test_support.cpp"
  "$src/tests/hooks/test_hooks.cpp")
if stale "$tests" "${testSources[@]}" "$host/lzms_test_support.h" "${decoderOnly[@]}" "${decoderHeaders[@]}" "$0"; then
  echo "building $tests"
  "$cxx" "${flags[@]}" "${gtestFlags[@]}" -DLZMS_FIXTURE_DIR="\"$src/tests/fixtures/lzms\"" \
    "${testSources[@]}" "${decoderOnly[@]}" "$out/obj/gtest-all.o" "$out/obj/gtest_main.o" \
    -lwim -pthread -o "$tests"
fi
"$tests" --gtest_brief=1

# New inputs the fuzzer finds stay in corpus/ for the next run.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
