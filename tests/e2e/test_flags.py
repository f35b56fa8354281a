"""Command-line flags: help, version, refusals with exit status 2."""
import os
import subprocess
import tempfile
import unittest

BIN = os.environ.get("SLIDECAST_BIN", "slidecast")


def run(*args):
    with tempfile.TemporaryDirectory() as d:
        return subprocess.run([BIN, *args], cwd=d, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=30)


class FlagTest(unittest.TestCase):
    def test_help_lists_flags_and_key_alternatives(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for text in ("--drive X=DIR", "--com1", "--printer", "--board", "--preview WHERE",
                     "--preview-mode MODE", "--logon", "--spool", "--mono", "Alt+1", "Ctrl+F"):
            self.assertIn(text, r.stdout)

    def test_version(self):
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("slidecast "))

    def test_refusals_exit_2_with_a_message(self):
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["x" * 99], "too long"),
            (["--drive", "nonsense"], "--drive"),
            (["--drive", "q=/no/such/folder"], "not a folder"),
            (["--logon", "short"], "9 characters"),
            (["--number", "12a"], "digits"),
            (["--preview", "screen"], "terminal or board"),
            (["--preview-mode", "ascii"], "kitty, iterm, sixel or symbols"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(words, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_a_98_character_folder_is_accepted(self):
        # Accepted by the flags; without a terminal the program then refuses to start.
        r = run("x" * 98)
        self.assertNotIn("too long", r.stderr)
        self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()
