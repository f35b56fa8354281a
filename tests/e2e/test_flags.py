"""The command lines of slidecast and slidecast-host: help, version, refusals
with exit status 2, the manual pages and the install."""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BIN = os.environ.get("SLIDECAST_BIN", "slidecast")
HOST_BIN = os.environ.get("SLIDECAST_HOST_BIN", "slidecast-host")


def run(*args, program=None):
    with tempfile.TemporaryDirectory() as d:
        return subprocess.run([program or BIN, *args], cwd=d, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=30)


# A flag as --help and the manual pages spell it: "-h", "--logon-answer".
FLAG = re.compile(r"(?<![\w-])--?[A-Za-z0-9][\w-]*")
FAULTS_HEADING = "Faults, for tests:"


def help_flags(text):
    """The flags on the first lines of --help's entries; those of the test-only
    switches, under their own heading, apart."""
    listed, faults = set(), set()
    into = listed
    for line in text.splitlines():
        if line == FAULTS_HEADING:
            into = faults
        elif line.startswith("  -"):
            into.update(FLAG.findall(line))
    return listed, faults


def rendered_page(name):
    """man's rendering of a page of man/, at 80 columns, with roff's warnings."""
    page = os.path.join(harness.source_dir(), "man", name + ".1")
    return subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                          env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"), timeout=30)


def manual_page(name):
    """The page's source, and the flags of the tags of its OPTIONS entries."""
    with open(os.path.join(harness.source_dir(), "man", name + ".1")) as f:
        source = f.read()
    options = source.split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    tags = set()
    for before, tag in zip(options, options[1:]):
        if before == ".TP":
            plain = re.sub(r"\\f[BIRP]", "", tag.replace("\\-", "-"))
            tags.update(FLAG.findall(plain))
    return source, tags


