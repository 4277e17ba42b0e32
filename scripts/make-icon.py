#!/usr/bin/env python3
"""Draws the program's icon and prints it as base64 of a Windows icon file:
one 256x256 32-bit image stored as PNG. Output goes into src/windows/icon.cpp.

  make-icon.py --png SIZE FILE   writes the same picture as a SIZE x SIZE PNG
                                 (the desktop's icon theme files)
  make-icon.py --ico FILE        writes it as a Windows icon file of the usual
                                 sizes (the Windows program's own icon)."""
import base64, math, struct, sys, zlib

N = 256

def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def inside_triangle(x, y, a, b, c):
    def s(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    d1, d2, d3 = s((x, y), a, b), s((x, y), b, c), s((x, y), c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)

def sample(x, y):
    if not inside_round_rect(x, y, 8, 8, 248, 248, 48):
        return (0, 0, 0, 0)
    t = (x + y) / (2 * N)
    bg = (int(40 + 120 * t), int(70 + 20 * t), int(200 - 40 * t), 255)
    # film frame with sprocket holes
    if inside_round_rect(x, y, 52, 64, 204, 192, 14) and not inside_round_rect(x, y, 66, 86, 190, 170, 8):
        for hx in range(70, 190, 24):
            if inside_round_rect(x, y, hx, 70, hx + 12, 80, 2) or inside_round_rect(x, y, hx, 176, hx + 12, 186, 2):
                return bg
        return (255, 255, 255, 255)
    if inside_triangle(x, y, (112, 102), (112, 154), (156, 128)):
        return (255, 214, 90, 255)
    return bg

def render(size):
    # size 256 keeps the 2x2 sampling of the embedded icon, byte for byte;
    # smaller sizes take more samples per pixel so that thin lines stay smooth.
    k = max(2, 2 * (N // size))
    scale = N / size
    offsets = [(i + 0.5) / k for i in range(k)]
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for dy in offsets:
                for dx in offsets:
                    p = sample((x + dx) * scale, (y + dy) * scale)
                    for i in range(4):
                        acc[i] += p[i]
            row += bytes(v // (k * k) for v in acc)
        rows.append(bytes(row))
    return rows

def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

def png_of(size):
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(render(size)), 9)) + chunk(b"IEND", b""))

def ico_of(sizes):
    pngs = [png_of(s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, png in zip(sizes, pngs):
        head += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return head + b"".join(pngs)

if len(sys.argv) == 3 and sys.argv[1] == "--ico":
    with open(sys.argv[2], "wb") as f:
        f.write(ico_of([16, 24, 32, 48, 64, 256]))
elif len(sys.argv) == 4 and sys.argv[1] == "--png":
    with open(sys.argv[3], "wb") as f:
        f.write(png_of(int(sys.argv[2])))
else:
    png = png_of(N)
    ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png
    print(base64.b64encode(ico).decode())
