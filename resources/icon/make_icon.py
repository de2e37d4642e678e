#!/usr/bin/python3
"""Draws the k-nolva icon and writes knolva-<size>.png and knolva.ico next to this script.

Plain Python and zlib only, so the output does not depend on an imaging library's version.
PNGs carry only IHDR/IDAT/IEND (no time, gamma or text chunks); the .ico stores those PNGs
unchanged, smallest first, so windres numbers the images 1..5 in size order.

Run: /usr/bin/python3 resources/icon/make_icon.py [output-dir]
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 64, 128, 256)

# Badge colour, top to bottom of the vertical gradient.
TOP = (0x3D, 0x5A, 0xFE)
BOTTOM = (0x23, 0x2F, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)

# At 16 px an outline cannot be anti-aliased into something legible, so the "k" is drawn
# pixel by pixel. '#' is white; everything else shows the badge.
GLYPH_16 = (
    "................",
    "................",
    "................",
    ".....##.........",
    ".....##.........",
    ".....##...##....",
    ".....##..##.....",
    ".....##.##......",
    ".....####.......",
    ".....####.......",
    ".....##.##......",
    ".....##..##.....",
    ".....##...##....",
    "................",
    "................",
    "................",
)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def rounded_square_sdf(x, y, lo, hi, r):
    """Signed distance to a square [lo, hi]^2 with corner radius r (negative inside)."""
    c = (lo + hi) / 2
    h = (hi - lo) / 2 - r
    qx = abs(x - c) - h
    qy = abs(y - c) - h
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def convex_sdf(x, y, planes):
    """Approximate signed distance to the intersection of half-planes a*x + b*y <= c."""
    return max(a * x + b * y - c for a, b, c in planes)


def band(ax, ay, bx, by, width):
    """Two half-planes bounding a stroke of the given width along the line a->b."""
    dx, dy = bx - ax, by - ay
    n = math.hypot(dx, dy)
    nx, ny = -dy / n, dx / n  # unit normal
    k = nx * ax + ny * ay
    return [(nx, ny, k + width / 2), (-nx, -ny, -(k - width / 2))]


def glyph_planes(s):
    """The "k" as convex parts in pixel units; key edges are snapped to whole pixels."""

    def px(v):
        return float(round(v * s))

    stem_l = px(0.30)
    stem_r = stem_l + max(2.0, px(0.135))
    top = px(0.185)
    base = px(0.815)
    xheight = px(0.42)
    width = (stem_r - stem_l) * 0.95

    stem = [(-1, 0, -stem_l), (1, 0, stem_r), (0, -1, -top), (0, 1, base)]
    # Arm: from inside the stem up to the x-height, flat-topped.
    arm_end = (px(0.74), xheight)
    arm_start = (stem_r - width * 0.3, px(0.66))
    arm = band(*arm_start, *arm_end, width)
    arm += [(0, -1, -xheight), (-1, 0, -(stem_l + 1))]
    # Leg: leaves the arm's lower edge and ends flat on the baseline.
    leg_start = (stem_r + width * 0.35, px(0.56))
    leg_end = (px(0.765), base)
    leg = band(*leg_start, *leg_end, width)
    leg += [(0, 1, base), (-1, 0, -(stem_r - 1)), (0, -1, -px(0.5))]
    return [stem, arm, leg]


def render(s):
    """Returns s*s RGBA pixels (straight alpha) as a list of rows of 4-tuples."""
    margin = {16: 0, 32: 1, 64: 2}.get(s, s // 32)
    radius = (s - 2 * margin) * 0.22
    parts = None if s == 16 else glyph_planes(s)
    rows = []
    for j in range(s):
        y = j + 0.5
        t = clamp01((y - margin) / (s - 2 * margin))
        badge = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))
        row = []
        for i in range(s):
            x = i + 0.5
            alpha = clamp01(0.5 - rounded_square_sdf(x, y, margin, s - margin, radius))
            if parts is None:
                ink = 1.0 if GLYPH_16[j][i] == "#" else 0.0
            else:
                ink = clamp01(0.5 - min(convex_sdf(x, y, p) for p in parts))
            rgb = tuple(badge[k] + (WHITE[k] - badge[k]) * ink for k in range(3))
            row.append(tuple(int(round(v)) for v in rgb) + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def png_bytes(rows):
    """RGBA, 8 bits per channel, filter 0 on every row, zlib level 9: no ancillary chunks."""
    h = len(rows)
    w = len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw.extend(px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(images):
    """An .ico whose entries are the PNGs as they are; 256 is stored as 0 in the directory."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    images = []
    for s in SIZES:
        data = png_bytes(render(s))
        with open(os.path.join(out, "knolva-%d.png" % s), "wb") as f:
            f.write(data)
        images.append((s, data))
    with open(os.path.join(out, "knolva.ico"), "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
