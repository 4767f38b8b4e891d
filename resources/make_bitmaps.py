#!/usr/bin/env python3
"""Draws the program's pictures and writes them in its bitmap resource layout.

Each file is a 40-byte BITMAPINFOHEADER followed by 24-bit blue, green, red
pixels, bottom row first, with no padding (every width here makes rows a
multiple of 4 bytes). Run from anywhere; it writes into bitmaps/ beside it:

    sun.bmp     101  128 x 128 sun face on pure red (the transparent key)
    bubble.bmp  112   16 x 16  air bubble on black (the transparent key)
    dial.bmp    121  128 x 128 light dial on pure red

The icon (bitmaps/icon.bmp, MAIN_ICON) is rendered from the program's SVG
drawing by make_icons.py, which writes it in this same layout.

Shapes are sampled 4 x 4 per pixel. Against the key colour the outline stays
hard (a pixel belongs to the picture when its centre does), so no blend of
the picture with the key shows as a fringe once the key is cut out; inside,
colours are averaged over the samples.
"""

import math
import os
import struct

RED_KEY = (255, 0, 0)
BLACK_KEY = (0, 0, 0)
SAMPLES = 4


def header(width, height):
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, width * height * 3,
                       2835, 2835, 0, 0)


def encode(width, height, pixels):
    """pixels[y][x] = (r, g, b), top row first."""
    out = bytearray(header(width, height))
    for y in range(height - 1, -1, -1):
        for x in range(width):
            r, g, b = pixels[y][x]
            out += bytes((b, g, r))
    return bytes(out)


def write(path, width, height, pixels, key):
    with open(path, 'wb') as f:
        f.write(encode(width, height, pixels))


