#!/usr/bin/env python3
"""Writes the demo picture folders under samples/ (deterministic bytes)."""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(os.path.dirname(here), "samples")

pictures = [
    ("TITLE.PIC", "Title slide - Annual Review 2026"),
    ("AGENDA.PIC", "Agenda"),
    ("SALES1.PIC", "Sales by region, first half"),
    ("SALES2.PIC", "Sales by region, second half"),
    ("GROWTH.PIC", "Five year growth chart"),
    ("MARKET.PIC", "Market share pie chart"),
    ("PRODUCT.PIC", "New product line overview"),
    ("TEAM.PIC", "Our team"),
    ("COSTS.PIC", "Cost breakdown 2026"),
    ("ROADMAP.PIC", "Roadmap for 2027"),
    ("QUOTES.PIC", "Customer quotes"),
    ("THANKS.PIC", "Thank you and questions"),
]


def picture_bytes(seed, size):
    rnd = random.Random(seed)
    return b"PIC\x1a" + bytes(rnd.randrange(256) for _ in range(size - 4))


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


def main():
    pics = os.path.join(root, "pictures")
    os.makedirs(pics, exist_ok=True)
    tofc = [b"GPC20c01.PIC31317".ljust(20) + b"Demo presentation".ljust(40) + b"\r\n"]
    for i, (name, desc) in enumerate(pictures):
        size = 1024 + (i * 1637) % 6000
        with open(os.path.join(pics, name), "wb") as f:
            f.write(picture_bytes(i, size))
        tofc.append(record(name, desc))
    with open(os.path.join(pics, "tofc"), "wb") as f:
        f.write(b"".join(tofc))

    with open(os.path.join(root, "cust.dat"), "wb") as f:
        f.write(customer_record())

    scan = os.path.join(root, "scanned")
    os.makedirs(scan, exist_ok=True)
    for i, name in enumerate(["AB.TGA", "CHART.PIC", "LOGO.TGA", "ABCDEFGH.TGA", "MAP.PIC"]):
        with open(os.path.join(scan, name), "wb") as f:
            f.write(picture_bytes(100 + i, 700 + 911 * i))


if __name__ == "__main__":
    main()
