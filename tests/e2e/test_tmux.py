"""The keys of the program reach it through tmux, as they do on xterm."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TmuxTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-tmux-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.samples = os.path.join(harness.source_dir(), "samples", "pictures") + "/"
        self.conf = os.path.join(self.work, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 10\nset -g default-terminal tmux-256color\n")
        self.env = {"TMUX_TMPDIR": self.work}
        self.addCleanup(self.kill_server)

    def kill_server(self):
        subprocess.run(["tmux", "-L", "slidecast-e2e", "kill-server"], env=dict(os.environ, **self.env),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_keys_through_tmux(self):
        command = "cd %s && %s %s; echo status $?; sleep 5" % (self.work, self.bin, self.samples)
        term = harness.Terminal([shutil.which("tmux"), "-L", "slidecast-e2e", "-f", self.conf,
                                 "new-session", command], env=self.env)
        self.addCleanup(term.close)
        term.wait_for_text("Press A Key to Continue", 52, 22)
        term.key("Enter")
        term.wait_for_text("Images Selected", 5, 21)
        term.key("F1")
        term.wait_for_text("   1 Images Selected", 0, 21)
        term.key("Up", "F1")
        term.wait_for_text("   0 Images Selected", 0, 21)
        term.key("Alt+F1")
        term.wait_for_text("-Remove All", 7, 23)
        term.send("\x1b!")                    # Alt+!: Alt+F1 again, removes all
        term.wait_for_text("-Select All", 7, 23)
        term.key("Down", "Down", "PgDn", "PgUp", "End", "Home")
        term.send("\x1b1")                    # Alt+1 for F1, on the current row
        term.wait_for_text("   1 Images Selected", 0, 21)
        term.key("F10")
        term.wait_for_text("Quit the Program", 2, 23)
        term.key("Right", "Left", "Enter")    # the menu keys: No, back to Yes
        term.wait_for_text("status 0")


if __name__ == "__main__":
    unittest.main()