def clamp(c):
    return max(0, min(255, int(round(c))))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def render(width, height, inside, colour, key):
    """inside(x, y) -> bool for the silhouette; colour(x, y) -> rgb inside it."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            if not inside(px + 0.5, py + 0.5):
                row.append(key)
                continue
            total = [0.0, 0.0, 0.0]
            count = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if inside(x, y):
                        c = colour(x, y)
                        total = [total[i] + c[i] for i in range(3)]
                        count += 1
            if count == 0:
                c = colour(px + 0.5, py + 0.5)
            else:
                c = [t / count for t in total]
            rgb = tuple(clamp(v) for v in c)
            if rgb == key:  # the key colour is reserved for transparency
                rgb = (rgb[0], rgb[1], 1) if key == RED_KEY else (1, 1, 1)
            row.append(rgb)
        rows.append(row)
    return rows


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def polar(x, y, cx, cy):
    dx, dy = x - cx, y - cy
    return math.hypot(dx, dy), math.atan2(dy, dx)


# ---------------------------------------------------------------- sun (101)

def sun():
    cx = cy = 63.5
    disc = 37.0
    rays = 12

    def ray_reach(angle):
        # Spikes between r = disc and r = 60: the spike narrows to its tip.
        phase = (angle * rays / (2 * math.pi)) % 1.0
        d = abs(phase - 0.5) * 2  # 0 at the spike's axis, 1 between spikes
        return disc + 2 + (1 - d) ** 1.6 * 21 if d < 0.85 else 0

    def inside(x, y):
        r, a = polar(x, y, cx, cy)
        return r <= disc or r <= ray_reach(a)

    def colour(x, y):
        r, a = polar(x, y, cx, cy)
        if r > disc:
            t = min(1.0, (r - disc) / 21)
            return mix((255, 196, 40), (236, 120, 16), t)
        # The disc: a warm radial gradient lit from the upper left.
        lx, ly = x - (cx - 12), y - (cy - 14)
        t = min(1.0, math.hypot(lx, ly) / (disc * 1.6))
        c = mix((255, 246, 170), (246, 168, 28), t)
        if r > disc - 2.2:
            c = mix(c, (214, 112, 12), 0.7)
        # Cheeks.
        for ex in (cx - 21, cx + 21):
            d = math.hypot(x - ex, y - (cy + 10))
            if d < 7:
                c = mix(c, (250, 128, 84), 0.55 * (1 - d / 7))
        # Eyes with a glint.
        for ex in (cx - 12, cx + 12):
            if in_ellipse(x, y, ex, cy - 8, 4.2, 6.5):
                c = (70, 38, 12)
                if in_ellipse(x, y, ex + 1.4, cy - 10.5, 1.4, 1.8):
                    c = (255, 250, 235)
        # Brows.
        for ex, tilt in ((cx - 12, -1), (cx + 12, 1)):
            bx = x - ex
            by = y - (cy - 19 + tilt * bx * 0.12)
            if abs(bx) < 5.5 and abs(by + 0.02 * bx * bx) < 1.1:
                c = (150, 78, 16)
        # Smile: a band of a circle below the eyes.
        sr, sa = polar(x, y, cx, cy - 4)
        if 17.5 <= sr <= 20.5 and math.radians(30) <= sa <= math.radians(150):
            c = (120, 52, 10)
        return c

    return render(128, 128, inside, colour, RED_KEY)


# ---------------------------------------------------------------- bubble (112)

def bubble():
    cx = cy = 7.5
    radius = 7.2

    def inside(x, y):
        return math.hypot(x - cx, y - cy) <= radius

    def colour(x, y):
        r = math.hypot(x - cx, y - cy)
        # A dim, bluish inside brightening to a pale rim.
        t = max(0.0, (r - 3.0) / (radius - 3.0))
        c = mix((24, 52, 84), (150, 210, 245), t ** 1.8)
        if r > radius - 1.2:
            c = (200, 236, 255)
        # Highlight at the upper left, a small reflection at the lower right.
        h = math.hypot(x - (cx - 2.4), y - (cy - 2.6))
        if h < 2.0:
            c = mix(c, (255, 255, 255), 1 - h / 2.0 * 0.6)
        g = math.hypot(x - (cx + 2.8), y - (cy + 3.0))
        if g < 1.1:
            c = mix(c, (190, 230, 255), 0.7)
        return c

    return render(16, 16, inside, colour, BLACK_KEY)


# ---------------------------------------------------------------- dial (121)

def dial():
    # The sun moves on a circle of radius 57 around this point of the picture
    # (the dialog draws the dial at (84, 117) and centres the sun path at
    # (140, 182)). The track sits just inside that path.
    cx, cy = 56.0, 65.0
    track = 53.0
    ink = (36, 40, 52)
    arrow = (24, 72, 170)

    def on_arrow(x, y, start, end, clockwise):
        # An arc from `start` to `end` degrees (screen angles, y down) at radius
        # 36 with a head at the end it turns towards.
        r, a = polar(x, y, cx, cy)
        deg = math.degrees(a) % 360
        lo, hi = start, end
        if lo <= deg <= hi and abs(r - 36) <= 1.6:
            return True
        tip = end if clockwise else start
        back = -1 if clockwise else 1
        ta = math.radians(tip + back * 1)
        tx, ty = cx + 36 * math.cos(ta), cy + 36 * math.sin(ta)
        # The head: a triangle pointing along the tangent.
        direction = 1 if clockwise else -1
        t_ang = math.radians(tip) + direction * math.pi / 2
        ux, uy = math.cos(t_ang), math.sin(t_ang)  # along the arrow
        vx, vy = -uy, ux                           # across it
        px, py = x - tx, y - ty
        along = px * ux + py * uy
        across = px * vx + py * vy
        return -1.0 <= along <= 7.0 and abs(across) <= (7.0 - along) * 0.75

    def inside(x, y):
        r, a = polar(x, y, cx, cy)
        if abs(r - track) <= 1.3 or r <= 4.2:
            return True
        # Ticks every 30 degrees on the track.
        deg = math.degrees(a) % 360
        near = min(deg % 30, 30 - deg % 30)
        if near * math.pi / 180 * r <= 1.0 and track - 5 <= r <= track:
            return True
        return on_arrow(x, y, 300, 350, True) or on_arrow(x, y, 120, 170, True)

    def colour(x, y):
        r, _ = polar(x, y, cx, cy)
        if abs(r - 36) <= 9 and r > 6:
            return arrow
        return ink

    return render(128, 128, inside, colour, RED_KEY)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'bitmaps')
    os.makedirs(here, exist_ok=True)
    write(os.path.join(here, 'sun.bmp'), 128, 128, sun(), RED_KEY)
    write(os.path.join(here, 'bubble.bmp'), 16, 16, bubble(), BLACK_KEY)
    write(os.path.join(here, 'dial.bmp'), 128, 128, dial(), RED_KEY)


if __name__ == '__main__':
    main()
