#!/usr/bin/env python3
"""Renders Quillmoor's icon from its drawing, for the desktop and the window.

The drawing is icons/hicolor/scalable/apps/io.github.quillmoor.Quillmoor.svg.
This script (needs rsvg-convert, Debian's librsvg2-bin) writes beside it

    icons/hicolor/NxN/apps/io.github.quillmoor.Quillmoor.png   for each size
    bitmaps/icon.bmp   MAIN_ICON, 32 x 32, in the layout of make_bitmaps.py

Its output is committed, so neither building nor running the program needs
the SVG renderer; "make_icons.py --check" (a test) fails when the committed
files are not what the drawing gives. In the window icon a pixel is the drawing's colour where the
drawing covers at least half of it and pure red (transparent) elsewhere; a
drawn pure red becomes 255, 0, 1 (as in make_bitmaps.py) so that it stays opaque.
"""

import os
import struct
import subprocess
import sys
import zlib

import make_bitmaps

APP_ID = 'io.github.quillmoor.Quillmoor'
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
WINDOW_ICON_SIZE = 32


def render_png(svg, size):
    try:
        return subprocess.run(['rsvg-convert', '-w', str(size), '-h', str(size), svg],
                              check=True, stdout=subprocess.PIPE).stdout
    except FileNotFoundError:
        sys.exit('make_icons.py: rsvg-convert not found (install librsvg2-bin)')
    except subprocess.CalledProcessError as error:
        sys.exit(f'make_icons.py: rsvg-convert failed on {svg} ({error.returncode})')


def decode_rgba(png):
    """Rows of (r, g, b, a) from an 8-bit RGBA, non-interlaced PNG."""
    if png[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, idat, width, height = 8, b'', 0, 0
    while pos < len(png):
        length, kind = struct.unpack('>I4s', png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError('expected 8-bit RGBA without interlacing')
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return rows


def window_icon(rgba):
    key = make_bitmaps.RED_KEY
    pixels = []
    for row in rgba:
        out = []
        for r, g, b, a in row:
            if a < 128:
                out.append(key)
            else:
                out.append((255, 0, 1) if (r, g, b) == key else (r, g, b))
        pixels.append(out)
    return pixels


def outputs(here):
    """(path, bytes) of every file this script writes."""
    hicolor = os.path.join(here, 'icons', 'hicolor')
    svg = os.path.join(hicolor, 'scalable', 'apps', APP_ID + '.svg')
    for size in SIZES:
        yield (os.path.join(hicolor, f'{size}x{size}', 'apps', APP_ID + '.png'),
               render_png(svg, size))
    pixels = window_icon(decode_rgba(render_png(svg, WINDOW_ICON_SIZE)))
    yield (os.path.join(here, 'bitmaps', 'icon.bmp'),
           make_bitmaps.encode(WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, pixels))


def same_picture(path, made):
    with open(path, 'rb') as f:
        kept = f.read()
    if path.endswith('.png'):
        return decode_rgba(kept) == decode_rgba(made)
    return kept == made


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if argv[1:] == ['--check']:
        stale = [path for path, made in outputs(here)
                 if not os.path.exists(path) or not same_picture(path, made)]
        for path in stale:
            print(f'make_icons.py: {os.path.relpath(path, here)} is not what the drawing gives; '
                  'run resources/make_icons.py', file=sys.stderr)
        return 1 if stale else 0
    if argv[1:]:
        print(f'usage: {argv[0]} [--check] (unknown argument {argv[1]})', file=sys.stderr)
        return 2
    for path, made in outputs(here):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(made)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
