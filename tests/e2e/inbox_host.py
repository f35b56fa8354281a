"""slidecast-host's inbox for the tests: started on a spool with --web on a
free port of 127.0.0.1, the address read from what it says on standard
error; and small order folders and TGA pictures made by hand."""
import json
import os
import re
import struct
import subprocess
import time

import harness
import test_call as calls


class Inbox:
    def __init__(self, spool, *flags, log=None):
        self.log = open(log or os.path.join(os.path.dirname(spool), "inbox.log"), "w+b")
        self.proc = subprocess.Popen([calls.host_bin(), "--web", "0", "--spool", spool] + list(flags),
                                     stdout=subprocess.PIPE, stderr=self.log)
        self.port = None
        end = time.monotonic() + 10
        while self.port is None:
            self.log.seek(0)
            m = re.search(rb"inbox at http://127\.0\.0\.1:(\d+)/", self.log.read())
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None or time.monotonic() > end:
                raise AssertionError("the inbox did not start: %r" % self.messages())
            else:
                time.sleep(0.05)
        self.url = "http://127.0.0.1:%d" % self.port

    def messages(self):
        if self.log.closed:
            return self.said
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        """Ends it with SIGTERM (again: nothing more); its exit status."""
        if self.log.closed:
            return self.proc.returncode
        harness.stop(self.proc, 15)
        self.said = self.messages()
        self.log.close()
        return self.proc.returncode


# The colours of the four quadrants, top left, top right, bottom left, bottom right.
QUADRANTS = [(220, 30, 40), (30, 160, 60), (40, 60, 200), (240, 210, 20)]


def quadrant_tga(width, height):
    """A run-length TGA (type 10, 24 bits, top row first) of four flat quadrants."""
    out = bytearray(struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, height, 24, 0x20))
    for y in range(height):
        x = 0
        while x < width:
            colour = QUADRANTS[(2 if y >= height // 2 else 0) + (1 if x >= width // 2 else 0)]
            end = width // 2 if x < width // 2 else width
            n = min(128, end - x)
            r, g, b = colour
            out += bytes([0x80 | (n - 1), b, g, r])
            x += n
    return bytes(out)


def order_folder(spool, name, number, customer="Ann Lee", status="complete", files=None, comments=("", "")):
    """An order folder as the host leaves it: order.json and the files."""
    folder = os.path.join(spool, name)
    os.makedirs(folder)
    files = files or {}
    for n, data in files.items():
        with open(os.path.join(folder, n), "wb") as f:
            f.write(data)
    order = {"order_number": number, "status": status, "received": "2026-12-22T09:20:01Z", "caller": "pseudo-terminal",
             "customer": {"bill_name": customer, "bill_company": ""},
             "lines": [{"image_no": i + 1, "file": n, "slide": 1, "color_print": 0, "bw_print": 0, "overhead": 0}
                       for i, n in enumerate(files)],
             "comments": list(comments),
             "files": [{"name": n, "stored_as": n, "bytes": len(d), "sha256": None} for n, d in files.items()],
             "notes": []}
    if status != "complete":
        order["reason"] = "the caller ended the call"
    with open(os.path.join(folder, "order.json"), "w") as f:
        json.dump(order, f)
    return folder
