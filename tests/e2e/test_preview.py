"""F2 with the terminal as the board, in a real 80x25 terminal read through
pyte: the picture in the frame as block glyphs in its colours, or as one
sixel sequence; any key brings the list back cell for cell; a PIC picture
gets the status message and nothing else."""
import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The picture: four flat quadrants, 160x120, stored bottom row first.
QUADRANTS = {"top left": (220, 30, 30), "top right": (30, 200, 60),
             "bottom left": (40, 60, 230), "bottom right": (240, 220, 40)}
NOT_AVAILABLE = " Preview not available for this picture"
BLOCKS = {" "} | {chr(c) for c in range(0x2580, 0x25A0)}


def quadrant_tga(w=160, h=120):
    rows = []
    for y in range(h):
        row = b""
        for x in range(w):
            name = ("top " if y < h // 2 else "bottom ") + ("left" if x < w // 2 else "right")
            r, g, b = QUADRANTS[name]
            row += bytes([b, g, r])
        rows.append(row)
    header = bytes([0, 0, 2]) + b"\0" * 5 + struct.pack("<HHHHBB", 0, 0, w, h, 24, 0)
    return header + b"".join(reversed(rows))


def snapshot(term):
    return [[term.cell(x, y) for x in range(80)] for y in range(25)]


def in_frame(x, y):
    return 2 <= x <= 76 and 2 <= y <= 19


class PreviewTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.pics = os.path.join(self.work, "pics")
        os.mkdir(self.pics)
        with open(os.path.join(self.pics, "QUAD.TGA"), "wb") as f:
            f.write(quadrant_tga())
        with open(os.path.join(self.pics, "SLIDE.PIC"), "wb") as f:
            f.write(b"PIC\x1a" + bytes(range(256)) * 8)
        with open(os.path.join(self.pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"QUAD.TGA", b"Four quadrants"), (b"SLIDE.PIC", b"A slide")]))

    def start(self, *args, **kw):
        term = harness.Terminal([self.bin] + list(args) + [self.pics + "/"], cwd=self.work, **kw)
        self.addCleanup(term.close)
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        return term

    def preview(self, term):
        term.key("F2")
        term.wait_for_text("Previewing Image", 2, 20)
        term.wait_quiet()

    def assert_same_outside_frame(self, term, before, notice=True):
        for y in range(25):
            for x in range(80):
                if in_frame(x, y) or (notice and y == 20 and 2 <= x <= 28):
                    continue
                self.assertEqual(term.cell(x, y), before[y][x], "(%d, %d)\n%s" % (x, y, term.dump()))

    def assert_list_back(self, term, before):
        """After the key: every cell as before F2, but for the notice's place on
        row 20, which is blanked (columns 1 to 29) as after a board's preview."""
        term.send("x")
        term.wait_quiet()
        for y in range(25):
            for x in range(80):
                if y == 20 and 1 <= x <= 29:
                    self.assertEqual(term.cell(x, y).data, " ")
                else:
                    self.assertEqual(term.cell(x, y), before[y][x], "(%d, %d)\n%s" % (x, y, term.dump()))

    def test_symbols_fill_the_frame_in_the_pictures_colours(self):
        term = self.start()
        before = snapshot(term)
        self.preview(term)
        self.assertEqual(term.cell(2, 20).fg, "brown")           # the notice in yellow
        # 4:3 on cells of unknown size (taken as 8x16): 48 columns from column 15.
        for name, (x, y) in {"top left": (24, 5), "top right": (53, 5),
                             "bottom left": (24, 16), "bottom right": (53, 16)}.items():
            c = term.cell(x, y)
            with self.subTest(quadrant=name, cell=(x, y)):
                self.assertIn(c.data, BLOCKS)
                shown = c.bg if (c.data == " ") != c.reverse else c.fg
                self.assertEqual(shown, "%02x%02x%02x" % QUADRANTS[name], term.dump())
        for x in (2, 14, 63, 76):                                 # beside the picture: blank
            self.assertEqual(term.cell(x, 10).data, " ")
        self.assert_same_outside_frame(term, before)
        self.assertEqual(term.strings, [])
        self.assert_list_back(term, before)

    def test_monochrome_mosaic_has_no_colours(self):
        term = self.start("--mono")
        self.preview(term)
        glyphs = {term.cell(x, y).data for x in range(15, 63) for y in range(2, 20)}
        self.assertTrue(glyphs <= BLOCKS and len(glyphs) > 1, glyphs)
        self.assertEqual(harness.colour_sgr(term.output), [])

    def test_sixel_is_one_sequence_inside_the_frame(self):
        term = self.start("--preview-mode", "sixel", pixels=(800, 500))    # cells of 10x20
        before = snapshot(term)
        mark = len(term.output)
        self.preview(term)
        self.assertEqual(len(term.strings), 1, term.strings)
        kind, seq, (x, y) = term.strings[0]
        self.assertEqual(kind, b"DCS")
        m = re.match(rb'\x1bP[0-9;]*q"1;1;([0-9]+);([0-9]+)', seq)
        self.assertTrue(m, seq[:40])
        self.assertTrue(seq.endswith(b"\x1b\\"))
        width, height = int(m.group(1)), int(m.group(2))
        self.assertTrue(in_frame(x, y) and in_frame(x + width // 10 - 1, y + (height + 19) // 20 - 1),
                        (x, y, width, height))
        # Nothing but the notice and blanks for the picture to lie on.
        self.assert_same_outside_frame(term, before)
        self.assertEqual({term.cell(x, y).data for x in range(2, 77) for y in range(2, 20)}, {" "})
        self.assertNotIn(b"\x1b]", bytes(term.output[mark:]))
        self.assert_list_back(term, before)

    def test_pic_gets_the_status_message_and_nothing_else(self):
        term = self.start()
        term.key("Down")
        term.wait_quiet()
        before = snapshot(term)
        term.key("F2")
        term.wait_for_text(NOT_AVAILABLE, 22, 21)
        self.assertEqual(term.cell(22, 21).bg, "red")
        for y in range(25):
            for x in range(80):
                if not (y == 21 and 22 <= x < 22 + len(NOT_AVAILABLE)):
                    self.assertEqual(term.cell(x, y), before[y][x], "(%d, %d)" % (x, y))
        term.wait_for(lambda: term.text(22, 21, len(NOT_AVAILABLE)) != NOT_AVAILABLE, 5, "the message to go")
        term.wait_quiet()
        self.assertEqual(snapshot(term), before, term.dump())
        self.assertEqual(term.strings, [])

    def test_a_stop_and_continue_bring_the_screen_and_the_picture_back(self):
        term = self.start(job_control=True)
        before = snapshot(term)
        self.preview(term)
        during = snapshot(term)
        term.send("\x1a")                     # Ctrl+Z
        term.wait_stopped(1)
        term.pump(0.2)
        term.screen.reset()                   # forget what was shown: it must come again
        mark = len(term.output)
        term.kill(signal.SIGCONT)
        term.wait_for_text("Previewing Image", 2, 20)
        term.wait_quiet()
        # Back on the alternate screen first (pyte has none), then everything drawn on it.
        out = bytes(term.output[mark:])
        self.assertLess(out.find(b"\x1b[?1049h"), out.find(b"slideCAST"))
        self.assertGreaterEqual(out.find(b"\x1b[?1049h"), 0)
        again = snapshot(term)
        for y in range(24):                    # row 24 is blank either way
            self.assertTrue(again[y] == during[y], "row %d\n%s" % (y, term.dump()))

    def test_preview_on_the_board_is_kept_when_asked_for(self):
        term = self.start("--preview", "board")            # and there is no board
        term.key("F2")
        term.wait_for_text("     Unable to Preview     ", 22, 21)
        self.assertEqual(term.strings, [])


if __name__ == "__main__":
    unittest.main()
