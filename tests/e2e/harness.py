"""Runs a program in a pseudo-terminal and reads its screen through pyte.

The program gets a real terminal (TERM=xterm-256color, 80x25 unless told
otherwise) as its controlling tty, so it sees resizes and signals as it would
in a terminal window. Keys are sent as the byte sequences xterm sends.
"""
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

try:
    import pyte
except ImportError:  # a Python of its own (pyenv, venv) may lack Debian's python3-pyte
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") \
            and not os.environ.get("SLIDECAST_HARNESS_REEXEC"):
        os.environ["SLIDECAST_HARNESS_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

# What xterm sends for each key (normal cursor and keypad modes).
KEYS = {
    "F1": b"\x1bOP", "F2": b"\x1bOQ", "F3": b"\x1bOR", "F4": b"\x1bOS",
    "F5": b"\x1b[15~", "F6": b"\x1b[17~", "F7": b"\x1b[18~", "F8": b"\x1b[19~",
    "F9": b"\x1b[20~", "F10": b"\x1b[21~", "Alt+F1": b"\x1b[1;3P",
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[F", "PgUp": b"\x1b[5~", "PgDn": b"\x1b[6~",
    "Ins": b"\x1b[2~", "Del": b"\x1b[3~",
    "Enter": b"\r", "Esc": b"\x1b", "Tab": b"\t", "Shift+Tab": b"\x1b[Z", "Backspace": b"\x7f",
}

# A lone Esc only counts as Esc once the program's Esc delay has passed.
ESC_PAUSE = 0.15


class _Screen(pyte.Screen):
    """pyte's screen plus what ncurses uses and pyte lacks: REP, SU, SD;
    and a count of bells. pyte shows bright colours (90-97, 100-107) as
    bold; here a normal colour after one takes that bold back, as a real
    terminal shows it, unless SGR 1 asked for bold."""

    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.bells = 0
        self._last = " "
        self._sgr_bold = self._bright_fg = self._bright_bg = False

    def select_graphic_rendition(self, *attrs):
        super().select_graphic_rendition(*attrs)
        params = list(attrs) or [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p in (38, 48):  # an extended colour and its parameters
                i += 3 if params[i + 1:i + 2] == [5] else 5
                if p == 38:
                    self._bright_fg = False
                else:
                    self._bright_bg = False
                continue
            if p == 0:
                self._sgr_bold = self._bright_fg = self._bright_bg = False
            elif p == 1:
                self._sgr_bold = True
            elif p == 22:
                self._sgr_bold = False
            elif 30 <= p <= 37 or p == 39:
                self._bright_fg = False
            elif 90 <= p <= 97:
                self._bright_fg = True
            elif 40 <= p <= 47 or p == 49:
                self._bright_bg = False
            elif 100 <= p <= 107:
                self._bright_bg = True
            i += 1
        bold = self._sgr_bold or self._bright_fg or self._bright_bg
        if self.cursor.attrs.bold != bold:
            self.cursor.attrs = self.cursor.attrs._replace(bold=bold)

    def save_cursor(self):
        super().save_cursor()
        self._saved_sgr = (self._sgr_bold, self._bright_fg, self._bright_bg)

    def restore_cursor(self):
        super().restore_cursor()
        self._sgr_bold, self._bright_fg, self._bright_bg = getattr(self, "_saved_sgr", (False,) * 3)

    def draw(self, data):
        if data:
            self._last = data[-1]
        super().draw(data)

    def repeat_last(self, count=1, *args, **kwargs):
        self.draw(self._last * max(count, 1))

    def scroll_up(self, count=1, *args, **kwargs):
        top, bottom = (self.margins.top, self.margins.bottom) if self.margins else (0, self.lines - 1)
        saved = (self.cursor.x, self.cursor.y)
        for _ in range(max(count, 1)):
            self.cursor.y = bottom
            self.index()
        self.cursor.x, self.cursor.y = saved

    def scroll_down(self, count=1, *args, **kwargs):
        top, bottom = (self.margins.top, self.margins.bottom) if self.margins else (0, self.lines - 1)
        saved = (self.cursor.x, self.cursor.y)
        for _ in range(max(count, 1)):
            self.cursor.y = top
            self.reverse_index()
        self.cursor.x, self.cursor.y = saved

    def bell(self, *args):
        self.bells += 1

    def set_margins(self, *args, **kwargs):
        if kwargs.get("private"):  # CSI ? n r: xterm's restore of a private mode
            return
        super().set_margins(*args)


class _Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last", S="scroll_up", T="scroll_down")


class Terminal:
    """One program in an 80x25 pseudo-terminal."""

    def __init__(self, argv, cwd=None, env=None, cols=80, rows=25, term="xterm-256color",
                 job_control=False, utf8=True, pixels=None):
        """job_control: run the program as a shell runs a job, in its own
        foreground process group below a small supervisor, so that Ctrl+Z
        and SIGTSTP really stop it (a session leader's stops are discarded).
        utf8=False: the program runs in the C locale and the screen reads
        bytes as a VT100 does, with its line-drawing character set.
        pixels=(width, height): the size in pixels the terminal reports."""
        self.cols, self.rows = cols, rows
        self.pixels = pixels or (0, 0)
        # Device control and application program strings (sixel, kitty
        # graphics), which pyte does not know: kept out of the screen and
        # noted as (b"DCS" or b"APC", the whole string, cursor (x, y) where it began).
        self.strings = []
        self._string = None            # the string being read, up to its ST
        self._held = b""               # an ESC at the end of a read: maybe a string begins
        self.screen = _Screen(cols, rows)
        self.stream = _Stream(self.screen)
        self.stream.use_utf8 = utf8
        self.output = bytearray()          # every byte the program wrote
        self.status = None                 # exit status once it ended (-N: killed by signal N)
        self.stops = []                    # signals that stopped the program (job control)
        self.stderr = tempfile.TemporaryFile()
        full_env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TMUX", "LINES", "COLUMNS")}
        locale = "C.UTF-8" if utf8 else "C"
        full_env.update({"TERM": term, "LANG": locale, "LC_ALL": locale})
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        master, slave = os.openpty()
        self._set_size(slave, cols, rows)
        report_r, report_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # child: the pty becomes its controlling terminal
            try:
                os.close(report_r)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave, 0)
                os.dup2(slave, 1)
                os.dup2(self.stderr.fileno(), 2)
                os.close(master)
                if slave > 2:
                    os.close(slave)
                if cwd:
                    os.chdir(cwd)
                if job_control:
                    _supervise(argv, full_env, report_w)
                os.close(report_w)
                os.execve(argv[0], argv, full_env)
            except BaseException as e:  # noqa: BLE001 - report and leave the child
                os.write(2, ("exec failed: %r\n" % e).encode())
            os._exit(127)
        os.close(slave)
        os.close(report_w)
        self.pid = pid
        self.program_pid = pid
        self.master = master
        self._report = report_r
        self._report_buf = b""
        if job_control:
            end = time.monotonic() + 10
            while self.program_pid == pid and time.monotonic() < end:
                self._read_reports(0.1)
        else:
            os.close(report_r)
            self._report = None

    def _read_reports(self, timeout=0.0):
        if self._report is None:
            return
        r, _, _ = select.select([self._report], [], [], timeout)
        if not r:
            return
        data = os.read(self._report, 4096)
        if not data:
            os.close(self._report)
            self._report = None
            return
        self._report_buf += data
        while b"\n" in self._report_buf:
            line, self._report_buf = self._report_buf.split(b"\n", 1)
            if line.startswith(b"P"):
                self.program_pid = int(line[1:])
            elif line.startswith(b"S"):
                self.stops.append(int(line[1:]))

    def kill(self, sig):
        """Sends a signal to the program itself."""
        os.kill(self.program_pid, sig)

    def wait_stopped(self, count=1, timeout=10.0):
        """Waits until the program has been stopped `count` times (job control)."""
        end = time.monotonic() + timeout
        while len(self.stops) < count:
            self.pump(0.05)
            if time.monotonic() > end:
                raise AssertionError("program did not stop\n" + self.dump())

    def tty_lflag(self):
        """The pseudo-terminal's local modes (ECHO, ICANON...) as the program left them."""
        return termios.tcgetattr(self.master)[3]

    def _set_size(self, fd, cols, rows):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, *self.pixels))

    # ---- reading the screen ----

    def pump(self, timeout=0.05):
        """Feeds what the program wrote within `timeout` seconds to the screen."""
        start = time.monotonic()
        end = start + timeout
        while True:
            left = max(0.0, end - time.monotonic())
            r, _, _ = select.select([self.master], [], [], left)
            if not r:
                break
            try:
                data = os.read(self.master, 65536)
            except OSError:  # EIO: nobody has the terminal open any more
                data = b""
            if not data:
                self._reap(block=False)
                if self.status is not None or time.monotonic() >= end:
                    break
                time.sleep(0.01)
                continue
            self.output += data
            self._feed(data)
            # Let a burst of output finish, within reason.
            end = min(max(end, time.monotonic() + 0.02), start + timeout + 2.0)
        self._read_reports(0)
        self._reap(block=False)

    def _feed(self, data):
        """Feeds pyte all but the DCS and APC strings, which are noted."""
        data = self._held + data
        self._held = b""
        while data:
            if self._string is not None:
                self._string += data
                end = self._string.find(b"\x1b\\")
                if end < 0:
                    return
                data = self._string[end + 2:]
                kind = b"DCS" if self._string[1:2] == b"P" else b"APC"
                self.strings.append((kind, self._string[:end + 2], self._string_at))
                self._string = None
                continue
            starts = [i for i in (data.find(b"\x1bP"), data.find(b"\x1b_")) if i >= 0]
            if not starts:
                if data.endswith(b"\x1b"):
                    self._held, data = b"\x1b", data[:-1]
                self.stream.feed(data)
                return
            i = min(starts)
            self.stream.feed(data[:i])
            self._string, self._string_at = b"", (self.screen.cursor.x, self.screen.cursor.y)
            data = data[i:]

    def text(self, x, y, width):
        """The characters of row y from column x, width cells."""
        row = self.screen.buffer[y]
        return "".join(row[c].data for c in range(x, min(x + width, self.screen.columns)))

    def line(self, y):
        return self.text(0, y, self.screen.columns)

    def cell(self, x, y):
        """pyte's character at (x, y): data, fg, bg, bold, blink, reverse..."""
        return self.screen.buffer[y][x]

    def dump(self):
        rows = ["%2d|%s|" % (y, self.line(y)) for y in range(self.screen.lines)]
        return "\n".join(["screen (%dx%d), cursor (%d,%d):" % (self.screen.columns, self.screen.lines,
                                                                self.screen.cursor.x, self.screen.cursor.y)]
                         + rows + ["stderr: " + self.read_stderr()])

    def read_stderr(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def find(self, text):
        """(x, y) of the first place the text shows, or None."""
        for y in range(self.screen.lines):
            x = self.line(y).find(text)
            if x >= 0:
                return (x, y)
        return None

    def wait_for(self, predicate, timeout=10.0, what="condition"):
        end = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            if predicate():
                return
            if self.status is not None and not predicate():
                raise AssertionError("program ended (status %s) while waiting for %s\n%s"
                                     % (self.status, what, self.dump()))
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %s\n%s" % (what, self.dump()))

    def wait_for_text(self, text, x=None, y=None, timeout=10.0):
        """Waits until the text shows at (x, y), or anywhere when no place is given."""
        if x is None:
            self.wait_for(lambda: self.find(text) is not None, timeout, repr(text))
        else:
            self.wait_for(lambda: self.text(x, y, len(text)) == text, timeout,
                          "%r at (%d,%d)" % (text, x, y))

    def wait_quiet(self, quiet=0.3, timeout=10.0):
        """Waits until the program has written nothing for `quiet` seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            before = len(self.output)
            self.pump(quiet)
            if len(self.output) == before:
                return
        raise AssertionError("output never settled\n" + self.dump())

    # ---- typing ----

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.master, data)

    def key(self, *names):
        """Presses keys by name (see KEYS); a lone Esc waits out the Esc delay."""
        for name in names:
            self.send(KEYS[name])
            if name == "Esc":
                time.sleep(ESC_PAUSE)

    def type(self, text):
        self.send(text)

    # ---- the window ----

    def resize(self, cols, rows):
        """Resizes the terminal; the kernel sends SIGWINCH to the program."""
        self.pump(0.05)
        self._set_size(self.master, cols, rows)
        self.screen.resize(rows, cols)
        self.cols, self.rows = cols, rows

    # ---- the end ----

    def _reap(self, block):
        if self.status is not None:
            return
        try:
            pid, st = os.waitpid(self.pid, 0 if block else os.WNOHANG)
        except ChildProcessError:
            return
        if pid == self.pid:
            self.status = os.waitstatus_to_exitcode(st)

    def wait_exit(self, timeout=10.0):
        """Waits for the program to end and returns its exit status."""
        end = time.monotonic() + timeout
        while self.status is None:
            self.pump(0.05)
            if time.monotonic() > end:
                raise AssertionError("program did not end\n" + self.dump())
        self.pump(0.05)
        return self.status

    def close(self):
        if self.status is None:
            for pid in {self.program_pid, self.pid}:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self._reap(block=True)
        if self._report is not None:
            os.close(self._report)
            self._report = None
        try:
            os.close(self.master)
        except OSError:
            pass
        self.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _supervise(argv, env, report):
    """In the session leader: run argv as the foreground job and pass its
    stops and its end on (a stop through `report`, the end as our own)."""
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        os.close(report)
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execve(argv[0], argv, env)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the child did it first
    os.tcsetpgrp(0, pid)
    os.write(report, b"P%d\n" % pid)
    while True:
        _, st = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(st):
            os.write(report, b"S%d\n" % os.WSTOPSIG(st))
            continue
        if os.WIFSIGNALED(st):
            sig = os.WTERMSIG(st)
            signal.signal(sig, signal.SIG_DFL)
            os.kill(os.getpid(), sig)
        os._exit(os.WEXITSTATUS(st) if os.WIFEXITED(st) else 1)


def stop(p, seconds=10, sig=signal.SIGTERM):
    """Ends a program started with subprocess: `sig` if it still runs, SIGKILL
    if it has not ended within `seconds`; then closes its stdout pipe, if any."""
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(seconds)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    if p.stdout:
        p.stdout.close()


def colour_sgr(output):
    """SGR sequences in the output that set a colour."""
    found = []
    for m in re.finditer(rb"\x1b\[([0-9;]*)m", bytes(output)):
        params = [int(p) for p in m.group(1).split(b";") if p]
        if any(30 <= p <= 49 or 90 <= p <= 107 for p in params):
            found.append(m.group(0))
    return found


def slidecast_bin():
    """The program under test, from ctest's environment."""
    path = os.environ.get("SLIDECAST_BIN")
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest("SLIDECAST_BIN does not name the built program")
    return path


def source_dir():
    return os.environ.get("SLIDECAST_SOURCE_DIR",
                          os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def tofc_bytes(pictures):
    """A tofc: a "GPC" header record, then per picture its 12-byte name,
    8 blanks and a 40-byte description, each record ending in CR LF."""
    def field(b, n):
        return (b[:n] + b" " * n)[:n]
    records = [field(b"GPC", 60) + b"\r\n"]
    for name, description in pictures:
        records.append(field(name, 12) + b" " * 8 + field(description, 40) + b"\r\n")
    return b"".join(records)


def order_to_output_menu(t, picks, selected):
    """From the banner to the output menu: past the banner, the keys in
    `picks` on the list (until `selected` pictures are in the order), F3,
    Yes to "Billing info OK?", then "Send Order" on the order screen."""
    t.wait_for_text("Press A Key to Continue", 52, 22)
    t.send(" ")
    t.wait_for_text("Images Selected", 5, 21)
    t.key(*picks)
    t.wait_for_text("%4d Images Selected" % selected, 0, 21)
    t.key("F3")
    t.wait_for_text("Billing info OK?", 2, 21)
    t.type("y")
    t.wait_for_text("Image Description", 12, 2)
    t.wait_quiet()
    t.type("s")
    t.wait_for_text("Create Floppy Disk", 11, 23)
    t.wait_quiet()
