#!/usr/bin/env python3
"""Draws the 64 x 64, 24-bit picture of the "Converting.." window: a closed
notebook on the left, an arrow, and a folder with text pages on the right.
Writes a Windows BMP (BITMAPINFOHEADER, bottom-up rows, BGR, rows padded to
four bytes) and, when a second path is given, the programs' icon from the
same picture: an ICO with 64, 32 and 16 pixel images (32-bit BGRA, the white
background transparent; the smaller ones the average of 2 x 2 and 4 x 4
pixels). Usage: make_progress_bitmap.py OUT.bmp [OUT.ico]"""
import struct
import sys

W = H = 64
WHITE = (255, 255, 255)
BOOK = (128, 64, 32)
BOOK_EDGE = (80, 40, 16)
PAGES = (240, 232, 200)
ARROW = (32, 112, 48)
FOLDER = (236, 196, 80)
FOLDER_EDGE = (168, 128, 32)
SHEET = (255, 255, 255)
INK = (48, 64, 160)

pixels = [[WHITE] * W for _ in range(H)]  # pixels[y][x], y = 0 at the top


def rect(x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            pixels[y][x] = colour


def frame(x0, y0, x1, y1, colour):
    for x in range(x0, x1 + 1):
        pixels[y0][x] = pixels[y1][x] = colour
    for y in range(y0, y1 + 1):
        pixels[y][x0] = pixels[y][x1] = colour


# The notebook: page edges showing at the right, a cover with a spine.
rect(6, 18, 24, 46, PAGES)
rect(4, 16, 22, 44, BOOK)
frame(4, 16, 22, 44, BOOK_EDGE)
rect(4, 16, 7, 44, BOOK_EDGE)
rect(11, 24, 19, 27, PAGES)

# The arrow.
rect(27, 29, 34, 32, ARROW)
for i in range(6):
    for y in range(30 - 5 + i, 31 + 5 - i + 1):
        pixels[y][35 + i] = ARROW

# The folder with two text pages.
rect(42, 18, 50, 21, FOLDER)
rect(42, 21, 60, 46, FOLDER)
frame(42, 21, 60, 46, FOLDER_EDGE)
for left, top in ((45, 15), (48, 17)):
    rect(left, top, left + 9, top + 14, SHEET)
    frame(left, top, left + 9, top + 14, FOLDER_EDGE)
    for line in range(top + 3, top + 13, 3):
        rect(left + 2, line, left + 7, line, INK)
rect(42, 28, 60, 46, FOLDER)
frame(42, 28, 60, 46, FOLDER_EDGE)

row_bytes = (W * 3 + 3) // 4 * 4
image = bytearray()
for y in reversed(range(H)):
    row = bytearray()
    for r, g, b in pixels[y]:
        row += bytes((b, g, r))
    image += row + b"\0" * (row_bytes - len(row))
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(image), 2835, 2835, 0, 0)
header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(image), 0, 0, 14 + len(info))
with open(sys.argv[1], "wb") as out:
    out.write(header + info + image)


def icon_image(step):
    """One ICO image: BITMAPINFOHEADER (height doubled for the mask), BGRA
    rows bottom-up, then the 1-bit AND mask (all 0: the alpha decides)."""
    size = W // step
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            block = [pixels[y * step + j][x * step + i] for j in range(step) for i in range(step)]
            opaque = [c for c in block if c != WHITE]
            if not opaque:
                rows += bytes((0, 0, 0, 0))
                continue
            r, g, b = (sum(c[k] for c in opaque) // len(opaque) for k in range(3))
            rows += bytes((b, g, r, 255 * len(opaque) // len(block)))
    mask = b"\0" * ((size + 31) // 32 * 4 * size)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    return size, info + rows + mask


if len(sys.argv) > 2:
    images = [icon_image(step) for step in (1, 2, 4)]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, body in images:
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(body), offset + len(data))
        data += body
    with open(sys.argv[2], "wb") as out:
        out.write(directory + data)
