#!/usr/bin/env python3
"""Fails when a source file includes a header from a folder its library may
not use, or a file of tests/win is outside the folder of its kind. The folders' libraries link along the same lines (src/*/CMakeLists.txt);
this catches an include that would compile only because every library sees
the whole src folder."""
import pathlib
import re
import sys

# Which folders each folder's code may include from, itself included.
ALLOWED = {
    "common": {"common"},
    "package": {"package", "common"},
    "install": {"install", "package", "common"},
    "wizard": {"wizard", "install", "common"},
    "driver": {"driver", "wizard", "install", "common"},
    "uninstall": {"uninstall", "common"},
}

src = pathlib.Path(sys.argv[1]) / "src"
include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
wrong = []
for folder in sorted(p for p in src.iterdir() if p.is_dir()):
    if folder.name not in ALLOWED:
        wrong.append(f"{folder}: a folder with no place among the layers")
        continue
    for file in sorted(folder.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        for used in include.findall(file.read_text(encoding="utf-8")):
            if used not in ALLOWED[folder.name]:
                wrong.append(f"{file.relative_to(src.parent)} includes from {used}/")

# The Windows tests by kind: each file in the folder of its kind, so that
# tests, their shared code, helper programs and scripts stay apart.
KINDS = {
    "": lambda name: name == "CMakeLists.txt" or name.endswith("_test.cpp"),
    "support": lambda name: name.endswith((".h", ".cpp")) and not name.endswith("_test.cpp"),
    "programs": lambda name: name.endswith(".cpp") and not name.endswith("_test.cpp"),
    "scripts": lambda name: name.endswith(".sh"),
}
win = src.parent / "tests" / "win"
for file in sorted(win.rglob("*")):
    if file.is_dir():
        continue
    kind = file.parent.relative_to(win).as_posix().replace(".", "")
    if kind not in KINDS or not KINDS[kind](file.name):
        wrong.append(f"{file.relative_to(src.parent)}: not in the folder of its kind "
                     "(tests, support/, programs/, scripts/)")
print("\n".join(wrong) if wrong else "every include stays within its layers, every Windows test file in its folder")
sys.exit(1 if wrong else 0)
