#!/usr/bin/env python3
"""Draws the program's icon and prints it as base64 of a Windows icon file:
one 256x256 32-bit image stored as PNG. Output goes into src/windows/icon.cpp."""
import base64, math, struct, zlib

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

rows = []
for y in range(N):
    row = bytearray([0])
    for x in range(N):
        acc = [0, 0, 0, 0]
        for dy in (0.25, 0.75):
            for dx in (0.25, 0.75):
                p = sample(x + dx, y + dy)
                for i in range(4):
                    acc[i] += p[i]
        row += bytes(v // 4 for v in acc)
    rows.append(bytes(row))

def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png
print(base64.b64encode(ico).decode())
