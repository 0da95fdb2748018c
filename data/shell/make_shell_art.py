#!/usr/bin/env python3
"""Draws the shell's button shapes and icons (white on transparent, tinted at run time) into
sprites/. Run again after changing a shape; the PNGs are committed beside this script."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sprites")
SS = 3  # supersampling per axis


def write_png(path, w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw.extend(rgba[y * w * 4:(y + 1) * w * 4])

    def chunk(t, d):
        c = struct.pack(">I", len(d)) + t + d
        return c + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1e-9)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_poly(px, py, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def hit(shape, x, y):
    k = shape[0]
    if k == "circle":
        return math.hypot(x - shape[1], y - shape[2]) <= shape[3]
    if k == "ring":
        d = math.hypot(x - shape[1], y - shape[2])
        return abs(d - shape[3]) <= shape[4] / 2
    if k == "arc":  # centre, radius, width, from and to angle (degrees, counter-clockwise)
        d = math.hypot(x - shape[1], y - shape[2])
        a = math.degrees(math.atan2(-(y - shape[2]), x - shape[1])) % 360
        lo, hi = shape[5] % 360, shape[6] % 360
        inside = lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
        return inside and abs(d - shape[3]) <= shape[4] / 2
    if k == "rect":
        return shape[1] <= x <= shape[3] and shape[2] <= y <= shape[4]
    if k == "rrect":  # x0 y0 x1 y1 radius
        x0, y0, x1, y1, r = shape[1:]
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return math.hypot(x - cx, y - cy) <= r
    if k == "line":
        return seg_dist(x, y, *shape[1:5]) <= shape[5] / 2
    if k == "poly":
        return in_poly(x, y, shape[1])
    raise ValueError(k)


def draw(name, w, h, shapes, cuts=()):
    px = bytearray(w * h * 4)
    for j in range(h):
        for i in range(w):
            cover = 0
            for sj in range(SS):
                for si in range(SS):
                    x = (i + (si + 0.5) / SS) / w
                    y = (j + (sj + 0.5) / SS) / h
                    if any(hit(s, x, y) for s in shapes) and not any(hit(c, x, y) for c in cuts):
                        cover += 1
            o = (j * w + i) * 4
            px[o:o + 4] = bytes((255, 255, 255, round(255 * cover / (SS * SS))))
    write_png(os.path.join(OUT, name + ".png"), w, h, px)


def tinted_pill(name, rgb):
    w, h = 192, 96
    px = bytearray(w * h * 4)
    for j in range(h):
        for i in range(w):
            cover = 0
            for sj in range(SS):
                for si in range(SS):
                    x = (i + (si + 0.5) / SS) / w * 2
                    y = (j + (sj + 0.5) / SS) / h
                    if hit(("rrect", 0.02, 0.04, 1.98, 0.96, 0.46), x, y):
                        cover += 1
            o = (j * w + i) * 4
            px[o:o + 4] = bytes((*rgb, round(255 * cover / (SS * SS))))
    write_png(os.path.join(OUT, name + ".png"), w, h, px)


W = 0.1  # stroke width of line icons
ICONS = {
    "close": ([("line", 0.25, 0.25, 0.75, 0.75, W), ("line", 0.75, 0.25, 0.25, 0.75, W)], []),
    "arrow": ([("line", 0.6, 0.22, 0.32, 0.5, W), ("line", 0.32, 0.5, 0.6, 0.78, W)], []),
    "play": ([("poly", [(0.33, 0.22), (0.33, 0.78), (0.8, 0.5)])], []),
    "pause": ([("rect", 0.3, 0.22, 0.43, 0.78), ("rect", 0.57, 0.22, 0.7, 0.78)], []),
    "record": ([("circle", 0.5, 0.5, 0.28)], []),
    "stop": ([("rrect", 0.28, 0.28, 0.72, 0.72, 0.06)], []),
    "check": ([("line", 0.24, 0.52, 0.43, 0.72, W), ("line", 0.43, 0.72, 0.78, 0.3, W)], []),
    "star": ([("poly", [(0.5 + 0.34 * math.sin(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45),
                         0.53 - 0.34 * math.cos(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45))
                        for k in range(10)])], []),
    "star_outline": ([("poly", [(0.5 + 0.34 * math.sin(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45),
                                 0.53 - 0.34 * math.cos(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45))
                                for k in range(10)])],
                     [("poly", [(0.5 + 0.22 * math.sin(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45),
                                 0.55 - 0.22 * math.cos(math.radians(36 * k)) * (1 if k % 2 == 0 else 0.45))
                                for k in range(10)])]),
    "info": ([("circle", 0.5, 0.27, 0.07), ("rrect", 0.44, 0.4, 0.56, 0.78, 0.04)], []),
    "question": ([("arc", 0.5, 0.38, 0.16, W, -60, 200), ("line", 0.5, 0.54, 0.5, 0.62, W),
                  ("circle", 0.5, 0.76, 0.06)], []),
    "refresh": ([("arc", 0.5, 0.5, 0.26, W, 40, 330),
                 ("poly", [(0.62, 0.2), (0.84, 0.3), (0.64, 0.46)])], []),
    "undo": ([("arc", 0.5, 0.55, 0.22, W, -60, 150), ("poly", [(0.18, 0.4), (0.42, 0.36), (0.28, 0.6)])], []),
    "camera": ([("rrect", 0.16, 0.3, 0.84, 0.76, 0.06), ("rect", 0.36, 0.22, 0.6, 0.32)],
               [("circle", 0.5, 0.53, 0.13)]),
    "video": ([("rrect", 0.14, 0.3, 0.64, 0.7, 0.06), ("poly", [(0.66, 0.5), (0.86, 0.32), (0.86, 0.68)])], []),
    "mic": ([("rrect", 0.4, 0.16, 0.6, 0.6, 0.1), ("arc", 0.5, 0.48, 0.2, 0.07, 180, 360),
             ("line", 0.5, 0.68, 0.5, 0.82, 0.07)], []),
    "trash": ([("rect", 0.3, 0.34, 0.7, 0.8), ("rect", 0.22, 0.24, 0.78, 0.3), ("rect", 0.42, 0.18, 0.58, 0.24)],
              [("rect", 0.39, 0.42, 0.45, 0.72), ("rect", 0.55, 0.42, 0.61, 0.72)]),
    "eye": ([("poly", [(0.12, 0.5), (0.3, 0.32), (0.5, 0.27), (0.7, 0.32), (0.88, 0.5), (0.7, 0.68),
                       (0.5, 0.73), (0.3, 0.68)])], [("ring", 0.5, 0.5, 0.14, 0.06)]),
    "flash": ([("poly", [(0.56, 0.14), (0.28, 0.56), (0.48, 0.56), (0.42, 0.86), (0.72, 0.42), (0.52, 0.42)])], []),
    "text": ([("rect", 0.24, 0.22, 0.76, 0.34), ("rect", 0.44, 0.22, 0.56, 0.8)], []),
    "notext": ([("rect", 0.24, 0.22, 0.76, 0.34), ("rect", 0.44, 0.22, 0.56, 0.8),
                ("line", 0.2, 0.2, 0.8, 0.8, 0.07)], []),
    "save": ([("line", 0.5, 0.18, 0.5, 0.6, W), ("line", 0.32, 0.44, 0.5, 0.62, W), ("line", 0.68, 0.44, 0.5, 0.62, W),
              ("rect", 0.2, 0.74, 0.8, 0.82)], []),
    "share": ([("line", 0.5, 0.2, 0.5, 0.62, W), ("line", 0.32, 0.38, 0.5, 0.2, W), ("line", 0.68, 0.38, 0.5, 0.2, W),
               ("rect", 0.2, 0.74, 0.8, 0.82)], []),
}

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, (shapes, cuts) in ICONS.items():
        draw("icon_" + name, 96, 96, shapes, cuts)
    tinted_pill("button_social", (236, 104, 92))
    tinted_pill("button_emotional", (150, 110, 222))
    tinted_pill("button_cognitive", (44, 170, 180))
    tinted_pill("button_active", (255, 255, 255))
    draw("circle", 64, 64, [("circle", 0.5, 0.5, 0.48)])
    draw("missing_page", 128, 128, [("rrect", 0.1, 0.2, 0.9, 0.8, 0.08)], [("line", 0.3, 0.35, 0.7, 0.65, 0.08),
                                                                             ("line", 0.7, 0.35, 0.3, 0.65, 0.08)])
