#!/usr/bin/env python3
"""Writes the demo picture folders under samples/ (deterministic bytes).

The PIC pictures are stand-ins (the presentation software's own format,
which nothing here draws); the TGA pictures are real slides: a title slide,
a bar chart and a gradient in samples/pictures/, and a chart, a logo and a
gradient in samples/scanned/, each in a different TGA variant.
"""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(os.path.dirname(here), "samples")

pictures = [
    ("TITLE.TGA", "Title slide - Annual Review 2026"),
    ("AGENDA.PIC", "Agenda"),
    ("SALES1.PIC", "Sales by region, first half"),
    ("SALES2.PIC", "Sales by region, second half"),
    ("GROWTH.TGA", "Five year growth chart"),
    ("MARKET.PIC", "Market share pie chart"),
    ("PRODUCT.PIC", "New product line overview"),
    ("TEAM.PIC", "Our team"),
    ("COSTS.PIC", "Cost breakdown 2026"),
    ("ROADMAP.PIC", "Roadmap for 2027"),
    ("QUOTES.PIC", "Customer quotes"),
    ("THANKS.TGA", "Thank you and questions"),
]


def picture_bytes(seed, size):
    rnd = random.Random(seed)
    return b"PIC\x1a" + bytes(rnd.randrange(256) for _ in range(size - 4))


# ---- Drawing: a picture is a list of rows of (r, g, b) ----

FONT = {  # 5x7 capitals, digits and a few signs, a row at a time
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".####", "#....", "#....", "#....", "#....", "#....", ".####"],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".####", "#....", "#....", "#..##", "#...#", "#...#", ".###."],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#...#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    "-": [".....", ".....", ".....", ".###.", ".....", ".....", "....."],
    " ": ["....."] * 7,
}


def canvas(w, h, colour):
    return [[colour] * w for _ in range(h)]


def rect(pic, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(pic), y1)):
        row = pic[y]
        for x in range(max(0, x0), min(len(row), x1)):
            row[x] = colour


def text(pic, x, y, s, colour, scale):
    for ch in s:
        for gy, line in enumerate(FONT[ch]):
            for gx in range(5):
                if line[gx] == "#":
                    rect(pic, x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, colour)
        x += 6 * scale


def text_width(s, scale):
    return len(s) * 6 * scale - scale


