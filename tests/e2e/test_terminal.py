"""The terminal is put back on every way out, and comes back after a stop."""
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
SHOW_CURSOR = b"\x1b[?25h"


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.samples = os.path.join(harness.source_dir(), "samples", "pictures") + "/"

    def start(self, *args, **kw):
        term = harness.Terminal([self.bin] + list(args), cwd=self.work, **kw)
        self.addCleanup(term.close)
        return term

    def to_list(self, term):
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.send(" ")
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_quiet()

    def assert_restored(self, term, since):
        lflag = term.tty_lflag()
        self.assertTrue(lflag & termios.ECHO and lflag & termios.ICANON, "tty left raw")
        tail = bytes(term.output[since:])
        self.assertIn(LEAVE_ALT_SCREEN, tail)
        self.assertIn(SHOW_CURSOR, tail)

    def test_quit_restores_the_terminal(self):
        term = self.start(self.samples)
        self.to_list(term)
        self.assertFalse(term.tty_lflag() & termios.ECHO)
        mark = len(term.output)
        term.key("F10")
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Enter")
        self.assertEqual(term.wait_exit(), 0)
        self.assert_restored(term, mark)

    def test_lone_esc_arrives_by_itself_and_the_cursor_follows_the_editor(self):
        term = self.start(self.samples)
        self.to_list(term)
        self.assertTrue(term.screen.cursor.hidden)
        term.key("F4")
        term.wait_for_text("Enter new file location", 2, 22)
        term.wait_quiet()
        self.assertFalse(term.screen.cursor.hidden)
        self.assertEqual((term.screen.cursor.x, term.screen.cursor.y), (47, 22))
        term.send("\x1b")                     # nothing follows: the Esc delay settles it
        term.wait_for_text("F1-Add Image to Order", 1, 22, timeout=2)
        term.wait_quiet()
        self.assertTrue(term.screen.cursor.hidden)
        term.key("F10")
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Enter")
        self.assertEqual(term.wait_exit(), 0)

    def test_fatal_signals_restore_then_end_the_program(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                term = self.start(self.samples)
                self.to_list(term)
                mark = len(term.output)
                term.kill(sig)
                self.assertEqual(term.wait_exit(), -sig)
                self.assert_restored(term, mark)

    def test_suspend_restores_and_continue_redraws(self):
        term = self.start(self.samples, job_control=True)
        self.to_list(term)
        mark = len(term.output)
        term.send("\x1a")                     # Ctrl+Z
        term.wait_stopped(1)
        self.assertEqual(term.stops, [signal.SIGTSTP])
        term.pump(0.2)
        self.assert_restored(term, mark)

        term.screen.reset()                   # forget what was shown: it must come again
        term.kill(signal.SIGCONT)
        term.wait_for_text("Images Selected", 5, 21)
        term.wait_for_text(" slideCAST ", 0, 0)
        self.assertFalse(term.tty_lflag() & termios.ECHO)
        term.key("F1")                        # keys work again
        term.wait_for_text("   1 Images Selected", 0, 21)

        term.kill(signal.SIGTSTP)             # a stop sent by someone else
        term.wait_stopped(2)
        term.kill(signal.SIGCONT)
        term.wait_quiet()
        term.key("F10")
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Enter")
        self.assertEqual(term.wait_exit(), 0)

    def test_monochrome_with_no_color_or_mono_flag(self):
        for args, env in (([self.samples], {"NO_COLOR": "1"}), (["--mono", self.samples], None)):
            with self.subTest(args=args, env=env):
                term = self.start(*args, env=env)
                self.to_list(term)
                title = term.cell(0, 0)
                self.assertTrue(title.reverse, term.dump())      # 30 -> 112: reverse video
                self.assertEqual((title.fg, title.bg), ("default", "default"))
                self.assertEqual(harness.colour_sgr(term.output), [])
                term.key("F10")
                term.wait_for_text("Quit the Program", 2, 23)
                term.key("Enter")
                self.assertEqual(term.wait_exit(), 0)

    def test_closing_the_terminal_ends_the_program(self):
        term = self.start(self.samples)
        self.to_list(term)
        os.close(term.master)
        term.master = os.open("/dev/null", os.O_RDONLY)
        term._reap(block=True)
        self.assertEqual(term.status, -signal.SIGHUP)

    def test_needs_a_terminal(self):
        import subprocess
        r = subprocess.run([self.bin, self.samples], cwd=self.work, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"terminal", r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_refuses_a_terminal_that_cannot_place_the_cursor(self):
        for name in ("dumb", "no-such-terminal"):
            with self.subTest(term=name):
                term = self.start(self.samples, term=name)
                self.assertEqual(term.wait_exit(), 1)
                self.assertIn('terminal type "%s"' % name, term.read_stderr())
                self.assertNotIn("LeakSanitizer", term.read_stderr())


if __name__ == "__main__":
    unittest.main()
