#!/usr/bin/env python3
"""The application icon, a 32 x 32 miniature desktop, drawn in one place and
written both as a Windows .ico (24 bits, one image, empty mask) and as a PNG
for Linux desktops.

Usage: icon.py OUT.ico OUT.png
"""
import struct
import sys
import zlib

SIZE = 32
BLACK = (0, 0, 0)
DESKTOP = (0, 183, 239)
DESKTOP_ICON = (180, 180, 180)
TASKBAR = (220, 220, 220)
START = (255, 255, 255)
START_INNER = (70, 70, 70)


def pixel(row, col):
    """Colour of the pixel at row, col (both from the top left)."""
    if row in (0, SIZE - 1) or col in (0, SIZE - 1):
        return BLACK
    if row <= 26:
        if 2 <= col <= 5 and (3 <= row <= 6 or 9 <= row <= 12):
            return DESKTOP_ICON
        return DESKTOP
    if col >= 11:
        return TASKBAR
    if 2 <= col <= 9 and 28 <= row <= 29:
        return START_INNER
    return START


def ico():
    # Bottom-up BGR rows (96 bytes, already 4-byte aligned), then the AND
    # mask: 1 bit a pixel, rows padded to 4 bytes, all zero (opaque).
    xor = b"".join(bytes((b, g, r)) for row in reversed(range(SIZE))
                   for (r, g, b) in (pixel(row, col) for col in range(SIZE)))
    mask = bytes(4 * SIZE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def png():
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(c for col in range(SIZE) for c in pixel(row, col))
                   for row in range(SIZE))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(ico())
    with open(sys.argv[2], "wb") as out:
        out.write(png())