class FlagTest(unittest.TestCase):
    def test_help_lists_flags_and_key_alternatives(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        for text in ("--drive X=DIR", "--com1", "--printer", "--board", "--preview WHERE",
                     "--preview-mode MODE", "--logon", "--spool", "--mono", "tcp:HOST:PORT",
                     "--tls-ca", "--pace", "Alt+1", "Ctrl+F"):
            self.assertIn(text, r.stdout)

    def test_conventions_of_both_programs(self):
        for name, program, extra in [("slidecast", BIN, ["pics", "two"]),
                                     ("slidecast-host", HOST_BIN, ["/dev/null", "two"])]:
            with self.subTest(program=name):
                long_help, short_help = run("--help", program=program), run("-h", program=program)
                self.assertEqual((long_help.returncode, short_help.returncode), (0, 0))
                self.assertEqual(short_help.stdout, long_help.stdout)
                for line in long_help.stdout.splitlines():
                    self.assertLessEqual(len(line), 80, line)
                self.assertIn("-V, --version", long_help.stdout)
                version, short_version = run("--version", program=program), run("-V", program=program)
                self.assertEqual((version.returncode, short_version.returncode), (0, 0))
                self.assertEqual(short_version.stdout, version.stdout)
                self.assertTrue(version.stdout.startswith(name + " "), version.stdout)
                r = run(*extra, program=program)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, "%s: extra operand 'two'\nTry '%s --help'.\n" % (name, name))
                self.assertEqual(r.stdout, "")

    def test_refusals_exit_2_with_a_message(self):
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["x" * 99], "too long"),
            (["--drive", "nonsense"], "--drive"),
            (["--drive", "q=/no/such/folder"], "not a folder"),
            (["--logon", "short"], "9 characters"),
            (["--number", "12a"], "digits"),
            (["--com1", "tcp:bureau.example"], "--com1 tcp:bureau.example: give tcp:HOST:PORT"),
            (["--com2", "tls:bureau.example:65536"], "--com2 tls:bureau.example:65536: give"),
            (["--com1", "tcp::2300"], "give tcp:HOST:PORT"),
            (["--com1", "tcp:::1:2300"], "give tcp:HOST:PORT"),   # an IPv6 address needs brackets
            (["--com1", "tls:[::1]:2300", "--tls-ca", "/no/such/ca.pem"], "/no/such/ca.pem"),
            (["--connect-timeout", "soon"], "--connect-timeout"),
            (["--preview", "screen"], "terminal or board"),
            (["--preview-mode", "ascii"], "kitty, iterm, sixel or symbols"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(words, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_a_98_character_folder_and_one_after_double_dash_are_accepted(self):
        # Accepted by the flags; without a terminal the program then refuses to start.
        for args in (["x" * 98], ["--", "-pics"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertNotIn("too long", r.stderr)
                self.assertNotIn("unknown option", r.stderr)
                self.assertEqual(r.returncode, 1)

    def test_the_lists_filters_and_json_reach_the_spool(self):
        with tempfile.TemporaryDirectory() as spool:
            for number, received in ((100001, "2026-12-24T23:59:59Z"), (100002, "2026-12-25T00:00:00Z")):
                os.mkdir(os.path.join(spool, "ORDER-%d" % number))
                with open(os.path.join(spool, "ORDER-%d" % number, "order.json"), "w") as f:
                    json.dump({"order_number": number, "status": "complete", "received": received}, f)
            r = run("--list", "--since", "2026-12-25", "--spool", spool, program=HOST_BIN)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertRegex(r.stdout, r"^100002 +complete +2026-12-25T00:00:00Z +- +0 pictures +0 bytes\n$")
            r = run("--list", "--open", "--json", "--spool", spool, program=HOST_BIN)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertEqual([o["folder"] for o in json.loads(r.stdout)], ["ORDER-100001", "ORDER-100002"])
            r = run("--list", "--done", "--json", "--spool", spool, program=HOST_BIN)
            self.assertEqual(r.stdout, "[]\n")

    def test_manual_pages_render(self):
        for name in ("slidecast", "slidecast-host"):
            with self.subTest(page=name):
                r = rendered_page(name)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertTrue(re.match(r"%s\(1\)" % name.upper(), r.stdout), r.stdout[:80])
                for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"):
                    self.assertRegex(r.stdout, r"(?m)^%s$" % heading)
                self.assertIn("--version", r.stdout)

    def test_what_a_reader_copies_from_a_manual_page_works(self):
        # Each example is one command to a shell (pasted, an unquoted & would
        # put it in the background), and each JSON object in the text parses.
        for name in ("slidecast", "slidecast-host"):
            with self.subTest(page=name):
                text = rendered_page(name).stdout
                examples = text.split("\nEXAMPLES\n", 1)[1].split("\nSEE ALSO\n", 1)[0]
                commands, words = [], None
                for line in examples.splitlines():
                    if re.match(r" {7}\S", line) and words is None and line.strip().startswith("slidecast"):
                        words = line.strip()
                    elif re.match(r" {7}\S", line) and words is not None:
                        words += " " + line.strip()
                    elif words is not None:
                        commands.append(words)
                        words = None
                self.assertTrue(commands, examples)
                for command in commands:
                    lexer = shlex.shlex(command, posix=True, punctuation_chars=True)
                    operators = [t for t in lexer if t and all(c in "();<>|&" for c in t)]
                    self.assertEqual(operators, [], command)
                flat = " ".join(text.split())
                for found in re.findall(r'\{"[^{}]*\}', flat):
                    try:
                        json.loads(found)
                    except ValueError:
                        self.fail("not JSON: " + found)

    def test_every_flag_of_help_has_an_entry_in_the_manual_page_and_back(self):
        for name, program in [("slidecast", BIN), ("slidecast-host", HOST_BIN)]:
            with self.subTest(program=name):
                listed, faults = help_flags(run("--help", program=program).stdout)
                source, tags = manual_page(name)
                self.assertIn("--version", listed)
                self.assertEqual(sorted(listed - tags), [], "in --help, not in the manual page")
                self.assertEqual(sorted(tags - listed), [], "in the manual page, not in --help")
                # The test-only switches are named on the page as one group.
                self.assertEqual([f for f in faults if not f.startswith("--fault-")], [])
                if faults:
                    self.assertIn("\\-\\-fault\\-", source)

    def test_the_service_units_command_line_is_one_the_host_takes(self):
        unit = os.path.join(harness.source_dir(), "tools", "slidecast-host.service")
        with open(unit) as f:
            text = f.read().replace("\\\n", " ")
        exec_start = next(line for line in text.splitlines() if line.startswith("ExecStart="))
        argv = shlex.split(exec_start[len("ExecStart="):])
        self.assertEqual(os.path.basename(argv[0]), "slidecast-host")
        self.assertIn("--listen", argv)
        with tempfile.TemporaryDirectory() as d:
            # The spool in a folder of the test's; the certificate is not there.
            argv[argv.index("--spool") + 1] = os.path.join(d, "orders")
            r = subprocess.run([HOST_BIN] + argv[1:], capture_output=True, text=True, timeout=30,
                               stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("/etc/slidecast/bureau.pem: not a usable certificate", r.stderr)

    def test_install_puts_the_programs_and_their_pages_under_the_prefix(self):
        build = os.environ.get("SLIDECAST_BUILD_DIR")
        if not build:
            raise unittest.SkipTest("SLIDECAST_BUILD_DIR does not name the build")
        with tempfile.TemporaryDirectory() as prefix:
            r = subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build, "--prefix", prefix],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for path in ("bin/slidecast", "bin/slidecast-host"):
                self.assertTrue(os.access(os.path.join(prefix, path), os.X_OK), path)
            for page in ("slidecast.1.gz", "slidecast-host.1.gz"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "man", "man1", page)), page)
            r = subprocess.run([os.path.join(prefix, "bin", "slidecast"), "-V"], capture_output=True, text=True,
                               timeout=10)
            self.assertEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()
