#!/usr/bin/env python3
"""Checks the Windows test groups against the tests that exist.

Each ctest group of the Windows tests runs the GoogleTest cases its filter
selects. A test renamed or moved out of a suite would silently leave the
groups that named it, its Russian run or its writer runs included. This
fails the build instead, naming the group and the pattern:

- every positive pattern of every group matches at least one test;
- every test is selected by at least one group.

  check_test_groups.py GROUPS_FILE STAMP SOURCE...
GROUPS_FILE holds one group a line: its name, a tab, its gtest filter.
"""
import fnmatch
import re
import sys

TEST_MACRO = re.compile(r'^\s*TEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)', re.M)


def tests_in(sources):
    names = set()
    for source in sources:
        with open(source, encoding='utf-8') as f:
            names.update(f'{suite}.{name}' for suite, name in TEST_MACRO.findall(f.read()))
    return names


def positive_patterns(gtest_filter):
    return [p for p in gtest_filter.split('-', 1)[0].split(':') if p]


def main():
    groups_file, stamp, *sources = sys.argv[1:]
    tests = tests_in(sources)
    faults = []
    selected = set()
    with open(groups_file, encoding='utf-8') as f:
        groups = [line.rstrip('\n').split('\t', 1) for line in f if line.strip()]
    for group, gtest_filter in groups:
        for pattern in positive_patterns(gtest_filter):
            matched = fnmatch.filter(tests, pattern)
            if not matched:
                faults.append(f'test group {group}: "{pattern}" names no test '
                              '(renamed or removed? update tests/win/CMakeLists.txt)')
            selected.update(matched)
    for test in sorted(tests - selected):
        faults.append(f'test {test} is in no test group: add it to one in tests/win/CMakeLists.txt')
    if faults:
        print('\n'.join(faults), file=sys.stderr)
        return 1
    with open(stamp, 'w', encoding='utf-8') as f:
        f.write(f'{len(tests)} tests in {len(groups)} groups\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
