"""Ctrl+C asks F10's quit question wherever the program reads keys, and No
gives everything back; SIGTERM, SIGHUP and SIGINT from outside take the way
out of a quit at once. Either way out lets the board (a FIFO here) go with
its closing "PC" and puts the terminal back."""
import os
import shutil
import signal
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LEAVE_ALT_SCREEN = b"\x1b[?1049l"


def snapshot(term):
    return [[term.cell(x, y) for x in range(80)] for y in range(25)]


class QuitTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.samples = os.path.join(harness.source_dir(), "samples", "pictures") + "/"

    def start(self):
        self.board = tempfile.mktemp(prefix="board-", dir=self.work)
        os.mkfifo(self.board)
        self.reader = os.open(self.board, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, self.reader)
        term = harness.Terminal([self.bin, "--board", self.board, self.samples], cwd=self.work)
        self.addCleanup(term.close)
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()
        return term

    def board_bytes(self):
        got = b""
        while True:
            try:
                chunk = os.read(self.reader, 4096)
            except BlockingIOError:
                return got
            if not chunk:
                return got
            got += chunk

    def assert_way_out(self, term, since):
        """The exit path ran: the board got "PC", the screen was cleared, and
        the terminal is as it was before the program."""
        self.assertEqual(self.board_bytes(), b"PC")
        self.assertIsNone(term.find("Images Selected"), term.dump())
        lflag = term.tty_lflag()
        self.assertTrue(lflag & termios.ECHO and lflag & termios.ICANON, "tty left raw")
        self.assertIn(LEAVE_ALT_SCREEN, bytes(term.output[since:]))
        self.assertFalse(term.screen.cursor.hidden)
        self.assertEqual(os.path.getsize(os.path.join(self.work, "cust.dat")), 381)

    def ask(self, term):
        term.send("\x03")
        term.wait_for_text("Quit the Program", 2, 23)
        self.assertEqual(term.text(0, 22, 80).strip(), "")   # the help rows blanked, as for F10

    def test_ctrl_c_asks_in_the_list_and_inside_a_field(self):
        term = self.start()
        before = snapshot(term)
        self.ask(term)
        term.send("n")
        term.wait_for_text("F1-Add Image to Order", 1, 22)
        term.wait_quiet()
        self.assertEqual(snapshot(term), before, term.dump())

        # Inside the F4 prompt: the text typed so far and the cursor stay.
        term.key("F4")
        term.wait_for_text("Enter new file location", 2, 22)
        term.send("ab")
        term.wait_for_text("ab", 47, 22)
        self.ask(term)
        term.send("n")
        term.wait_for_text("Enter new file location", 2, 22)
        term.wait_quiet()
        self.assertEqual(term.text(47, 22, 2), "ab")
        self.assertEqual((term.screen.cursor.x, term.screen.cursor.y), (49, 22))
        self.assertFalse(term.screen.cursor.hidden)
        term.key("Esc")
        term.wait_for_text("F1-Add Image to Order", 1, 22)
        self.assertEqual(self.board_bytes(), b"")             # nothing for the board yet

        mark = len(term.output)
        self.ask(term)
        term.key("Enter")                                     # Yes is highlighted first
        self.assertEqual(term.wait_exit(), 0)
        self.assert_way_out(term, mark)

    def test_signals_take_the_way_out_at_once(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                term = self.start()
                term.key("F4")                                # in the middle of a prompt
                term.wait_for_text("Enter new file location", 2, 22)
                term.send("ab")
                term.wait_for_text("ab", 47, 22)
                mark = len(term.output)
                term.kill(sig)
                self.assertEqual(term.wait_exit(), -sig, term.dump())
                self.assert_way_out(term, mark)


if __name__ == "__main__":
    unittest.main()
