#!/usr/bin/env python3
"""Draws the program icon into kestro.ico: an open carton with a blue arrow rising out of it
and a zip down its front, at 16 and 32 pixels, 16 colours each (classic 4-bit icon images
load everywhere and keep the stub small; Windows scales the 32-pixel image where it wants a
larger one).

Usage: make_icon.py [--out resources/kestro.ico]
The shapes are described once in unit coordinates and rasterised at each size: a pixel whose
centre lies inside a shape takes the shape's fill colour, or its outline colour when the
centre lies within one pixel of the shape's edge. Later shapes paint over earlier ones.
"""
import argparse
import os
import struct

SIZES = (16, 32)
TRANSPARENT = -1

# Index 0 stays black: the colour of transparent pixels in the image part of an icon.
PALETTE = [
    (0x00, 0x00, 0x00),  # 0 black (transparent pixels)
    (0x3A, 0x24, 0x10),  # 1 carton outline, dark brown
    (0xDB, 0x98, 0x3C),  # 2 carton front, amber
    (0xB0, 0x6E, 0x22),  # 3 flaps, darker amber
    (0x52, 0x32, 0x16),  # 4 carton inside, shadow
    (0x2F, 0x6F, 0xD6),  # 5 arrow, blue
    (0x14, 0x36, 0x72),  # 6 arrow outline, dark blue
    (0x8C, 0xB8, 0xF6),  # 7 arrow highlight
    (0xFF, 0xFF, 0xFF),  # 8 white (zip teeth)
    (0x55, 0x55, 0x55),  # 9 zip tape, grey
    (0xF2, 0xC8, 0x7A),  # 10 carton front highlight
] + [(0, 0, 0)] * 5

ARROW = [(0.50, 0.04), (0.82, 0.36), (0.61, 0.36), (0.61, 0.70),
         (0.39, 0.70), (0.39, 0.36), (0.18, 0.36)]
LEFT_FLAP = [(0.12, 0.52), (0.38, 0.52), (0.26, 0.36), (0.01, 0.40)]
RIGHT_FLAP = [(0.88, 0.52), (0.62, 0.52), (0.74, 0.36), (0.99, 0.40)]
INSIDE = [(0.18, 0.44), (0.82, 0.44), (0.88, 0.53), (0.12, 0.53)]
FRONT = [(0.12, 0.52), (0.88, 0.52), (0.88, 0.95), (0.12, 0.95)]

# (polygon, fill, outline or None), painted in this order.
SHAPES = [
    (LEFT_FLAP, 3, 1),
    (RIGHT_FLAP, 3, 1),
    (INSIDE, 4, 1),
    (ARROW, 5, 6),
    (FRONT, 2, 1),
]


def inside(polygon, x, y):
    """Even-odd rule."""
    hit = False
    count = len(polygon)
    for i in range(count):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % count]
        if (y1 > y) != (y2 > y):
            cross = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < cross:
                hit = not hit
    return hit


def edge_distance(polygon, x, y):
    best = float("inf")
    count = len(polygon)
    for i in range(count):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % count]
        dx, dy = x2 - x1, y2 - y1
        length = dx * dx + dy * dy
        t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length))
        px, py = x1 + t * dx - x, y1 + t * dy - y
        best = min(best, (px * px + py * py) ** 0.5)
    return best


def render(size):
    """Rows top to bottom of palette indices, TRANSPARENT where nothing is drawn."""
    pixel = 1.0 / size
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            x, y = (column + 0.5) * pixel, (row + 0.5) * pixel
            colour = TRANSPARENT
            for polygon, fill, outline in SHAPES:
                if inside(polygon, x, y):
                    near_edge = edge_distance(polygon, x, y) < pixel * 0.98
                    colour = outline if (outline is not None and near_edge) else fill
            line.append(colour)
        rows.append(line)
    decorate(rows, size)
    return rows


def decorate(rows, size):
    """Details that read only at pixel level: a highlight along the carton's top edge and the
    arrow's left side, and a zip down the middle of the carton front."""
    left = int(0.2 * size)
    top = next(row for row in range(size) if rows[row][left] == 2)
    bottom = int(0.95 * size) - 2
    for column in range(size):
        if rows[top][column] == 2:
            rows[top][column] = 10
    for row in range(size):
        line = rows[row]
        for column in range(1, size):
            if line[column] == 5 and line[column - 1] == 6:
                line[column] = 7
    if size < 32:
        return
    middle = size // 2
    for row in range(top + 3, bottom + 1):
        rows[row][middle - 1] = 9
        rows[row][middle] = 8 if row % 2 else 9
        rows[row][middle + 1] = 9 if row % 2 else 8
    # the pull tab
    for row in range(top + 1, top + 3):
        for column in range(middle - 2, middle + 2):
            rows[row][column] = 9


def icon_image(size):
    """One image of the icon file: BITMAPINFOHEADER, palette, 4-bit colour, 1-bit mask."""
    rows = render(size)
    colour_stride = ((size * 4 + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for line in reversed(rows):  # bottom-up
        packed = bytearray(colour_stride)
        bits = bytearray(mask_stride)
        for column, index in enumerate(line):
            value = 0 if index == TRANSPARENT else index
            if column % 2 == 0:
                packed[column // 2] |= value << 4
            else:
                packed[column // 2] |= value
            if index == TRANSPARENT:
                bits[column // 8] |= 0x80 >> (column % 8)
        colour += packed
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(colour) + bytes(mask)


def icon_file():
    images = [icon_image(size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestro.ico")
    parser.add_argument("--out", default=default)
    args = parser.parse_args()
    with open(args.out, "wb") as out:
        out.write(icon_file())


if __name__ == "__main__":
    main()
