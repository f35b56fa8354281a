#!/usr/bin/env python3
"""Writes the seed corpus of every harness into corpus/<harness>/seed-*.

Run again after changing a seed; files the fuzzer saved (crash-*) are kept.
The timed byte stream of modem_commands and host_call is described in
fuzz_support.h: bytes as they are, 0xFF 0xFF for 0xFF, 0xFF 0x00 for the
port closed and opened again, 0xFF n for n*n*100 us of silence."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def wait(seconds):
    n = min(254, max(1, math.ceil(math.sqrt(seconds * 1e6 / 100))))
    return bytes([0xFF, n])


def esc(data):
    return data.replace(b"\xff", b"\xff\xff")


def frame(number, data):
    data = data.ljust(128, b"\0")
    n = number & 0xFF
    return b"\x01" + bytes([n, 255 - n]) + data + bytes([sum(data) & 0xFF])


def send_file(name, data, eot=True):
    out = name.ljust(12, b"\0")[:12] + wait(2.3)
    for i in range(0, len(data), 128):
        out += esc(frame(i // 128 + 1, data[i:i + 128])) + wait(0.02)
    if eot:
        out += b"\x04" + wait(0.02)
    return out


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def modem_seeds():
    write("modem_commands", "setup", b"ATZ\rATE0V0X2\rATS2?\rATS2=36S2?\rATQ1\rATZ\r")
    write("modem_commands", "dial-data-escape",
          b"ATZ\rATE0V0X2\rATDT5551234\r" + wait(2.1) + b"data in the call" + wait(1.1) +
          b"+++" + wait(1.1) + b"ATO\r" + wait(0.1) + b"more" + wait(1.1) + b"AT+++\r" +
          wait(1.1) + b"ATH\r")
    write("modem_commands", "manual-dial", b"ATZ\rATX4V1\r" + wait(5.2) + b"typed" +
          bytes([0xFF, 0x00]) + b"ATS3?S5?\r")
    write("modem_commands", "edits-and-errors",
          b"noise\rat s2?\x08\x08=43\rATX9\rATS40?\rATW\rATDP*70,555#\rA")


def call(pictures, tail=b""):
    billing = bytes((i * 7) % 256 for i in range(503 + 23 * len(pictures)))
    tofc = b"GPC20c01.PIC31317".ljust(20) + b"Order".ljust(40) + b"\r\n"
    for name, _ in pictures:
        tofc += name.ljust(20) + b"Picture".ljust(40) + b"\r\n"
    s = (b"ATZ\rATV0E0X2\rATDT5551234\r" + wait(2.1) + wait(2.0) + b"SLCASTLOG" + wait(0.3) +
         send_file(b"BILLINGS.DAT", billing) + send_file(b"ordrtofc.new", tofc))
    for name, data in pictures:
        s += send_file(name, data)
    return s + tail


def host_seeds():
    done = b"DONEDONEDONE\0" + wait(1.0) + wait(1.1) + b"+++" + wait(1.1) + b"ATH\r"
    write("host_call", "order", b"\x00" + call([(b"ONE.PIC", b"picture one" * 20),
                                                 (b"TWO.PIC", b"\x01" * 129)], done))
    write("host_call", "hostile-names-1200", b"\x01" + call([(b"../../etc/pa", b"x" * 40),
                                                             (b".hidden", b"y"),
                                                             (b"ONE.PIC", b"z" * 10)], done))
    write("host_call", "dropped-mid-file", b"\x04" + call([(b"BIG.PIC", b"b" * 700)])[:-300] +
          bytes([0xFF, 0x00]))
    write("host_call", "wrong-logon", b"\x00ATDT1\r" + wait(2.1) + b"WRONGLOGON" + wait(0.5))
    write("host_call", "name-instead-of-block",
          b"\x00" + call([]) + b"GIVEUP.PIC\0\0" + wait(2.3) + b"NEXT.PIC\0\0\0\0" + wait(2.3) +
          esc(frame(1, b"n")) + esc(frame(1, b"n")) + esc(frame(3, b"bad")) + b"\x04" + done)


def tofc_record(name, description):
    return name.ljust(20)[:20] + description.ljust(40)[:40] + b"\r\n"


def tofc_seeds():
    header = tofc_record(b"GPC20c01.PIC31317", b"Created here")
    write("tofc_loader", "three", header + tofc_record(b"P1.PIC", b"First") +
          tofc_record(b"P2.PIC", b"Second") + tofc_record(b"P3.TGA", b"A targa picture"))
    write("tofc_loader", "header-only", header)
    write("tofc_loader", "odd-records", header + tofc_record(b"..\\P1.PIC", b"climbs") +
          tofc_record(b"MISSING.PIC", b"\x01\x02\xff control bytes") +
          tofc_record(b"P2.PIC" + b"\0" * 6, b"\0" * 40) + b"P3.TGA    part of a rec")
    write("tofc_loader", "not-a-tofc", b"XYZ" + b"\0" * 59)


def cust_record(**f):
    fields = [("bill_name", 31), ("bill_company", 31), ("bill_addr1", 31), ("bill_addr2", 31),
              ("bill_city", 21), ("bill_state", 3), ("bill_zip", 11), ("bill_phone", 15),
              ("card_number", 20), ("card_expiry", 6), ("po_number", 14), ("ship_name", 31),
              ("ship_addr1", 31), ("ship_addr2", 31), ("ship_city", 21), ("ship_state", 3),
              ("ship_zip", 11), ("dial_number", 31), ("tone_dial", 2), ("auto_dial", 2)]
    out = b""
    for name, n in fields:
        v = f.get(name, b"")
        out += v[:n] if len(v) >= n else v + b"\0" * (n - len(v))
    out += struct.pack("<hh", f.get("com_port", 1), f.get("baud_rate", 2400))
    assert len(out) == 381
    return out


def cust_seeds():
    good = cust_record(bill_name=b"Ada Customer", bill_company=b"Slides Inc", bill_city=b"Town",
                       bill_state=b"NY", bill_zip=b"10001", ship_name=b"Same As Above",
                       dial_number=b"5551234", tone_dial=b"Y", auto_dial=b"Y")
    write("cust_loader", "good", good)
    write("cust_loader", "manual-1200-port2",
          cust_record(bill_name=b"Bo", dial_number=b"1 (800) 555-0142", tone_dial=b"N",
                      auto_dial=b"N", com_port=2, baud_rate=1200))
    unterminated = {n: b"A" * 40 for n in ("bill_name", "bill_company", "bill_addr1", "bill_addr2",
                                           "bill_city", "bill_state", "bill_zip", "bill_phone",
                                           "card_number", "card_expiry", "po_number", "ship_name",
                                           "ship_addr1", "ship_addr2", "ship_city", "ship_state",
                                           "ship_zip", "dial_number", "tone_dial", "auto_dial")}
    write("cust_loader", "unterminated", cust_record(com_port=1, baud_rate=2400, **unterminated))
    write("cust_loader", "odd-port-speed", cust_record(dial_number=b"555", tone_dial=b"Y",
                                                       auto_dial=b"Y", com_port=-3,
                                                       baud_rate=-32768))
    write("cust_loader", "two-records", good + cust_record(bill_name=b"second"))
    write("cust_loader", "bad-length", good[:100])
    write("cust_loader", "empty", b"")


def scanned_seeds():
    write("scanned_names", "mixed", b"P1.PIC\nabc.pic\nABCDEFGH.PIC\nx.tga\nLONGNAME1.PIC\nA.B.PIC")
    write("scanned_names", "targa-only", b"ONLY.TGA\nb.tga\nhas space.tga")
    write("scanned_names", "case-twins", b"a.pic\nA.PIC\nA.pic\nname.jpeg\ntofc")


def key_chunk(data, delay_ms=0):
    return bytes([len(data), delay_ms]) + data


def key_seeds():
    write("key_decoder", "cursor-and-function", b"\x00" + key_chunk(b"\x1b[A\x1b[B\x1bOP\x1b[15~") +
          key_chunk(b"\x1b[1;5C\x1b[24;2~\x1b[Z\x1bOM"))
    write("key_decoder", "esc-alone-and-alt", b"\x00" + key_chunk(b"\x1b") + key_chunk(b"x", 100) +
          key_chunk(b"\x1b1\x1b!\x06" + b"2\x06\x06\x1b\x1b[A\x1b[[B", 1))
    write("key_decoder", "utf8-and-latin1", b"\x00" + key_chunk("é€ü".encode()) +
          key_chunk(b"\xc3") + key_chunk(b"\xa9", 10) + key_chunk(b"\xed\xa0\x80\xf4\x90"))
    write("key_decoder", "latin1", b"\x01" + key_chunk(b"\xe9\xa0\x7f\n\x1bOj"))


def vm_wait(ms):
    """Steps of time passing (the harness's 0x80-0xBF: n*n ms each)."""
    out = b""
    while ms > 0:
        n = min(63, max(1, int(ms ** 0.5)))
        out += bytes([0x80 | n])
        ms -= n * n
    return out


def vm_write(data):
    out = b""
    for i in range(0, len(data), 64):
        part = data[i:i + 64]
        out += bytes([len(part) - 1]) + part
    return out


def vm_bureau(data):
    out = b""
    for i in range(0, len(data), 64):
        part = data[i:i + 64]
        out += bytes([0x40 | (len(part) - 1)]) + part
    return out


def virtual_modem_seeds():
    logon = vm_wait(100) + vm_write(b"SLCASTLOG") + vm_bureau(b"CORVELLA-OK ")
    write("virtual_modem", "last-bytes-and-close", logon + vm_wait(50) + vm_write(b"DONEDONEDONE\0") +
          vm_bureau(b"100001 ") + b"\xc0" + vm_wait(1200))
    write("virtual_modem", "close-with-unread", logon + b"\xc1" + vm_bureau(b"x" * 200) + b"\xc0" +
          vm_wait(3000) + b"\xc1" + vm_wait(1200))
    write("virtual_modem", "escaped-then-close", logon + vm_wait(1200) + vm_write(b"+++") + vm_wait(1200) +
          vm_write(b"ATS2?\r") + b"\xc0" + vm_write(b"ATO\r") + vm_wait(1500))
    write("virtual_modem", "write-after-close", logon + b"\xc0" + vm_write(b"\x01" * 132) +
          vm_wait(5) + vm_write(b"more") + vm_wait(1200) + b"\xc3" + vm_wait(1200))
    write("virtual_modem", "redial", logon + b"\xc2" + b"\xc3" + vm_wait(100) + vm_bureau(b"hello") + b"\xc0")


def proxy_seeds():
    write("proxy_header", "v1-tcp4", b"PROXY TCP4 198.51.100.7 127.0.0.1 50000 2300\r\nSLCASTLOG")
    write("proxy_header", "v1-tcp6", b"PROXY TCP6 2001:db8::7 ::1 443 2300\r\n")
    write("proxy_header", "v1-unknown", b"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n")
    sig = b"\r\n\r\n\x00\r\nQUIT\n"
    write("proxy_header", "v2-tcp4", sig + b"\x21\x11\x00\x0c" + bytes([198, 51, 100, 7, 127, 0, 0, 1, 195, 80, 8, 252]))
    write("proxy_header", "v2-tcp6-tlv", sig + b"\x21\x21\x00\x29" + bytes(32) + b"\x01\xbb\x08\xfc" + b"\x04\x00\x02ab\x00")
    write("proxy_header", "v2-local", sig + b"\x20\x00\x00\x00")


if __name__ == "__main__":
    modem_seeds()
    host_seeds()
    tofc_seeds()
    cust_seeds()
    scanned_seeds()
    key_seeds()
    virtual_modem_seeds()
    proxy_seeds()
