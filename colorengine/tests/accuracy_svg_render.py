#!/usr/bin/python3
"""Renders the accuracy report's SVG with rsvg-convert at 800 px and looks at
the picture: the spectral locus, the three gamut triangles at their primaries,
the white points and both sets of bars are drawn where and in the colours the
report says.

usage: accuracy_svg_render.py PROBE OUTPUT_FOLDER
Exit 0 when the picture holds them, 1 when not, 77 when rsvg-convert is missing.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

started = time.monotonic()
renderer = shutil.which("rsvg-convert")
if renderer is None:
    print("skipped: rsvg-convert is not installed (Debian package librsvg2-bin)")
    sys.exit(77)
probe, folder = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)


def read_png(path):
    """Width, height and rows of RGBA pixels of an 8-bit RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def colour_near(rows, x, y, rgb, radius=6, tolerance=40):
    """Whether a pixel within `radius` of (x, y) has colour `rgb`."""
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            px, py = int(round(x)) + dx, int(round(y)) + dy
            if 0 <= py < len(rows) and 0 <= px < len(rows[0]) // 4:
                pixel = rows[py][px * 4:px * 4 + 3]
                if all(abs(a - b) <= tolerance for a, b in zip(pixel, rgb)):
                    return True
    return False


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


failures = []
scale = 800 / 900
# The xy diagram: 700 px per unit from (80, 70) at y = 0.9, as the SVG draws it.
def diagram(x, y):
    return (80 + x * 700) * scale, (70 + (0.9 - y) * 700) * scale


wide_panel = "285.15 300 326.7 145.98 68.7 0.0001 79.71 207.51 13.53 59.46 23.79 313.17"
for name, table in [("nvidia", "1024"), ("intel", "256")]:
    arguments = ["2", table, "65535"] + wide_panel.split()
    svg = subprocess.run([probe, "svg"] + arguments, capture_output=True, text=True,
                         check=True).stdout
    report = json.loads(subprocess.run([probe, "report"] + arguments, capture_output=True,
                                       text=True, check=True).stdout)
    svg_path, png_path = f"{folder}/report-{name}.svg", f"{folder}/report-{name}.png"
    open(svg_path, "w").write(svg)
    subprocess.run([renderer, "--width", "800", "--output", png_path, svg_path], check=True)
    width, height, rows = read_png(png_path)
    if width != 800 or abs(height - 1320 * scale) > 1:
        failures.append(f"{name}: picture of {width} x {height}")

    def expect(what, x, y, colour):
        if not colour_near(rows, x, y, hex_rgb(colour)):
            failures.append(f"{name}: no {what} ({colour}) near ({x:.0f}, {y:.0f})")

    # The spectral locus at 520 nm, its top.
    expect("spectral locus", *diagram(0.0743, 0.8338), "#7a5aa6")
    # Each triangle at its vertices (the target dashed, so its corners).
    for label, colour in [("target", "#202020"), ("native", "#6fa8e8"),
                          ("corrected", "#e0531f")]:
        for x, y in report["gamut"][label]:
            expect(f"{label} primary", *diagram(x, y), colour)
    white = report["whitePoint"]["after"]
    expect("corrected white point", *diagram(white["x"], white["y"]), "#e0531f")
    # Bars: grey before and orange after in the chart (y 820 to 1150).
    chart = rows[int(830 * scale):int(1150 * scale)]
    grey = sum(colour_near([r], x, 0, hex_rgb("#9aa5b1"), 0, 8) for r in chart[::4]
               for x in range(80, 860, 3))
    orange = sum(colour_near([r], x, 0, hex_rgb("#e0531f"), 0, 8) for r in chart[::4]
                 for x in range(80, 860, 3))
    if grey < 50:
        failures.append(f"{name}: hardly any before bars ({grey} pixels)")
    if name == "intel" and orange < 50:
        failures.append(f"{name}: hardly any after bars ({orange} pixels)")

for failure in failures:
    print("FAIL", failure)
print(f"{len(failures)} missing; {time.monotonic() - started:.1f} s; pictures in {folder}")
sys.exit(1 if failures else 0)
