#!/usr/bin/env python3
"""Draws Quillo's window icon (a quill nib over a rounded tile) into a PNG.

Pure standard library so it runs anywhere: the image is rasterised with 4x4
supersampling and written with zlib. Usage: make_icon.py OUT.png [SIZE]
"""
import math
import struct
import sys
import zlib


def rounded_rect(x, y, size, radius):
    # Signed test: inside the tile with rounded corners.
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_nib(x, y, s):
    # A quill nib: a lens shape leaning 35 degrees, with a slit and a vent hole.
    u, v = x / s - 0.5, y / s - 0.5
    a = math.radians(35)
    ru = u * math.cos(a) - v * math.sin(a)
    rv = u * math.sin(a) + v * math.cos(a)
    half_len, half_w = 0.36, 0.13
    if abs(rv) > half_len:
        return False
    width = half_w * math.cos((rv / half_len) * math.pi / 2) ** 0.8
    if rv > 0.20:
        width *= (half_len - rv) / (half_len - 0.20)
    if abs(ru) > width:
        return False
    if abs(ru) < 0.012 and rv > -0.02:
        return False  # slit
    if ru * ru + (rv + 0.05) ** 2 < 0.028 ** 2:
        return False  # vent hole
    return True


def pixel(x, y, s):
    if not rounded_rect(x, y, s, s * 0.22):
        return None
    t = (x + y) / (2 * s)
    top, bottom = (0x3b, 0x2a, 0x8f), (0x12, 0x9b, 0xb8)
    bg = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
    if in_nib(x, y, s):
        return (0xfa, 0xf7, 0xf0)
    return bg


def render(size):
    rows = []
    ss = 4
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = pixel(px + (sx + 0.5) / ss, py + (sy + 0.5) / ss, size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = ss * ss
            alpha = acc[3] // n
            if alpha:
                cover = acc[3] / 255
                row += bytes([int(acc[0] / cover), int(acc[1] / cover), int(acc[2] / cover), alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    with open(out, "wb") as f:
        f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
