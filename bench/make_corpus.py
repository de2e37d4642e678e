#!/usr/bin/python3
"""Makes a benchmark corpus from files already on the machine: Wine's x86-64
PE files (Debian's libwine), C headers as text and PNG images. The same
packages installed give the same corpus: every list is sorted and every pick
is fixed. Nothing is generated at random and nothing is committed.

    make_corpus.py KIND OUT_DIR      KIND: typical, large, many, tiny
"""
import os
import shutil
import sys

WINE_PE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
TEXT_ROOT = "/usr/include"
IMAGE_ROOT = "/usr/share"
MB = 1000 * 1000

# Bytes of each kind: PE files, text, images.
MIX = {
    "typical": (26 * MB, 3 * MB, 1 * MB),
    "large": (186 * MB, 12 * MB, 2 * MB),
    "tiny": (600 * 1000, 100 * 1000, 30 * 1000),
}


def files_under(root, suffixes, min_size=1, max_size=None):
    found = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not name.endswith(suffixes) or os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if size >= min_size and (max_size is None or size <= max_size):
                found.append(path)
    return found


def spread(paths, budget):
    """Files evenly spread over the sorted list until `budget` bytes."""
    total = sum(os.path.getsize(p) for p in paths)
    if total <= budget:
        return list(paths)
    step = total / budget
    picked, size, carry = [], 0, 0.0
    for path in paths:
        carry += 1.0
        if carry >= step or size == 0:
            carry -= step
            picked.append(path)
            size += os.path.getsize(path)
            if size >= budget:
                break
    # Top up in order when the spread fell short.
    for path in paths:
        if size >= budget:
            break
        if path not in picked:
            picked.append(path)
            size += os.path.getsize(path)
    return picked


def copy(paths, root, out, under):
    for path in paths:
        target = os.path.join(out, under, os.path.relpath(path, root))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(path, target)


def make_mix(out, pe_bytes, text_bytes, image_bytes):
    pe = spread(files_under(WINE_PE, (".dll", ".exe")), pe_bytes)
    text = spread(files_under(TEXT_ROOT, (".h",), 2000), text_bytes)
    images = spread(files_under(IMAGE_ROOT, (".png",), 4096), image_bytes)
    copy(pe, WINE_PE, out, "bin")
    copy(text, TEXT_ROOT, out, "include")
    copy(images, IMAGE_ROOT, out, "images")


def make_many(out):
    # Several thousand files of a few KB in nested folders.
    headers = files_under(TEXT_ROOT, (".h",), 1000, 8000)
    copy(headers[:6000], TEXT_ROOT, out, "include")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in list(MIX) + ["many"]:
        sys.exit(__doc__)
    kind, out = sys.argv[1], sys.argv[2]
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    if kind == "many":
        make_many(out)
    else:
        make_mix(out, *MIX[kind])
    # The setup needs its two programs at the root; any PE file will do.
    for name, source in (("KNolva.exe", "notepad.exe"), ("Uninstall.exe", "cmd.exe")):
        shutil.copyfile(os.path.join(WINE_PE, source), os.path.join(out, name))


if __name__ == "__main__":
    main()
