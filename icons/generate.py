#!/usr/bin/env python3
"""Draws Pixlatch's icons from their pixel tables.

Rerun after changing a table, from anywhere:

    python3 icons/generate.py

It rewrites, beside this script:
  tray-icon.png        44 x 44 RGBA, white on transparent (the tray carries these bytes)
  32x32.png            the window and bundle icon
  window-icon.rgba     the same 32 x 32 pixels as raw RGBA, rows top to bottom (4,096 bytes)
  128x128.png          the 32 x 32 design scaled 4x, nearest neighbour
  128x128@2x.png       scaled 8x (256 x 256)
  icon.icns            from 32x32, 128x128 and 128x128@2x, by png2icns (Debian: icnsutils)
  icon.ico             from the same three, by ImageMagick's convert

The PNGs are written here with the standard library only (zlib, struct):
8-bit RGBA, filter 0 on every row, zlib level 9, one IDAT chunk, no other
chunks. The output is the same on every run.
"""

import pathlib
import struct
import subprocess
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent

TRANSPARENT = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
SQUARE = (0x11, 0x11, 0x14, 255)
BRACKET = (0xFA, 0xFA, 0xFA, 255)
DISC = (0x22, 0xC5, 0x5E, 255)

# Tray icon: (first row, last row) -> opaque white column spans, inclusive.
TRAY_SIZE = 44
TRAY_ROWS = [
    ((8, 12), [(7, 16), (28, 37)]),
    ((13, 15), [(7, 10), (34, 37)]),
    ((16, 16), [(7, 10), (20, 24), (34, 37)]),
    ((17, 17), [(18, 26)]),
    ((18, 19), [(17, 27)]),
    ((20, 24), [(16, 28)]),
    ((25, 26), [(17, 27)]),
    ((27, 27), [(18, 26)]),
    ((28, 28), [(7, 10), (20, 24), (34, 37)]),
    ((29, 31), [(7, 10), (34, 37)]),
    ((32, 36), [(7, 16), (28, 37)]),
]

# Window icon: rectangles (first column, last column, first row, last row),
# inclusive, painted in this order over a transparent 32 x 32 canvas.
WINDOW_SIZE = 32
WINDOW_SQUARE = [(3, 29, 3, 29)]
WINDOW_BRACKETS = [
    # top left, then its mirror images about the square's centre lines
    (8, 13, 9, 10), (8, 9, 9, 13),
    (19, 24, 9, 10), (23, 24, 9, 13),
    (8, 13, 22, 23), (8, 9, 19, 23),
    (19, 24, 22, 23), (23, 24, 19, 23),
]
WINDOW_DISC = [(14, 18, 13, 13), (13, 19, 14, 18), (14, 18, 19, 19)]


def canvas(size):
    return [[TRANSPARENT] * size for _ in range(size)]


def paint(pixels, rects, colour):
    for x0, x1, y0, y1 in rects:
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour


def tray_icon():
    pixels = canvas(TRAY_SIZE)
    for (y0, y1), spans in TRAY_ROWS:
        paint(pixels, [(x0, x1, y0, y1) for x0, x1 in spans], WHITE)
    return pixels


def window_icon():
    pixels = canvas(WINDOW_SIZE)
    paint(pixels, WINDOW_SQUARE, SQUARE)
    paint(pixels, WINDOW_BRACKETS, BRACKET)
    paint(pixels, WINDOW_DISC, DISC)
    return pixels


def scaled(pixels, factor):
    return [[p for p in row for _ in range(factor)] for row in pixels for _ in range(factor)]


def rgba_bytes(pixels):
    return bytes(channel for row in pixels for pixel in row for channel in pixel)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + rgba_bytes([row]) for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def write(name, data):
    (HERE / name).write_bytes(data)
    print(f"{name}: {len(data)} bytes")


def run(command):
    subprocess.run(command, cwd=HERE, check=True)


def main():
    window = window_icon()
    write("tray-icon.png", png_bytes(tray_icon()))
    write("32x32.png", png_bytes(window))
    write("window-icon.rgba", rgba_bytes(window))
    write("128x128.png", png_bytes(scaled(window, 4)))
    write("128x128@2x.png", png_bytes(scaled(window, 8)))
    bundle = ["32x32.png", "128x128.png", "128x128@2x.png"]
    run(["png2icns", "icon.icns", *bundle])
    # -strip keeps dates out of the PNG that ICO stores for 256 x 256.
    run(["convert", *bundle, "-strip", "icon.ico"])
    print(f"icon.icns: {(HERE / 'icon.icns').stat().st_size} bytes")
    print(f"icon.ico: {(HERE / 'icon.ico').stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
