#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format
# makes of it under the repository's .clang-format, and names each such file.
#   check_format.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: check_format.sh SOURCE_DIR}" || exit 1
files=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find src tests tools bench -name '*.[ch]' -o -name '*.cpp')
# shellcheck disable=SC2086
out=$(clang-format --dry-run --Werror $files 2>&1)
rc=$?
if [ $rc -ne 0 ]; then
  echo "$out" | grep -o '^[^:]*\.\(c\|cpp\|h\):' | sort -u | sed 's/:$/: not formatted (run clang-format -i on it)/'
  exit 1
fi
echo "$(echo "$files" | wc -w) files formatted"
