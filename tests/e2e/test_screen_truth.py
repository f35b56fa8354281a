"""Screen truth: random keys and random resizes through slidecast in a
pseudo-terminal. After every step the terminal's image (pyte) is held
against what the program's renderer says it told the terminal to show
(written out through SLIDECAST_SCREEN_TRUTH), character by character, with
the cursor. The goal is no difference at all.

    python3 tests/e2e/test_screen_truth.py            # the short run of ./test
    SOAK_KEYS=2000 SOAK_RESIZES=200 SOAK_SEED=7 python3 tests/e2e/test_screen_truth.py

SOAK_KEYS and SOAK_RESIZES set the length, SOAK_SEED the random sequence
(printed with the figures, so a run can be made again). SOAK_UTF8=0 runs
the C locale (ncurses' line drawing), SOAK_TERM another terminal type,
SOAK_MONO=1 without colours, SOAK_TMUX=1 through tmux (whose own lag shows
as differences that go away)."""
import os
import random
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Keys the program acts on, each with a weight. F10 (and its Alt+0) would end
# the run; the rest may lead anywhere: forms, menus, prompts, the floppy,
# printing, a call that finds no port.
KEY_WEIGHTS = [
    ("Up", 8), ("Down", 10), ("PgUp", 3), ("PgDn", 3), ("Home", 2), ("End", 2),
    ("Left", 3), ("Right", 3), ("F1", 8), ("Alt+F1", 2), ("F2", 1), ("F3", 4), ("F4", 1),
    ("F7", 3), ("F8", 1), ("Enter", 8), ("Esc", 4), ("Tab", 3), ("Shift+Tab", 1),
    ("Backspace", 2), ("Ins", 1), ("Del", 1),
]
TEXT_CHARS = "ynyncsptmqa0123456789 ABCxyz%"
SIZES = [(80, 25), (80, 25), (100, 30), (81, 26), (120, 40), (79, 25), (80, 24), (60, 15), (40, 10),
         (132, 43)]


def pick_key(rnd):
    if rnd.random() < 0.25:
        return ("text", rnd.choice(TEXT_CHARS))
    names = [k for k, _ in KEY_WEIGHTS]
    weights = [w for _, w in KEY_WEIGHTS]
    return ("key", rnd.choices(names, weights)[0])


def picture_folder(path, rnd):
    """Thirty pictures of assorted sizes under descriptions that use the
    whole of code page 437, so that every glyph reaches the terminal."""
    os.mkdir(path)
    pictures = []
    for i in range(30):
        name = ("PIC%02d.PIC" % i).encode()
        glyphs = bytes(rnd.randrange(1, 256) for _ in range(10))
        description = b"Picture %2d " % i + glyphs
        pictures.append((name, description))
        size = rnd.choice([0, 100, 1024, 53248, 70000, 150000, rnd.randrange(1, 200000)])
        with open(os.path.join(path, name.decode()), "wb") as f:
            f.write(b"\x5a" * size)
    with open(os.path.join(path, "tofc"), "wb") as f:
        f.write(harness.tofc_bytes(pictures))


class Truth:
    def __init__(self, text):
        lines = text.split("\n")
        head = lines[0].split()
        self.seq = int(head[1])
        self.cols, self.rows = (int(v) for v in head[2].split("x"))
        self.mode = head[3]
        self.cursor = (int(head[5]), int(head[6]), int(head[7]))
        self.lines = lines[1:26] if self.mode == "screen" else lines[1:2]


def read_truth(path):
    try:
        with open(path, encoding="utf-8") as f:
            return Truth(f.read())
    except FileNotFoundError:
        return None


def differences(t, truth):
    """Where pyte's image and the renderer's word disagree."""
    out = []
    screen = t.screen
    if (screen.columns, screen.lines) != (truth.cols, truth.rows):
        return ["size: terminal %dx%d, renderer %dx%d" % (screen.columns, screen.lines, truth.cols, truth.rows)]
    want = [" " * screen.columns for _ in range(screen.lines)]
    if truth.mode == "screen":
        for y, line in enumerate(truth.lines):
            want[y] = line + " " * (screen.columns - len(line))
    else:
        want[0] = (truth.lines[0] + " " * screen.columns)[:screen.columns]
    for y in range(screen.lines):
        got = t.line(y)
        if got != want[y]:
            cols = [x for x in range(screen.columns) if got[x] != want[y][x]]
            out.append("row %d cols %d-%d:\n  terminal |%s|\n  renderer |%s|" % (y, cols[0], cols[-1], got, want[y]))
    col, row, visible = truth.cursor
    if truth.mode == "screen":
        if visible > 0 and (screen.cursor.hidden or (screen.cursor.x, screen.cursor.y) != (col, row)):
            out.append("cursor: terminal (%d,%d)%s, renderer (%d,%d)" % (
                screen.cursor.x, screen.cursor.y, " hidden" if screen.cursor.hidden else "", col, row))
        if visible == 0 and not screen.cursor.hidden:
            out.append("cursor: shown, the renderer hid it")
    return out