def centred(pic, y, s, colour, scale):
    text(pic, (len(pic[0]) - text_width(s, scale)) // 2, y, s, colour, scale)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def vertical_gradient(w, h, top, bottom):
    return [[mix(top, bottom, y / (h - 1))] * w for y in range(h)]


def title_slide(w, h):
    pic = vertical_gradient(w, h, (10, 30, 90), (20, 70, 150))
    rect(pic, 0, h * 2 // 3, w, h * 2 // 3 + 6, (240, 190, 40))
    centred(pic, h // 4, "ANNUAL REVIEW", (255, 255, 255), 3)
    centred(pic, h // 4 + 40, "2026", (240, 190, 40), 4)
    centred(pic, h * 2 // 3 + 24, "NORTHWIND PRESENTATIONS", (220, 230, 255), 2)
    return pic


def bar_chart(w, h, title):
    white, ink = (255, 255, 255), (40, 40, 60)
    pic = canvas(w, h, white)
    centred(pic, 10, title, ink, 2)
    left, base, top = w // 8, h - 30, 40
    rect(pic, left, top, left + 2, base, ink)
    rect(pic, left, base, w - w // 10, base + 2, ink)
    colours = [(70, 130, 200), (60, 170, 110), (240, 170, 40), (220, 90, 60), (150, 90, 190)]
    span = (w - w // 10 - left) // 5
    for i, c in enumerate(colours):
        height = (base - top - 10) * (i + 2) // 6
        x = left + 10 + i * span
        rect(pic, x, base - height, x + span - 20, base, c)
    return pic


def logo(w, h):
    pic = canvas(w, h, (250, 250, 250))
    cx, cy, r = w // 2, h // 2 - 10, min(w, h) // 3
    for y in range(h):
        for x in range(w):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                pic[y][x] = (30, 60, 140)
    centred(pic, cy - 10, "NW", (255, 255, 255), 3)
    centred(pic, h - 24, "NORTHWIND", (30, 60, 140), 2)
    return pic


def thanks_slide(w, h):
    pic = vertical_gradient(w, h, (250, 150, 60), (110, 40, 130))
    centred(pic, h // 3, "THANK YOU", (255, 255, 255), 4)
    centred(pic, h // 3 + 50, "QUESTIONS?", (255, 240, 220), 2)
    return pic


def grey(pic):
    return [[((r * 30 + g * 59 + b * 11) // 100,) * 3 for (r, g, b) in row] for row in pic]


# ---- TGA files ----

def packets(pixels, encode):
    """Run-length packets: runs of equal pixels and raw stretches, 128 at most."""
    out, i, n = bytearray(), 0, len(pixels)
    while i < n:
        run = 1
        while i + run < n and run < 128 and pixels[i + run] == pixels[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + encode(pixels[i])
            i += run
            continue
        k = 1
        while i + k < n and k < 128 and not (i + k + 1 < n and pixels[i + k] == pixels[i + k + 1]):
            k += 1
        out += bytes([k - 1]) + b"".join(encode(p) for p in pixels[i:i + k])
        i += k
    return bytes(out)


def tga(pic, kind, rle):
    """kind: 'rgb24', 'rgb16', 'mapped' (8-bit indices, 24-bit map) or 'grey'.
    Rows are stored bottom row first, as most TGA writers do."""
    h, w = len(pic), len(pic[0])
    pixels = [p for row in reversed(pic) for p in row]
    cmap = b""
    if kind == "mapped":
        palette = sorted(set(pixels))
        assert len(palette) <= 256
        index = {c: i for i, c in enumerate(palette)}
        encode = lambda c: bytes([index[c]])  # noqa: E731
        cmap = b"".join(bytes([b, g, r]) for (r, g, b) in palette)
        image_type, depth, cmap_spec = 1, 8, struct.pack("<HHB", 0, len(palette), 24)
    elif kind == "grey":
        encode = lambda c: bytes([c[0]])  # noqa: E731
        image_type, depth, cmap_spec = 3, 8, b"\0" * 5
    elif kind == "rgb16":
        encode = lambda c: struct.pack("<H", ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3))  # noqa: E731
        image_type, depth, cmap_spec = 2, 16, b"\0" * 5
    else:
        encode = lambda c: bytes([c[2], c[1], c[0]])  # noqa: E731
        image_type, depth, cmap_spec = 2, 24, b"\0" * 5
    header = bytes([0, 1 if cmap else 0, image_type + (8 if rle else 0)]) + cmap_spec + \
        struct.pack("<HHHHBB", 0, 0, w, h, depth, 0)
    data = packets(pixels, encode) if rle else b"".join(encode(p) for p in pixels)
    return header + cmap + data


def record(name, description):
    text = name.ljust(12)[:12] + " " * 8 + description.ljust(40)[:40]
    return text.encode("ascii") + b"\r\n"


# The demo customer: cust.dat's 381-byte record (zero-terminated texts,
# 16-bit little-endian numbers), set to 2400 baud for the demo's host.
CUSTOMER = [
    ("bill_name", 31, "Dana Whitfield"), ("bill_company", 31, "Northwind Presentations"),
    ("bill_addr1", 31, "12 Harbour Street"), ("bill_addr2", 31, ""),
    ("bill_city", 21, "Portland"), ("bill_state", 3, "OR"), ("bill_zip", 11, "97201"),
    ("bill_phone", 15, "503-555-0188"), ("card_number", 20, ""), ("card_expiry", 6, ""),
    ("po_number", 14, "PO-2026-118"), ("ship_name", 31, "Same As Above"),
    ("ship_addr1", 31, ""), ("ship_addr2", 31, ""), ("ship_city", 21, ""), ("ship_state", 3, ""),
    ("ship_zip", 11, ""), ("dial_number", 31, "18005550142"), ("tone_dial", 2, "Y"),
    ("auto_dial", 2, "Y"),
]


def customer_record():
    out = b""
    for _, size, text in CUSTOMER:
        out += text.encode("ascii").ljust(size, b"\0")
    out += struct.pack("<hh", 1, 2400)
    assert len(out) == 381
    return out


def fresh_folder(path):
    """The folder, emptied of the pictures an earlier run wrote."""
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        if name.upper().endswith((".PIC", ".TGA")) or name == "tofc":
            os.remove(os.path.join(path, name))


def main():
    # Small pictures: the demo sends them at 2400 bit/s (240 bytes a second).
    slides = {
        "TITLE.TGA": lambda: tga(title_slide(320, 240), "rgb24", True),
        "GROWTH.TGA": lambda: tga(bar_chart(320, 240, "FIVE YEAR GROWTH"), "mapped", True),
        "THANKS.TGA": lambda: tga(thanks_slide(320, 240), "rgb24", True),
    }
    pics = os.path.join(root, "pictures")
    fresh_folder(pics)
    tofc = [b"GPC20c01.PIC31317".ljust(20) + b"Demo presentation".ljust(40) + b"\r\n"]
    for i, (name, desc) in enumerate(pictures):
        size = 1024 + (i * 1637) % 6000
        data = slides[name]() if name in slides else picture_bytes(i, size)
        with open(os.path.join(pics, name), "wb") as f:
            f.write(data)
        tofc.append(record(name, desc))
    with open(os.path.join(pics, "tofc"), "wb") as f:
        f.write(b"".join(tofc))

    with open(os.path.join(root, "cust.dat"), "wb") as f:
        f.write(customer_record())

    scan = os.path.join(root, "scanned")
    fresh_folder(scan)
    scanned = {
        "AB.TGA": lambda: tga(bar_chart(160, 120, "SALES"), "mapped", False),
        "LOGO.TGA": lambda: tga(grey(logo(160, 120)), "grey", True),
        "ABCDEFGH.TGA": lambda: tga(vertical_gradient(160, 120, (20, 120, 90), (230, 230, 120)), "rgb16", True),
    }
    for i, name in enumerate(["AB.TGA", "CHART.PIC", "LOGO.TGA", "ABCDEFGH.TGA", "MAP.PIC"]):
        data = scanned[name]() if name in scanned else picture_bytes(100 + i, 700 + 911 * i)
        with open(os.path.join(scan, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
