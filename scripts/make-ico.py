#!/usr/bin/env python3
"""Makes the Windows program icon from the 256-pixel RGBA PNG of the
interface: an .ico with images of 256, 64, 48, 32 and 16 pixels in 32-bit
colour (the largest as the PNG itself, the others as bitmaps scaled down by
averaging, weighted by opacity).

    make-ico.py ICON.png OUT.ico
"""
import struct, sys, zlib

def read_png(data):
    """The pixels of an 8-bit RGBA PNG without interlacing, as rows of bytes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                sys.exit("only 8-bit RGBA PNGs without interlacing")
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, rows

def scaled(width, rows, size):
    """RGBA rows of `size` pixels, each the opacity-weighted mean of its area."""
    out, f = [], width / size
    for y in range(size):
        line = bytearray()
        for x in range(size):
            r = g = b = a = n = 0
            for sy in range(int(y * f), int((y + 1) * f)):
                for sx in range(int(x * f), int((x + 1) * f)):
                    pr, pg, pb, pa = rows[sy][sx * 4:sx * 4 + 4]
                    r += pr * pa; g += pg * pa; b += pb * pa; a += pa; n += 1
            line += bytes([r // a, g // a, b // a, a // n] if a else [0, 0, 0, 0])
        out.append(line)
    return out

def bitmap(rows, size):
    """A 32-bit icon bitmap: header, BGRA rows bottom up, an empty AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p for i in range(0, len(row), 4)
                            for p in (row[i + 2], row[i + 1], row[i], row[i + 3]))
                      for row in reversed(rows))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + pixels + mask

png = open(sys.argv[1], "rb").read()
width, rows = read_png(png)
if width != 256:
    sys.exit("the icon must be 256 pixels wide")
images = [(256, png)] + [(s, bitmap(scaled(width, rows, s), s)) for s in (64, 48, 32, 16)]
ico = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, image in images:
    ico += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(sys.argv[2], "wb").write(ico + b"".join(image for _, image in images))
