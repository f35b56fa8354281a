"""slidecast from start-up to quit in a real 80x25 terminal, read through pyte."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# How pyte reports the PC colours that matter here (bright ones come as bold).
YELLOW = ("brown", True)
WHITE = ("white", True)
GREY = ("white", False)

# The PC's pictures for the codes 1-31 and 127.
CONTROL_GLYPHS = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def cp437_glyphs(data):
    out = []
    for b in data:
        if 1 <= b <= 31:
            out.append(CONTROL_GLYPHS[b - 1])
        elif b == 127:
            out.append("⌂")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def today():
    t = time.localtime()
    return "%s %s %d, %d" % (time.strftime("%A", t), time.strftime("%B", t), t.tm_mday, t.tm_year)


def colour(term, x, y):
    c = term.cell(x, y)
    return (c.fg, c.bold)


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-e2e-")   # cust.dat goes here
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, picture_dir, **kw):
        term = harness.Terminal([self.bin, picture_dir], cwd=self.work, **kw)
        self.addCleanup(term.close)
        return term

    def to_list(self, term):
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()

    def quit(self, term):
        term.key("F10")
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Enter")                     # Yes is the default
        self.assertEqual(term.wait_exit(), 0, term.dump())

    def test_banner_list_select_and_quit(self):
        samples = os.path.join(harness.source_dir(), "samples", "pictures")
        term = self.start(samples + "/")
        term.wait_for_text("Press A Key to Continue", 52, 22)
        self.assertEqual(term.text(18, 4, 44), "For Instructions at DOS Prompt type VADEROZU")
        self.assertEqual(term.text(35, 8, 9), "slideCAST")
        self.assertEqual(term.text(11, 6, 1), "╔")
        self.assertEqual(colour(term, 35, 8), YELLOW)

        term.send("x")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        self.assertEqual(term.text(0, 0, 11), " slideCAST ")
        self.assertEqual(term.cell(0, 0).bg, "blue")
        self.assertEqual(term.text(50, 0, len(today())), today())
        self.assertEqual(term.text(0, 21, 20), "   0 Images Selected")
        self.assertEqual(term.text(1, 1, 2), "╔═")
        self.assertEqual(term.text(77, 20, 1), "╝")

        # The rows show what the tofc says, with the sizes of the files on disk.
        with open(os.path.join(samples, "tofc"), "rb") as f:
            tofc = f.read()
        on_disk = {n.upper(): os.path.getsize(os.path.join(samples, n)) for n in os.listdir(samples)}
        count = len(tofc) // 62 - 1
        for n in range(1, min(count, 18) + 1):
            rec = tofc[n * 62:(n + 1) * 62]
            name = rec[:12].decode("ascii").strip().upper()
            row = n + 1
            self.assertEqual(term.text(3, row, 3), "%3d" % n)
            self.assertEqual(term.text(7, row, 40), rec[20:60].decode("cp437"))
            self.assertEqual(term.text(49, row, 9), "%6.1f Kb" % (on_disk[name] / 1024.0), term.dump())
        self.assertEqual(term.cell(7, 2).bg, "blue")          # the current row
        self.assertEqual(term.cell(7, 3).bg, "black")
        self.assertEqual(term.text(1, 22, 2), "F1")
        self.assertEqual((term.cell(1, 22).bg, colour(term, 1, 22)), ("blue", WHITE))
        self.assertEqual((term.cell(3, 22).bg, colour(term, 3, 22)), ("blue", YELLOW))

        # F1 selects picture 1: its number turns white on blue, the count goes up.
        term.key("F1")
        term.wait_for_text("   1 Images Selected", 0, 21)
        self.assertEqual(term.cell(5, 2).bg, "blue")
        self.assertEqual(colour(term, 5, 2), WHITE)
        self.assertEqual(term.cell(5, 3).bg, "black")
        self.quit(term)
        self.assertEqual(os.path.getsize(os.path.join(self.work, "cust.dat")), 381)

    def test_settings_that_cannot_work_are_named_on_stderr(self):
        # A stand-in lpstat that knows no queue NOPE, as CUPS answers.
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "lpstat"), "w") as f:
            f.write("#!/bin/sh\necho 'lpstat: Invalid destination name in list \"NOPE\".' >&2\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "lpstat"), 0o755)
        samples = os.path.join(harness.source_dir(), "samples", "pictures")
        term = harness.Terminal([self.bin, "--printer", "lp:NOPE", "--board", os.path.join(self.work, "board"),
                                 samples + "/"], cwd=self.work,
                                env={"PATH": bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")})
        self.addCleanup(term.close)
        self.to_list(term)
        # Before the screen started, and the program went on.
        self.assertEqual(term.read_stderr().splitlines(), [
            'slidecast: --printer lp:NOPE: lpstat -a NOPE failed (exit status 1): '
            'lpstat: Invalid destination name in list "NOPE".',
            "slidecast: --board %s: no such device or FIFO" % os.path.join(self.work, "board")])
        term.key("F8")
        term.wait_for_text("Printer Error", 28, 21)
        term.key("F2")
        term.wait_for_text("Unable to Preview", 27, 21)
        self.quit(term)
        # After the screen ended, why the printout did not print.
        self.assertEqual(term.read_stderr().splitlines()[2:], [
            'slidecast: the picture list was not printed: the printer was not ready: lpstat -a NOPE failed '
            '(exit status 1): lpstat: Invalid destination name in list "NOPE".'])

    def test_no_pictures_then_esc_at_the_location_prompt(self):
        empty = os.path.join(self.work, "empty")
        os.mkdir(empty)
        term = self.start(empty + "/")
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("ERROR: UNABLE TO FIND TOFC, PIC OR TGA FILES", 22, 23)
        term.wait_for_text("Enter the files location (i.e. a:, \\vadazov)", 2, 22, timeout=10)
        term.wait_quiet()
        self.assertFalse(term.screen.cursor.hidden)
        term.key("Esc")
        self.assertEqual(term.wait_exit(), 0, term.dump())

    def test_alternatives_for_function_keys(self):
        samples = os.path.join(harness.source_dir(), "samples", "pictures")
        term = self.start(samples + "/")
        self.to_list(term)
        term.send("\x1b1")                    # Alt+1 for F1
        term.wait_for_text("   1 Images Selected", 0, 21)
        term.send("\x061")                    # Ctrl+F, 1 for F1
        term.wait_for_text("   2 Images Selected", 0, 21)
        term.send("\x1b!")                    # Alt+! for Alt+F1: select all
        term.wait_for_text("-Remove All", 7, 23)
        term.send("\x06!")                    # Ctrl+F, ! for Alt+F1: remove all
        term.wait_for_text("   0 Images Selected", 0, 21)
        term.send("\x1b0")                    # Alt+0 for F10
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Enter")
        self.assertEqual(term.wait_exit(), 0, term.dump())

    def test_description_bytes_show_as_glyphs_never_as_controls(self):
        pictures = os.path.join(self.work, "pics")
        os.mkdir(pictures)
        evil = b"\x1b]0;x\x07Retitled?"
        controls = bytes(range(1, 32)) + b"\x7f\x9b\xff"
        for name in (b"EVIL.PIC", b"CTRL.PIC"):
            with open(os.path.join(pictures, name.decode()), "wb") as f:
                f.write(b"\0" * 2048)
        with open(os.path.join(pictures, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"EVIL.PIC", evil), (b"CTRL.PIC", controls)]))

        term = self.start(pictures + "/")
        self.to_list(term)
        self.assertEqual(term.screen.title, "")
        self.assertEqual(term.text(7, 2, len(evil)), cp437_glyphs(evil), term.dump())
        self.assertEqual(term.text(7, 3, len(controls)), cp437_glyphs(controls), term.dump())
        self.assertEqual(term.text(49, 2, 9), "   2.0 Kb")
        # No byte of the file reached the terminal as a control: no OSC, no BEL.
        self.assertNotIn(b"\x1b]", term.output)
        self.assertNotIn(b"\x07", term.output)
        self.quit(term)

    def test_plain_locale_draws_with_the_terminal_line_set(self):
        pictures = os.path.join(self.work, "pics")
        os.mkdir(pictures)
        with open(os.path.join(pictures, "CAFE.PIC"), "wb") as f:
            f.write(b"\0" * 1024)
        with open(os.path.join(pictures, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"CAFE.PIC", b"Caf\x82 \xb0\xb1\xdb \x01")]))
        term = self.start(pictures + "/", utf8=False)
        self.to_list(term)
        self.assertEqual(term.text(1, 1, 3), "┌──")     # the double frame as single lines
        self.assertEqual(term.text(77, 20, 1), "┘")
        self.assertEqual(term.text(7, 2, 7), "Caf? ▒▒")  # no e-acute in ASCII; shades from the line set
        self.assertIn(term.text(14, 2, 1), "█#")           # a block, or ncurses' stand-in for it
        self.assertEqual(term.text(15, 2, 2), " ?")
        out = bytes(term.output)
        self.assertEqual([b for b in out if b >= 0x80], [])
        self.assertEqual(sorted(set(b for b in out if b < 0x20)), [8, 13, 27] if 8 in out else [13, 27])
        self.quit(term)

    def test_message_rings_the_bell_once(self):
        pictures = os.path.join(self.work, "pics")
        os.mkdir(pictures)
        with open(os.path.join(pictures, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"GONE.PIC", b"Not on disk")]))
        with open(os.path.join(pictures, "HERE.PIC"), "wb") as f:
            f.write(b"\0" * 100)
        term = self.start(pictures + "/")
        self.to_list(term)
        self.assertEqual(term.text(49, 2, 9), "   0.0 Kb")
        bells = term.screen.bells
        term.key("F1")
        term.wait_for_text("No Data in Order", 22, 21)
        self.assertEqual(term.screen.bells, bells + 1)
        self.assertEqual(term.cell(22, 21).bg, "red")
        term.wait_for(lambda: term.find("No Data in Order") is None, 5, "the message to go")
        self.assertEqual(term.text(0, 21, 20), "   0 Images Selected")
        self.quit(term)

    def test_small_terminal_asks_to_enlarge_then_comes_back_whole(self):
        samples = os.path.join(harness.source_dir(), "samples", "pictures")
        term = self.start(samples + "/", cols=70, rows=20)
        term.wait_for_text("80x25")
        term.resize(80, 25)
        term.wait_for_text("Press A Key to Continue", 52, 22)
        self.assertEqual(term.text(18, 4, 44), "For Instructions at DOS Prompt type VADEROZU")

        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        whole = [term.line(y) for y in range(25)]
        term.resize(79, 25)
        term.wait_for_text("80x25")
        self.assertIsNone(term.find("Images Selected"))
        # While the notice shows, keys are read and dropped with a bell:
        # nothing moves, nothing is added, F10 and Yes do not quit unseen.
        for keys in (["Down"], ["F1"], ["F10"], ["Enter"]):
            bells = term.screen.bells
            term.key(*keys)
            term.wait_for(lambda: term.screen.bells > bells, 5, "a bell for " + keys[0])
        term.type("y")
        term.wait_quiet()
        self.assertIsNone(term.status, "the program went on")
        term.screen.reset()                   # forget what was shown: all of it must come again
        term.resize(100, 30)
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        self.assertIsNone(term.find("80x25"), term.dump())
        for y in range(25):
            self.assertEqual(term.line(y)[:80], whole[y], term.dump())
        self.assertEqual(term.cell(7, 2).bg, "blue")
        self.assertEqual(term.line(0)[80:], " " * 20)
        self.quit(term)


if __name__ == "__main__":
    unittest.main()
