"""A status text shown before longer work reaches the terminal before that
work begins, even when nothing waits in between: read back from the bytes
slidecast wrote, replayed through pyte one control sequence at a time, for
the floppy copy, the print and the start of a transmission."""
import os
import re
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def texts_shown(output, places):
    """For each (col, row, width) in places: every text that stood there, in
    the order it came, each change once. The screen is read before each
    escape sequence, so a text that stood for one update only is seen."""
    screen = harness._Screen(80, 25)
    stream = harness._Stream(screen)
    seen = {p: [] for p in places}
    for piece in re.split(rb"(?=\x1b)", bytes(output)):
        stream.feed(piece)
        for (col, row, width) in places:
            text = "".join(screen.buffer[row][c].data for c in range(col, col + width)).rstrip()
            if not seen[(col, row, width)] or seen[(col, row, width)][-1] != text:
                seen[(col, row, width)].append(text)
    return seen


def in_order(seen, wanted):
    """Did the texts of `wanted` come in that order (others between them)?"""
    it = iter(seen)
    return all(any(t == s for s in it) for t in wanted)


class StatusBeforeWorkTest(unittest.TestCase):
    STATUS = (20, 23, 40)      # status_line's field
    WORK_TITLE = (2, 2, 31)    # where a transmission names its first step

    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-status-")
        self.addCleanup(shutil.rmtree, self.work, True)
        pics = os.path.join(self.work, "pics")
        os.mkdir(pics)
        pictures = [(b"ONE.PIC", b"First picture"), (b"TWO.PIC", b"Second picture")]
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes(pictures))
        for (name, _), size in zip(pictures, (70000, 3000)):
            with open(os.path.join(pics, name.decode()), "wb") as f:
                f.write(b"\x5a" * size)
        self.disk = os.path.join(self.work, "disk")
        os.mkdir(self.disk)

    def test_floppy_print_and_transmission_show_their_status_first(self):
        t = harness.Terminal([self.bin, "--drive", "a=" + self.disk, "--printer",
                              os.path.join(self.work, "printout.txt"), "--com1",
                              os.path.join(self.work, "no-such-port"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        harness.order_to_output_menu(t, ["F1", "Down", "F1"], 2)

        t.type("c")
        t.wait_for_text("Enter Floppy Disk Drive", 6, 23)
        t.wait_quiet()
        t.type("a")
        t.key("Enter")
        t.wait_for_text("All existing files successfully copied", 20, 23, timeout=20)
        self.assertEqual(sorted(os.listdir(self.disk)), ["ONE.PIC", "TWO.PIC", "order.dat", "tofc"])
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
        t.wait_quiet()

        t.type("p")
        t.wait_for_text("Begin Printing", 2, 23)
        t.wait_quiet()
        t.type("y")
        t.wait_for_text("Create Floppy Disk", 11, 23, timeout=20)
        t.wait_quiet()
        self.assertTrue(os.path.exists(os.path.join(self.work, "printout.txt")))

        t.type("t")
        t.wait_for_text(" Can't Find Port", 22, 22, timeout=20)
        t.wait_quiet()

        seen = texts_shown(t.output, [self.STATUS, self.WORK_TITLE])
        status = seen[self.STATUS]
        self.assertTrue(in_order(status, [
            "Creating new TOFC file",
            "Creating Order Information file",
            "Copying   1-First picture",
            "Copying   2-Second picture",
            "All existing files successfully copied",
            "Printing Order",
            "Creating new TOFC file",
        ]), status)
        self.assertIn("Creating Order Information file", seen[self.WORK_TITLE])


if __name__ == "__main__":
    unittest.main()
