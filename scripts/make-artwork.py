#!/usr/bin/env python3
"""Draws the window's pictures from code, in the palette's colours, and writes them into
resources/images/: the logo tile (256 x 256 PNG), the word mark (SVG), the cassette shell
(658 x 443 PNG) and one tape reel (415 x 419 PNG).

Python's standard library only: each shape is a signed distance field, anti-aliased by its
distance to the edge, and the PNG encoder is a few lines over zlib. The output is the same
bytes on every run.

Usage: scripts/make-artwork.py [output folder, default resources/images]
"""

import math
import os
import struct
import sys
import zlib

# The palette the window draws with (src/ui/look/Palette.h), as 0xRRGGBB.
ACCENT = 0x9B5DE5
ACCENT_LIGHT = 0xB68BEC
PLUM_DEEP = 0x3A1D40
PLUM = 0x57385E
MAUVE = 0xA787AA
MAUVE_PALE = 0xCDAECB
PAPER = 0xFBFBFD
MIST = 0xEBEBEB
STONE = 0xBDB7B9
LOGO_TOP = 0xA383AC
LOGO_BOTTOM = 0x7C528E
INK = 0x574E4F
VIOLET = 0x512B69
VIOLET_LIGHT = 0x64387F
NIGHT = 0x1E1022
GREY_FAINT = 0xA39E9F


def rgb(colour):
    return ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0


def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# --- Shapes: signed distance, negative inside ------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2.0


