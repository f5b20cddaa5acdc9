#!/usr/bin/env python3
"""Writes the time bar's two cursors as 32 x 32 monochrome .cur files.

    GenerateCursors.py OUTPUT-FOLDER

The normal cursor is a time marker (a line under a downward head) with its
hot spot at the head's tip; the drag cursor is a west-east double arrow with
its hot spot in the middle.
"""
import os
import struct
import sys

SIZE = 32

# '#' black, 'o' white, anything else transparent; rows shorter than 32
# columns are transparent to the right.
NORMAL = (
    [
        "",
        "       ooooooooooooooooo",
        "       o###############o",
        "        o#############o",
        "         o###########o",
        "          o#########o",
        "           o#######o",
        "            o#####o",
    ]
    + ["             o###o"] * 17
    + ["             ooooo"]
)
NORMAL_HOTSPOT = (15, 9)

DRAG = [""] * 8 + [
    "      oo                 oo",
    "     o#o                 o#o",
    "    o##o                 o##o",
    "   o###o                 o###o",
    "  o####ooooooooooooooooooo####o",
    " o###########################o",
    "o#############################o",
    " o###########################o",
    "  o####ooooooooooooooooooo####o",
    "   o###o                 o###o",
    "    o##o                 o##o",
    "     o#o                 o#o",
    "      oo                 oo",
]
DRAG_HOTSPOT = (15, 14)


def masks(picture):
    """The XOR and AND masks, bottom row first, 4 bytes a row."""
    rows = (picture + [""] * SIZE)[:SIZE]
    xor, and_ = bytearray(), bytearray()
    for row in reversed(rows):
        row = row.ljust(SIZE)
        xbits = abits = 0
        for column, cell in enumerate(row[:SIZE]):
            bit = 1 << (SIZE - 1 - column)
            if cell == "o":
                xbits |= bit
            elif cell != "#":
                abits |= bit
        xor += struct.pack(">I", xbits)
        and_ += struct.pack(">I", abits)
    return bytes(xor), bytes(and_)


def cursor_file(picture, hotspot):
    xor, and_ = masks(picture)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 1, 0, len(xor) + len(and_), 0, 0, 2, 0)
    palette = bytes([0, 0, 0, 0, 255, 255, 255, 0])
    image = header + palette + xor + and_
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hotspot[0], hotspot[1], len(image), 6 + 16)
    return directory + entry + image


def main():
    folder = sys.argv[1]
    for name, picture, hotspot in (
        ("timebar-normal.cur", NORMAL, NORMAL_HOTSPOT),
        ("timebar-drag.cur", DRAG, DRAG_HOTSPOT),
    ):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(cursor_file(picture, hotspot))


if __name__ == "__main__":
    main()
