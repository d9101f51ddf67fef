#!/usr/bin/python3
"""Holds the engine's colour science to independent implementations:
CIEDE2000 and XYZ to L*a*b* to python3-colormath, the correlated colour
temperature and Duv to Planck's law with colormath's CIE 1931 observer, gamut
coverage to python3-shapely's polygon intersection.

usage: color_science_reference.py PROBE SHARMA_PAIRS
Exit 0 when everything agrees, 1 when not, 77 when a reference is missing.
"""
import json
import random
import subprocess
import sys
import time

started = time.monotonic()
try:
    import numpy
    from colormath.color_conversions import convert_color
    from colormath.color_diff import delta_e_cie2000
    from colormath.color_objects import LabColor, XYZColor
    from colormath import spectral_constants
    from shapely.geometry import Polygon
except ImportError as missing:
    print(f"skipped: the reference implementations are not installed ({missing}); "
          "install python3-colormath and python3-shapely")
    sys.exit(77)

# colormath 3.0 calls numpy.asscalar, which numpy 1.23 removed.
if not hasattr(numpy, "asscalar"):
    numpy.asscalar = lambda a: a.item()

probe, sharma_file = sys.argv[1], sys.argv[2]
failures = []


def ask(lines):
    out = subprocess.run([probe, "batch"], input="\n".join(lines) + "\n", text=True,
                         capture_output=True, check=True).stdout
    return [[float(v) for v in line.split()] for line in out.splitlines()]


def check(what, ours, reference, tolerance):
    if abs(ours - reference) > tolerance:
        failures.append(f"{what}: ours {ours:.6f}, reference {reference:.6f}")


# CIEDE2000 on Sharma, Wu and Dalal's 34 pairs: the reference and the
# published value.
pairs = [[float(v) for v in line.split()] for line in open(sharma_file)
         if line.strip() and not line.startswith("#")]
assert len(pairs) == 34, len(pairs)
ours = ask([f"de2000 {' '.join(map(str, p[:6]))}" for p in pairs])
for p, (d,) in zip(pairs, ours):
    reference = delta_e_cie2000(LabColor(*p[:3]), LabColor(*p[3:6]))
    check(f"dE00 of Sharma pair {p[:6]}", d, reference, 1e-3)
    check(f"dE00 of Sharma pair {p[:6]} against the published value", d, p[6], 1e-4)

# XYZ to L*a*b*, relative to colormath's D65 and D50 whites, including
# colours near black where the CIE's linear segment applies.
rng = random.Random(28)
whites = {"d65": (0.95047, 1.0, 1.08883), "d50": (0.96422, 1.0, 0.82521)}
samples = [(name, [rng.uniform(0.0, 1.1) * w for w in white])
           for name, white in whites.items() for _ in range(40)]
samples += [(name, [0.004 * w for w in white]) for name, white in whites.items()]
ours = ask([f"lab {' '.join(map(str, xyz))} {' '.join(map(str, whites[name]))}"
            for name, xyz in samples])
for (name, xyz), lab in zip(samples, ours):
    reference = convert_color(XYZColor(*xyz, illuminant=name), LabColor, target_illuminant=name)
    for mine, theirs, axis in zip(lab, reference.get_value_tuple(), "Lab"):
        # colormath rounds the CIE's constants (0.008856 and 903.3 for
        # 216/24389 and 24389/27): they differ by a few 1e-5.
        check(f"{axis} of XYZ {xyz} ({name})", mine, theirs, 1e-4)

# CCT and Duv against the Planckian locus computed from Planck's law and
# colormath's CIE 1931 2-degree observer (340 to 830 nm in 10 nm steps).
# (colormath's own CCT estimate pairs McCamy's epicentre with Hernandez-Andres's
# coefficients and sums x + 2z; it gives 6345 K for D65, so it is no reference.)
wavelengths = numpy.arange(340, 831, 10) * 1e-9
observer = numpy.array([spectral_constants.STDOBSERV_X2, spectral_constants.STDOBSERV_Y2,
                        spectral_constants.STDOBSERV_Z2])


def planckian_uv(t):
    radiance = 1.0 / (wavelengths ** 5 * (numpy.exp(1.4387769e-2 / (wavelengths * t)) - 1.0))
    x, y, z = observer @ radiance
    return 4 * x / (x + 15 * y + 3 * z), 6 * y / (x + 15 * y + 3 * z)


def reference_temperature(x, y):
    d = -2 * x + 12 * y + 3
    u, v = 4 * x / d, 6 * y / d

    def distance(mired):
        pu, pv = planckian_uv(1e6 / mired)
        return (u - pu) ** 2 + (v - pv) ** 2

    low, high = 1e6 / 25000, 1e6 / 1000
    best = min(numpy.linspace(low, high, 2000), key=distance)
    a, b = best - (high - low) / 2000, best + (high - low) / 2000
    for _ in range(80):
        c, d = b - 0.618034 * (b - a), a + 0.618034 * (b - a)
        if distance(c) < distance(d):
            b = d
        else:
            a = c
    mired = (a + b) / 2
    pu, pv = planckian_uv(1e6 / mired)
    duv = numpy.hypot(u - pu, v - pv)
    return 1e6 / mired, duv if v >= pv else -duv