def rounded_rect(x0, y0, w, h, radius):
    cx, cy, hx, hy = x0 + w / 2.0, y0 + h / 2.0, w / 2.0 - radius, h / 2.0 - radius

    def distance(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - radius

    return distance


def rotated(shape, cx, cy, angle):
    c, s = math.cos(angle), math.sin(angle)

    def distance(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + dx * c + dy * s, cy - dx * s + dy * c)

    return distance


# --- Paints: colour (r, g, b) and opacity at a point ------------------------------------------

def solid(colour, alpha=1.0):
    value = rgb(colour)
    return lambda x, y: (value, alpha)


def vertical(top_colour, bottom_colour, y0, y1, alpha=1.0):
    top, bottom = rgb(top_colour), rgb(bottom_colour)
    return lambda x, y: (mix(top, bottom, (y - y0) / (y1 - y0)), alpha)


def diagonal(start_colour, end_colour, size):
    start, end = rgb(start_colour), rgb(end_colour)
    return lambda x, y: (mix(start, end, (x + y) / (2.0 * size)), 1.0)


class Canvas:
    """Premultiplied RGBA floats; layers composite over what is there, or erase it."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def _cover(self, shape, x, y):
        # One pixel of anti-aliasing across the edge, sampled at the pixel's centre.
        return min(1.0, max(0.0, 0.5 - shape(x + 0.5, y + 0.5)))

    def fill(self, shape, paint, bounds=None):
        x0, y0, x1, y1 = bounds or (0, 0, self.width, self.height)
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                cover = self._cover(shape, x, y)
                if cover <= 0.0:
                    continue
                colour, alpha = paint(x + 0.5, y + 0.5)
                a = cover * alpha
                pixel = self.pixels[row + x]
                for i in range(3):
                    pixel[i] = colour[i] * a + pixel[i] * (1.0 - a)
                pixel[3] = a + pixel[3] * (1.0 - a)

    def erase(self, shape, bounds=None):
        x0, y0, x1, y1 = bounds or (0, 0, self.width, self.height)
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                keep = 1.0 - self._cover(shape, x, y)
                if keep < 1.0:
                    self.pixels[row + x] = [v * keep for v in self.pixels[row + x]]

    def png(self):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)  # filter: none
            for r, g, b, a in self.pixels[y * self.width:(y + 1) * self.width]:
                if a <= 0.0:
                    raw += b"\x00\x00\x00\x00"
                    continue
                raw += bytes(min(255, int(round(v / a * 255.0))) for v in (r, g, b))
                raw.append(min(255, int(round(a * 255.0))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def box(cx, cy, r):
    """Pixel bounds around a shape of reach r, so a fill visits only the pixels it may touch."""
    return int(cx - r - 2), int(cy - r - 2), int(cx + r + 3), int(cy + r + 3)


def draw_reel_mark(canvas, cx, cy, r):
    """The two-reel mark shared by the logo: a pale flange, a dark tape pack and a hub."""
    canvas.fill(circle(cx, cy, r), solid(PAPER, 0.94), box(cx, cy, r))
    canvas.fill(circle(cx, cy, r * 0.72), solid(PLUM_DEEP, 0.9), box(cx, cy, r))
    canvas.fill(ring(cx, cy, r * 0.56, r * 0.05), solid(MAUVE, 0.8), box(cx, cy, r))
    canvas.fill(circle(cx, cy, r * 0.34), solid(MAUVE_PALE), box(cx, cy, r))
    for k in range(3):
        spoke = rotated(rounded_rect(cx - r * 0.05, cy - r * 0.3, r * 0.1, r * 0.6, r * 0.05), cx, cy, k * math.pi / 3.0)
        canvas.fill(spoke, solid(VIOLET), box(cx, cy, r * 0.4))
    canvas.fill(circle(cx, cy, r * 0.1), solid(PAPER), box(cx, cy, r * 0.2))


def make_logo():
    size = 256
    canvas = Canvas(size, size)
    canvas.fill(rounded_rect(0, 0, size, size, 1), diagonal(ACCENT, VIOLET, size))
    # A soft light from the top, as if the tile were glazed.
    canvas.fill(circle(size * 0.5, -size * 0.9, size * 1.25), solid(0xFFFFFF, 0.10))
    # The tape running between the reels, under them.
    canvas.fill(rounded_rect(78, 164, 100, 6, 3), solid(PLUM_DEEP, 0.85))
    canvas.fill(rounded_rect(44, 192, 168, 18, 9), solid(PAPER, 0.22))
    draw_reel_mark(canvas, 82, 120, 46)
    draw_reel_mark(canvas, 174, 120, 46)
    return canvas


# Where the face puts the reels on the shell, as shares of the shell's size, and how far the
# face's clip shows of a reel picture (its radius in picture pixels at the face's scale).
REEL_CENTRES_X = (0.2973, 0.7003)
REEL_CENTRE_Y = 0.4545
REEL_VISIBLE_RADIUS = 155.6


def make_shell():
    width, height = 658, 443
    corner = 25  # the face's 10 units at 264 / 658 units a pixel: the shadow's corner
    canvas = Canvas(width, height)
    outer = rounded_rect(0, 0, width, height, corner)
    canvas.fill(outer, vertical(PAPER, STONE, 0, height))
    # Outline: a thin darker rim just inside the edge.
    canvas.fill(lambda x, y: max(abs(outer(x, y) + 1.0) - 1.0, outer(x, y)), solid(INK, 0.35))
    # The label band across the top, with a few ruled lines on its right.
    canvas.fill(rounded_rect(40, 22, width - 80, 48, 14), solid(MAUVE_PALE, 0.6), (36, 18, width - 36, 74))
    for k in range(3):
        canvas.fill(rounded_rect(392, 32 + 10 * k, 200 - 50 * k, 3, 1.5), solid(GREY_FAINT, 0.75), (380, 28, 600, 66))
    # The two reel openings.
    reel_y = height * REEL_CENTRE_Y
    for share in REEL_CENTRES_X:
        rx = width * share
        canvas.fill(circle(rx, reel_y, 124), solid(NIGHT, 0.88), box(rx, reel_y, 124))
        canvas.fill(ring(rx, reel_y, 124, 2), solid(INK, 0.45), box(rx, reel_y, 126))
    # The lower ramp with the head openings.
    canvas.fill(rounded_rect(150, 334, width - 300, 109 + corner, 16), vertical(STONE, MIST, 334, height, 0.95),
                (140, 326, width - 140, height))
    canvas.erase(lambda x, y: -outer(x, y), (0, 300, width, height))
    for hole_x in (214, 292, 366, 444):
        canvas.fill(rounded_rect(hole_x - 12, 378, 24, 24, 6), solid(INK, 0.55), box(hole_x, 390, 18))
    # Screws.
    for sx, sy in ((24, 24), (width - 24, 24), (24, height - 24), (width - 24, height - 24), (width / 2.0, 306)):
        canvas.fill(circle(sx, sy, 9), solid(GREY_FAINT), box(sx, sy, 9))
        canvas.fill(rounded_rect(sx - 6, sy - 1.2, 12, 2.4, 1.2), solid(INK, 0.8), box(sx, sy, 9))
    return canvas


def radial(inner_colour, outer_colour, cx, cy, r0, r1):
    inner, outer = rgb(inner_colour), rgb(outer_colour)
    return lambda x, y: (mix(inner, outer, (math.hypot(x - cx, y - cy) - r0) / (r1 - r0)), 1.0)


def grey(level):
    return (level << 16) | (level << 8) | level


def make_reel():
    """A reel whose coloured parts (the wound tape, one marked spoke) are in the accent's hue, so
    that the face can re-hue them to a tape's colour, and whose flange and hub are pure greys,
    which tinting leaves grey. The marked spoke shows which way the reel has turned."""
    width, height = 415, 419
    cx, cy = width / 2.0, height / 2.0
    flange_radius = 150  # inside the part the face shows
    assert flange_radius + 2 < REEL_VISIBLE_RADIUS
    canvas = Canvas(width, height)
    everything = box(cx, cy, flange_radius)

    # The wound tape, darker towards the hub, with a few windings drawn in.
    canvas.fill(circle(cx, cy, flange_radius), radial(VIOLET, ACCENT, cx, cy, 40, flange_radius), everything)
    for radius in (64, 84, 104, 124):
        canvas.fill(ring(cx, cy, radius, 1.5), solid(PLUM, 0.7), everything)

    # The flange: a grey disc with three windows onto the tape.
    windows = []
    for k in range(3):
        angle = math.pi / 2.0 + k * 2.0 * math.pi / 3.0  # one window straight down
        windows.append(circle(cx + 88 * math.cos(angle), cy + 88 * math.sin(angle), 42))
    disc = circle(cx, cy, flange_radius)
    flange = lambda x, y: max(disc(x, y), *(-window(x, y) for window in windows))
    canvas.fill(flange, vertical(grey(0xE6), grey(0xC4), cy - flange_radius, cy + flange_radius), everything)
    for window in windows:
        canvas.fill(lambda x, y, w=window: abs(w(x, y)) - 1.0, solid(grey(0x8C), 0.8), everything)
    canvas.fill(ring(cx, cy, flange_radius - 1, 2), solid(grey(0x80)), everything)

    # The marked spoke: the one straight up, between the two upper windows.
    canvas.fill(rounded_rect(cx - 6, cy - 140, 12, 80, 6), solid(ACCENT), box(cx, cy - 100, 46))

    # The hub with its three teeth around the spindle hole.
    canvas.fill(circle(cx, cy, 42), solid(grey(0xB4)), box(cx, cy, 42))
    canvas.fill(ring(cx, cy, 41, 2), solid(grey(0x6E)), box(cx, cy, 44))
    canvas.erase(circle(cx, cy, 18), box(cx, cy, 18))
    for k in range(3):
        tooth = rotated(rounded_rect(cx - 4, cy - 24, 8, 10, 2.5), cx, cy, k * 2.0 * math.pi / 3.0)
        canvas.fill(tooth, solid(grey(0xB4)), box(cx, cy, 26))
    return canvas


WORD_MARK = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 310 100" width="310" height="100">
  <g fill="none" stroke="#{ink:06x}" stroke-linecap="round" stroke-linejoin="round">
    <circle cx="30" cy="48" r="19" stroke-width="6"/>
    <circle cx="76" cy="48" r="19" stroke-width="6"/>
    <path d="M30 70 H76" stroke-width="4"/>
    <path d="M112 36 H146 L112 74 H146" stroke-width="9"/>
    <path d="M160 55 A18 19 0 1 0 196 55 A18 19 0 1 0 160 55 M196 36 V74" stroke-width="9"/>
    <path d="M216 74 V36 M216 54 Q216 36 238 36" stroke-width="9"/>
    <path d="M256 74 V36 M256 54 Q256 36 274 36 Q292 36 292 54 V74" stroke-width="9"/>
  </g>
  <g fill="#{ink:06x}">
    <circle cx="30" cy="48" r="5"/>
    <circle cx="76" cy="48" r="5"/>
  </g>
</svg>
"""


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "images")
    os.makedirs(out, exist_ok=True)
    for name, make in (("zarnlogo.png", make_logo), ("tapeshell.png", make_shell), ("tapereel.png", make_reel)):
        with open(os.path.join(out, name), "wb") as file:
            file.write(make().png())
    with open(os.path.join(out, "zarnlockupblack.svg"), "w") as file:
        file.write(WORD_MARK.format(ink=NIGHT))
    print("make-artwork: wrote zarnlogo.png, tapeshell.png, tapereel.png and zarnlockupblack.svg to " + out)


if __name__ == "__main__":
    main()
