#!/usr/bin/env python3
"""Draws the engine's icon (a screen with a play mark) as a 512 x 512 PNG, with the standard library only."""
import struct, sys, zlib

SIZE = 512

def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2

def pixel(x, y):
    if not inside_rounded(x, y, 16, 16, SIZE - 16, SIZE - 16, 96):
        return (0, 0, 0, 0)
    t = y / SIZE
    background = (int(40 + 30 * t), int(70 + 40 * t), int(160 + 60 * t), 255)
    # the screen
    if inside_rounded(x, y, 88, 120, SIZE - 88, 360, 24):
        # the play mark
        px, py = x - 210, y - 240
        if 0 <= px <= 110 and abs(py) <= 70 - px * 70 / 110:
            return (255, 255, 255, 255)
        return (18, 24, 40, 255)
    # the stand
    if 236 <= x <= 276 and 360 <= y <= 400 or inside_rounded(x, y, 176, 396, 336, 420, 10):
        return (230, 235, 245, 255)
    return background

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

rows = b"".join(b"\x00" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
sys.stdout.buffer.write(png)