class ScreenTruthTest(unittest.TestCase):
    def test_random_keys_and_resizes_leave_no_difference(self):
        keys = int(os.environ.get("SOAK_KEYS", "300"))
        resizes = int(os.environ.get("SOAK_RESIZES", "30"))
        seed = int(os.environ.get("SOAK_SEED", str(int(time.time()) % 100000)))
        rnd = random.Random(seed)
        work = tempfile.mkdtemp(prefix="slidecast-truth-")
        self.addCleanup(shutil.rmtree, work, True)
        picture_folder(os.path.join(work, "pics"), rnd)
        os.mkdir(os.path.join(work, "disk"))
        truth_path = os.path.join(work, "truth")
        argv = [harness.slidecast_bin(), "--drive", "a=" + os.path.join(work, "disk"),
                "--printer", os.path.join(work, "printout.txt"), "--com1", os.path.join(work, "no-port"), "pics"]
        env = {"SLIDECAST_SCREEN_TRUTH": truth_path}
        if os.environ.get("SOAK_MONO") == "1":
            env["NO_COLOR"] = "1"
        if os.environ.get("SOAK_TMUX") == "1":
            # The program in tmux, and tmux in the terminal that is read.
            conf = os.path.join(work, "tmux.conf")
            with open(conf, "w") as f:
                f.write("set -g status off\nset -g escape-time 10\nset -g default-terminal tmux-256color\n")
            env["TMUX_TMPDIR"] = work
            argv = [shutil.which("tmux"), "-L", "slidecast-truth", "-f", conf, "new-session",
                    "cd %s && SLIDECAST_SCREEN_TRUTH=%s %s" % (work, truth_path, " ".join(argv))]
        t = harness.Terminal(argv, cwd=work, env=env, utf8=os.environ.get("SOAK_UTF8", "1") == "1",
                             term=os.environ.get("SOAK_TERM", "xterm-256color"))
        self.addCleanup(t.close)
        t.wait_for_text("Press A Key to Continue", 52, 22)
        t.send(" ")
        t.wait_for_text("Images Selected", 5, 21)

        steps = [("resize", None)] * resizes + [None] * keys
        rnd.shuffle(steps)
        history, compared, found = [], 0, []
        start = time.monotonic()
        for n, step in enumerate(steps):
            if step is None:
                kind, what = pick_key(rnd)
                if kind == "text":
                    t.type(what)
                else:
                    t.key(what)
            else:
                kind, what = "resize", rnd.choice(SIZES)
                # Now and then the window changes while output is on its way,
                # as a user dragging its corner does.
                if rnd.random() < 0.3:
                    t._set_size(t.master, *what)
                    t.screen.resize(what[1], what[0])
                    t.cols, t.rows = what
                else:
                    t.resize(*what)
            history.append((kind, what))
            # Keys typed faster than the screen follows: only some steps wait.
            if rnd.random() < 0.3 and n + 1 < len(steps):
                continue
            truth = self.settle(t, truth_path)
            if t.status is not None:
                self.fail("the program ended (status %s) after %r\n%s" % (t.status, history[-10:], t.dump()))
            if truth is None:
                continue
            compared += 1
            diff = differences(t, truth)
            if diff:
                # Give a slow moment the benefit of the doubt: only a difference
                # that stays is one.
                time.sleep(0.5)
                again = self.settle(t, truth_path)
                late = differences(t, again)
                print("difference at step %d (truth %d), after a wait (truth %d): %s"
                      % (n, truth.seq, again.seq, "gone" if not late else "stays"), file=sys.stderr)
                if late:
                    found.append((n, history[-12:], late))
                    break   # one is enough to look at; the screen may not recover
        elapsed = time.monotonic() - start
        print("\nscreen truth: seed %d, %d keys and %d resizes in %.1f s, %d comparisons, %d differences"
              % (seed, keys, resizes, elapsed, compared, len(found)), file=sys.stderr)
        for n, hist, diff in found:
            print("step %d after %r:\n%s" % (n, hist, "\n".join(diff)), file=sys.stderr)
        self.assertEqual(found, [])

    @staticmethod
    def settle(t, truth_path, quiet=0.03, limit=5.0):
        """Waits until the program has written nothing for a while and its
        renderer's word stays the same across reading the terminal."""
        end = time.monotonic() + limit
        while True:
            t.pump(quiet)
            before = read_truth(truth_path)
            mark = len(t.output)
            t.pump(0.01)
            after = read_truth(truth_path)
            if len(t.output) == mark and (before and after and before.seq == after.seq):
                return after
            if time.monotonic() > end:
                return after


if __name__ == "__main__":
    unittest.main()
