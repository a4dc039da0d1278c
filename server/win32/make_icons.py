#!/usr/bin/env python3
# Draws the server's three icons (32x32 and 16x16, 32-bit colour) and writes
# them as .ico files next to this script: the program icon, the running icon
# (green) and the stopped icon (red).
import os
import struct

def draw(size, fill, mark):
    """A round badge of colour `fill` with a white mark: 'ring', 'play' or 'stop'."""
    px = []
    c = (size - 1) / 2.0
    r = size / 2.0 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            d = (dx * dx + dy * dy) ** 0.5
            if d > r:
                row.append((0, 0, 0, 0))
                continue
            col = fill
            if d > r - max(1, size // 16):
                col = tuple(max(0, v - 70) for v in fill)
            u, v = dx / r, dy / r  # -1..1
            white = False
            if mark == 'ring':
                white = 0.32 < (u * u + v * v) ** 0.5 < 0.55 or (abs(u) < 0.1 and -0.1 < v < 0.62 and u * u + v * v > 0.3)
            elif mark == 'play':
                white = -0.3 < u < 0.5 and abs(v) < (0.5 - u) * 0.62
            elif mark == 'stop':
                white = abs(u) < 0.38 and abs(v) < 0.38
            row.append((255, 255, 255, 255) if white else col + (255,))
        px.append(row)
    return px

def bmp(size, px):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = b''
    for y in range(size - 1, -1, -1):
        for (r, g, b, a) in px[y]:
            data += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    mask = b''
    for y in range(size - 1, -1, -1):
        bits = 0
        row = b''
        for x in range(size):
            if px[y][x][3] == 0:
                bits |= 0x80 >> (x % 8)
            if x % 8 == 7:
                row += bytes((bits,))
                bits = 0
        row += b'\0' * (mask_row - len(row))
        mask += row
    return header + data + mask

def ico(images):
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, px in images:
        b = bmp(size, px)
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(b), offset)
        offset += len(b)
        blobs.append(b)
    return out + b''.join(blobs)

here = os.path.dirname(os.path.abspath(__file__))
for name, fill, mark in (('server.ico', (40, 90, 200), 'ring'),
                         ('running.ico', (30, 160, 60), 'play'),
                         ('stopped.ico', (200, 40, 40), 'stop')):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(ico([(32, draw(32, fill, mark)), (16, draw(16, fill, mark))]))
