#!/usr/bin/env python3
"""Draws the default window icon, icons/icon: 48 x 48 pixels, 8-bit RGBA, row by row from the top.

A yellow-orange crescent moon and a small dot of the same colour on a dark navy square with
rounded corners. Each pixel is the average of 8 x 8 samples, which smooths the edges.
Run it again after changing the drawing; the output is committed.
"""
import math
import pathlib
import sys

SIZE, SAMPLES = 48, 8
NAVY = (27, 37, 64)
AMBER = (245, 166, 35)


def inside_rounded_square(x, y, radius=9.0):
    cx = min(max(x, radius), SIZE - radius)
    cy = min(max(y, radius), SIZE - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def inside_crescent(x, y):
    in_moon = math.hypot(x - 21.0, y - 25.0) <= 13.0
    in_bite = math.hypot(x - 28.5, y - 19.5) <= 11.0
    return in_moon and not in_bite


def inside_dot(x, y):
    return math.hypot(x - 36.5, y - 12.5) <= 3.0


def pixel(px, py):
    bg = fg = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                bg += 1
                if inside_crescent(x, y) or inside_dot(x, y):
                    fg += 1
    if bg == 0:
        return (0, 0, 0, 0)
    t = fg / bg
    rgb = tuple(round(n * (1 - t) + a * t) for n, a in zip(NAVY, AMBER))
    return rgb + (round(255 * bg / SAMPLES**2),)


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "icons/icon")
    data = bytearray()
    for py in range(SIZE):
        for px in range(SIZE):
            data.extend(pixel(px, py))
    out.write_bytes(bytes(data))


if __name__ == "__main__":
    main()
