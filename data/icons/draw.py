#!/usr/bin/python3
"""Draws the application icon: the SVG and the PNGs of the hicolor sizes above 16 x 16.

The 16 x 16 picture is resources/mainicon.png, drawn by hand, which the tray uses too; these
are the same grey camera with its blue lens, on a 128-unit grid. Run it from anywhere after
changing a shape: /usr/bin/python3 data/icons/draw.py
"""
import os

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (32, 48, 64, 128)
GRID = 128
SUPERSAMPLE = 8

OUTLINE = "#404040"
BODY = "#969696"
FLASH = "#c8c8c8"
LENS_RING = "#0a1e6e"
LENS = "#1e50dc"
GLINT = "#78aaff"

# Each shape by its outer bounds (left, top, right, bottom); a stroke lies inside them.
# Drawn in order: the viewfinder's top is partly covered by the body.
SHAPES = [
    ("rect", (40, 14, 80, 40), 5, BODY, OUTLINE, 6),      # viewfinder
    ("rect", (86, 22, 112, 40), 3, FLASH, OUTLINE, 4),    # flash
    ("rect", (6, 32, 122, 114), 12, BODY, OUTLINE, 6),    # body
    ("circle", (30, 39, 98, 107), 0, LENS, LENS_RING, 8),  # lens
    ("circle", (45, 54, 63, 72), 0, GLINT, None, 0),       # glint
]


def svg():
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{GRID}" height="{GRID}" '
        f'viewBox="0 0 {GRID} {GRID}">',
    ]
    for kind, (l, t, r, b), radius, fill, stroke, width in SHAPES:
        inset = width / 2
        paint = f'fill="{fill}"'
        if stroke:
            paint += f' stroke="{stroke}" stroke-width="{width}"'
        if kind == "rect":
            parts.append(
                f'  <rect x="{l + inset:g}" y="{t + inset:g}" width="{r - l - width:g}" '
                f'height="{b - t - width:g}" rx="{max(radius - inset, 0):g}" {paint}/>')
        else:
            parts.append(
                f'  <circle cx="{(l + r) / 2:g}" cy="{(t + b) / 2:g}" r="{(r - l - width) / 2:g}" {paint}/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(size):
    scale = size * SUPERSAMPLE / GRID
    big = Image.new("RGBA", (size * SUPERSAMPLE,) * 2, (0, 0, 0, 0))
    draw = ImageDraw.Draw(big)
    for kind, box, radius, fill, stroke, width in SHAPES:
        # PIL's boxes include their last pixel.
        xy = [round(v * scale) for v in box]
        xy[2] -= 1
        xy[3] -= 1
        w = round(width * scale)
        if kind == "rect":
            draw.rounded_rectangle(xy, radius=round(radius * scale), fill=fill, outline=stroke, width=w)
        else:
            draw.ellipse(xy, fill=fill, outline=stroke, width=w)
    return big.resize((size, size), Image.LANCZOS)


def main():
    with open(os.path.join(HERE, "tarnpixel.svg"), "w", encoding="utf-8") as f:
        f.write(svg())
    for size in SIZES:
        png(size).save(os.path.join(HERE, f"tarnpixel-{size}.png"), optimize=True)


if __name__ == "__main__":
    main()
