#!/usr/bin/env python3
"""Builds the application icon (.ico) from its text pixel maps.

Usage: make_icon.py OUT.ico MAP32.txt MAP16.txt

Each image is a 16-colour (4 bits per pixel) device-independent bitmap
followed by its 1-bit transparency mask, the standard icon image format:
744 bytes at 32x32 and 296 bytes at 16x16.
"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue); packed as RGBQUAD.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
# Map characters -> palette index; None is transparent.
COLOURS = {".": None, "K": 0, "g": 7, "d": 8, "W": 15}


def read_map(path, size):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if len(line) != size:
                sys.exit(f"{path}:{number}: {len(line)} pixels, want {size}")
            for column, ch in enumerate(line, 1):
                if ch not in COLOURS:
                    sys.exit(f"{path}:{number}:{column}: unknown colour {ch!r}")
            rows.append(line)
    if len(rows) != size:
        sys.exit(f"{path}: {len(rows)} rows, want {size}")
    return rows


def row_bytes(bits_per_pixel, width):
    # Bitmap rows are padded to 32 bits.
    return (bits_per_pixel * width + 31) // 32 * 4


def icon_image(rows):
    size = len(rows)
    colour_rows = []
    mask_rows = []
    for line in reversed(rows):  # bitmaps are stored bottom-up
        colour = bytearray(row_bytes(4, size))
        mask = bytearray(row_bytes(1, size))
        for x, ch in enumerate(line):
            index = COLOURS[ch]
            if index is None:
                mask[x // 8] |= 0x80 >> (x % 8)
                index = 0
            colour[x // 2] |= index << (4 if x % 2 == 0 else 0)
        colour_rows.append(bytes(colour))
        mask_rows.append(bytes(mask))
    pixels = b"".join(colour_rows) + b"".join(mask_rows)
    # The height counts colour and mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(pixels), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + pixels


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    images = [icon_image(read_map(argv[2], 32)), icon_image(read_map(argv[3], 16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for image, size in zip(images, (32, 32 // 2)):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