def daylight(t):
    x = (-4.6070e9 / t**3 + 2.9678e6 / t**2 + 0.09911e3 / t + 0.244063 if t <= 7000 else
         -2.0064e9 / t**3 + 1.9018e6 / t**2 + 0.24748e3 / t + 0.237040)
    return x, -3.0 * x * x + 2.870 * x - 0.275


whites_xy = [daylight(t) for t in range(4000, 25001, 500)]
whites_xy += [(0.3000, 0.3000), (0.2900, 0.3200), (0.4000, 0.3700), (0.3300, 0.3600)]
whites_xy += [(0.44757, 0.40745), (0.3127, 0.3290), (0.3457, 0.3585), (0.314, 0.351)]
ours = ask([f"cct {x} {y}" for x, y in whites_xy])
for (x, y), (cct, duv) in zip(whites_xy, ours):
    reference_cct, reference_duv = reference_temperature(x, y)
    # Compared in mired (1e6 / T), in which the locus is nearly uniform: the
    # reference's 10 nm sampling moves its locus by about 1e-4 in uv, some
    # 0.2 mired along it (6500 K: 9 K; 20000 K: 80 K).
    check(f"CCT of ({x:.4f}, {y:.4f}) in mired", 1e6 / cct, 1e6 / reference_cct, 0.3)
    check(f"Duv of ({x:.4f}, {y:.4f})", duv, reference_duv, 1e-4)
# Hand-checked: CIE illuminant A lies on the Planckian locus at 2856 K;
# D65 at 6504 K, 0.0032 above it.
check("CCT of illuminant A", ours[-4][0], 2856, 3)
check("Duv of illuminant A", ours[-4][1], 0.0, 3e-4)
check("CCT of D65", ours[-3][0], 6504, 5)
check("Duv of D65", ours[-3][1], 0.0032, 2e-4)

# Gamut coverage against shapely: random triangles over each other, the
# standard gamuts, a triangle inside another and disjoint ones.
def triangle():
    return [(rng.uniform(0.0, 0.75), rng.uniform(0.0, 0.85)) for _ in range(3)]


cases = [(triangle(), triangle()) for _ in range(60)]
srgb = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]
p3 = [(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)]
rec2020 = [(0.708, 0.292), (0.170, 0.797), (0.131, 0.046)]
cases += [(srgb, p3), (p3, srgb), (srgb, rec2020), (p3, rec2020), (srgb[::-1], p3),
          ([(0.1, 0.1), (0.2, 0.1), (0.1, 0.2)], [(0.5, 0.5), (0.7, 0.5), (0.5, 0.7)])]


def polygon_text(points):
    return f"{len(points)} " + " ".join(f"{x} {y}" for x, y in points)


ours = ask([f"coverage {polygon_text(g)} {polygon_text(t)}" for g, t in cases])
for (gamut, target), (share,) in zip(cases, ours):
    target_polygon = Polygon(target)
    if target_polygon.area < 1e-4:
        continue
    reference = Polygon(gamut).intersection(target_polygon).area / target_polygon.area
    check(f"coverage of {target} by {gamut}", share, reference, 0.001)

# The report's own patches: every dE00 it prints, recomputed by colormath from
# the L*a*b* values it prints, on an sRGB panel and on a wide-gamut one.
srgb_panel = "285.15 300 326.7 123.72 63.78 5.79 107.28 214.56 35.76 54.15 21.66 285.15"
wide_panel = "285.15 300 326.7 145.98 68.7 0.0001 79.71 207.51 13.53 59.46 23.79 313.17"
for mode, table, panel in [(2, 256, srgb_panel), (2, 1024, wide_panel), (1, 1024, wide_panel),
                           (8, 256, wide_panel), (32, 1024, srgb_panel)]:
    report = json.loads(subprocess.run([probe, "report", str(mode), str(table), "65535"] +
                                       panel.split(), capture_output=True, text=True,
                                       check=True).stdout)
    assert len(report["patches"]) == 24 + 11 + 12
    for patch in report["patches"]:
        target = LabColor(**{f"lab_{k.lower()}": v for k, v in patch["target"].items()})
        for side in ("before", "after"):
            shown = LabColor(**{f"lab_{k.lower()}": v for k, v in patch[side].items()})
            key = "deltaE2000Before" if side == "before" else "deltaE2000After"
            check(f"mode {mode} table {table} patch {patch['name']} {side}", patch[key],
                  delta_e_cie2000(target, shown), 1e-3)

for failure in failures:
    print("FAIL", failure)
print(f"{len(failures)} disagreements; {time.monotonic() - started:.1f} s")
sys.exit(1 if failures else 0)
