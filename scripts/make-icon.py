#!/usr/bin/env python3
"""Draws the program icon (a speech bubble on a rounded square) as a PNG."""
import math, struct, sys, zlib

SIZE = 256

def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def coverage(test, px, py, n=4):
    hits = 0
    for i in range(n):
        for j in range(n):
            if test(px + (i + 0.5) / n, py + (j + 0.5) / n):
                hits += 1
    return hits / (n * n)

def bubble(x, y):
    if inside_rounded(x, y, 56, 62, 200, 164, 34):
        return True
    # the tail, a triangle below the bubble's left half
    ax, ay, bx, by, cx, cy = 82, 150, 128, 150, 72, 204
    d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy)
    l1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / d
    l2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / d
    return l1 >= 0 and l2 >= 0 and 1 - l1 - l2 >= 0

def dots(x, y):
    return any((x - cx) ** 2 + (y - 113) ** 2 <= 11 ** 2 for cx in (92, 128, 164))

rows = []
for py in range(SIZE):
    row = bytearray([0])
    for px in range(SIZE):
        bg = coverage(lambda x, y: inside_rounded(x, y, 8, 8, 248, 248, 56), px, py)
        t = (px + py) / (2 * SIZE)
        r = int(124 + (47 - 124) * t); g = int(77 + (164 - 77) * t); b = int(255 + (168 - 255) * t)
        w = coverage(bubble, px, py)
        k = coverage(dots, px, py)
        cr = r * (1 - w) + 255 * w; cg = g * (1 - w) + 255 * w; cb = b * (1 - w) + 255 * w
        cr = cr * (1 - k) + r * k; cg = cg * (1 - k) + g * k; cb = cb * (1 - k) + b * k
        row += bytes([int(cr), int(cg), int(cb), int(255 * bg)])
    rows.append(bytes(row))

def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
