#!/usr/bin/env python3
"""Checks a rectangle of an xwd screenshot: it holds every colour named and at
least one more (the video).

    xwd_check.py SHOT LEFT TOP RIGHT BOTTOM RRGGBB...
"""
import struct
import sys


def pixels(path, left, top, right, bottom):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks, ncolors = header[14:17], header[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"FAIL: {bits_per_pixel} bits a pixel")
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"
    start = header_size + ncolors * 12
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    for y in range(max(top, 0), min(bottom, height)):
        row = start + y * bytes_per_line
        for x in range(max(left, 0), min(right, width)):
            at = row + x * step
            value = int.from_bytes(data[at : at + step], endian)
            r, g, b = ((value & m) >> s for m, s in zip(masks, shifts))
            yield (r << 16) | (g << 8) | b


def main():
    path, left, top, right, bottom, *wanted = sys.argv[1:]
    seen = {}
    for colour in pixels(path, int(left), int(top), int(right), int(bottom)):
        seen[colour] = seen.get(colour, 0) + 1
    missing = [w for w in wanted if int(w, 16) not in seen]
    print(f"{len(seen)} colours in the main window; missing: {missing or 'none'}")
    if missing or len(seen) <= len(wanted):
        sys.exit("FAIL")


main()
