#!/usr/bin/env python3
"""Draws the program's icon, a key pressed to a beat, and writes it as app/keybeat.ico.

One 32 x 32 image in the 16 standard Windows colours (4 bits a pixel) with a transparency
mask, the format every Windows version reads. Only the standard library is used, so the
icon can be made again anywhere:

    scripts/make-icon.py [OUTPUT.ico] [--preview PREVIEW.ppm]

The preview is the same picture as a plain PPM file (transparent pixels in magenta), for
looking at it without Windows.
"""

import struct
import sys
from pathlib import Path

SIZE = 32

# The 16-colour palette as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)
CLEAR = None  # transparent

# A capital A, 5 x 7, for the key top.
LETTER_A = [
    "..#..",
    ".#.#.",
    "#...#",
    "#...#",
    "#####",
    "#...#",
    "#...#",
]


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def dot(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.pixels[y][x] = colour

    def fill(self, left, top, right, bottom, colour):
        """Fills the rectangle from (left, top) to (right, bottom), both included."""
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                self.dot(x, y, colour)

    def hline(self, left, right, y, colour):
        self.fill(left, y, right, y, colour)

    def vline(self, x, top, bottom, colour):
        self.fill(x, top, x, bottom, colour)

    def glyph(self, rows, left, top, colour):
        for dy, row in enumerate(rows):
            for dx, cell in enumerate(row):
                if cell == "#":
                    self.dot(left + dx, top + dy, colour)


def draw():
    c = Canvas()

    # The socket the key sits in: a dark frame, seen slightly from the front.
    c.fill(2, 17, 23, 30, BLACK)
    c.fill(3, 18, 22, 29, GREY)

    # The key, pressed: it sits low in its socket, so only a thin side shows below it.
    c.fill(4, 20, 21, 29, BLACK)        # outline
    c.fill(5, 28, 20, 28, GREY)         # the short front side of a pressed key
    c.fill(5, 21, 20, 27, SILVER)       # the top
    c.hline(5, 20, 21, WHITE)           # light from the top left
    c.vline(5, 21, 27, WHITE)
    c.hline(6, 20, 27, GREY)            # shade at the bottom right
    c.vline(20, 22, 27, GREY)
    c.glyph(LETTER_A, 10, 21, BLACK)

    # The finger's push: a red arrow coming down onto the key.
    c.fill(11, 5, 14, 12, MAROON)
    c.fill(12, 5, 13, 12, RED)
    for row, half in enumerate(range(6, 0, -1)):
        y = 13 + row
        c.hline(12 - half, 13 + half, y, MAROON)
        if half > 1:
            c.hline(13 - half, 12 + half, y, RED)

    # Impact marks on both sides of the key top.
    for x, y in ((2, 14), (1, 12), (23, 14), (24, 12)):
        c.dot(x, y, YELLOW)
    c.hline(0, 2, 16, OLIVE)
    c.hline(23, 25, 16, OLIVE)

    # The beat: two joined eighth notes at the top right.
    for head_x, stem_x, bottom in ((20, 23, 10), (26, 29, 8)):
        c.vline(stem_x, 1, bottom, NAVY)
        c.fill(head_x, bottom - 1, stem_x - 1, bottom + 1, BLUE)
        c.fill(head_x + 1, bottom - 2, stem_x - 1, bottom + 2, BLUE)
        c.dot(head_x + 1, bottom - 1, CYAN)
    c.fill(23, 1, 29, 2, NAVY)  # the beam

    # Beat bars growing to the right, under the notes.
    for i, height in enumerate((3, 5, 8)):
        x = 25 + 2 * i
        c.fill(x, 29 - height, x, 29, GREEN)
        c.dot(x, 29 - height, LIME)

    return c.pixels


def ico_bytes(pixels):
    """A one-image .ico: header, directory entry, BITMAPINFOHEADER, palette, colour
    bits and mask, both bottom-up; the mask marks the transparent pixels."""
    colour_rows = []
    mask_rows = []
    for row in reversed(pixels):
        nibbles = [0 if p is CLEAR else p for p in row]
        colour_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is CLEAR else 0)
        mask_rows.append(bits.to_bytes(SIZE // 8, "big"))  # 4 bytes: already 32-bit aligned
    colour = b"".join(colour_rows)
    mask = b"".join(mask_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(colour) + len(mask),
                         0, 0, 16, 0)
    image = header + palette + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def ppm_bytes(pixels):
    out = bytearray(f"P6 {SIZE} {SIZE} 255\n".encode())
    for row in pixels:
        for p in row:
            out += bytes(PALETTE[MAGENTA] if p is CLEAR else PALETTE[p])
    return bytes(out)


def main(argv):
    args = list(argv)
    preview = None
    if "--preview" in args:
        i = args.index("--preview")
        preview = Path(args[i + 1])
        del args[i:i + 2]
    output = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "app" / "keybeat.ico"
    pixels = draw()
    output.write_bytes(ico_bytes(pixels))
    if preview:
        preview.write_bytes(ppm_bytes(pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
