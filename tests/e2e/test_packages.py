"""The bureau's packages and services: the Debian packages that cpack makes
of this build, which lintian finds nothing to say about; the systemd units,
rated at most 2.0 by systemd-analyze security and without a setting it does
not know; the user and folders that the package's sysusers.d and tmpfiles.d
files make, the ones the units name; and the host telling systemd through
sd_notify that it is ready, once it takes calls, and that it is stopping,
while bad settings end it with a status that the units do not restart.

The packages are made of the programs of this build (the test build's,
with the sanitizers), not of a release build: cpack of a finished build
takes seconds where a release build of its own would take minutes."""
import glob
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_host import host_bin  # noqa: E402

UNITS = ("slidecast-host.service", "slidecast-inbox.service")


def unit_path(name):
    return os.path.join(harness.source_dir(), "tools", name)


def unit_settings(name):
    """The [Service] and [Unit] settings of a unit file: key -> list of values."""
    settings = {}
    with open(unit_path(name)) as f:
        text = f.read().replace("\\\n", " ")
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;[" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def spool_of(name):
    argv = unit_settings(name)["ExecStart"][0].split()
    return argv[argv.index("--spool") + 1]


def build_dir():
    path = os.environ.get("SLIDECAST_BUILD_DIR")
    if not path or not os.path.exists(os.path.join(path, "CPackConfig.cmake")):
        raise unittest.SkipTest("SLIDECAST_BUILD_DIR does not name a configured build")
    return path


class UnitTest(unittest.TestCase):
    """Each unit is hardened: systemd-analyze rates it 2.0 at most, and reads
    every line of it (an unknown or misspelt setting would be ignored, and
    the rating with it). The inbox's command line is one the host takes (the
    host's is tried in test_flags)."""

    def test_the_inbox_units_command_line_is_one_the_host_takes(self):
        host = host_bin()
        argv = unit_settings("slidecast-inbox.service")["ExecStart"][0].split()
        self.assertEqual(argv[0], "slidecast-host")
        token = argv[argv.index("--web-token") + 1]
        if os.path.exists(token):
            self.skipTest(token + " is there: the inbox would serve beyond this machine")
        with tempfile.TemporaryDirectory() as d:
            # The spool in a folder of the test's; the token is not there.
            argv[argv.index("--spool") + 1] = d
            r = subprocess.run([host] + argv[1:], capture_output=True, text=True, timeout=30,
                               stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("--web-token %s: cannot be read" % token, r.stderr)

    def test_units_are_rated_at_most_2(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed (the systemd package)")
        for name in UNITS:
            with self.subTest(unit=name):
                r = subprocess.run(["systemd-analyze", "security", "--offline=true", unit_path(name)],
                                   capture_output=True, text=True, timeout=60)
                if "--offline" in r.stderr and ("unrecognized" in r.stderr or "unknown" in r.stderr):
                    self.skipTest("this systemd-analyze has no --offline (systemd 250 and later do): "
                                  + r.stderr.strip())
                m = re.search(r"Overall exposure level for %s: ([0-9.]+)" % re.escape(name), r.stdout)
                self.assertIsNotNone(m, r.stdout + r.stderr)
                self.assertLessEqual(float(m.group(1)), 2.0, r.stdout)
                self.assertEqual(r.stderr.strip(), "", "systemd-analyze warns about the unit")


class PackageTest(unittest.TestCase):
    """cpack -G DEB of the test build: what each package holds, lintian on
    both, and what their scripts make from the sysusers.d and tmpfiles.d
    files they ship."""

    @classmethod
    def setUpClass(cls):
        build = build_dir()
        if not shutil.which("dpkg-shlibdeps"):
            raise unittest.SkipTest("dpkg-shlibdeps is not installed (dpkg-dev): cpack finds the "
                                    "packages' dependencies with it")
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        cpack = os.path.join(os.path.dirname(cmake), "cpack") if os.path.isabs(cmake) else "cpack"
        cls.out = tempfile.mkdtemp(prefix="slidecast-packages-")
        r = subprocess.run([cpack, "-G", "DEB", "-B", cls.out, "--config",
                            os.path.join(build, "CPackConfig.cmake")],
                           cwd=build, capture_output=True, text=True, timeout=240)
        if r.returncode != 0:
            shutil.rmtree(cls.out, True)
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        cls.debs = {}
        for path in glob.glob(os.path.join(cls.out, "*.deb")):
            cls.debs[os.path.basename(path).split("_")[0]] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    def contents(self, package):
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.debs[package]], capture_output=True,
                                 check=True).stdout
        names = subprocess.run(["tar", "-t"], input=listing, capture_output=True, check=True).stdout
        return {n[1:] for n in names.decode().split() if not n.endswith("/")}

    def test_each_package_holds_its_program_and_what_runs_it(self):
        self.assertEqual(sorted(self.debs), ["slidecast", "slidecast-host"])
        for package, files in {
            "slidecast": ["/usr/bin/slidecast", "/usr/share/man/man1/slidecast.1.gz",
                          "/usr/share/doc/slidecast/copyright"],
            "slidecast-host": ["/usr/bin/slidecast-host", "/usr/share/man/man1/slidecast-host.1.gz",
                               "/usr/lib/systemd/system/slidecast-host.service",
                               "/usr/lib/systemd/system/slidecast-inbox.service",
                               "/usr/lib/sysusers.d/slidecast.conf", "/usr/lib/tmpfiles.d/slidecast.conf",
                               "/usr/share/doc/slidecast-host/copyright"],
        }.items():
            with self.subTest(package=package):
                held = self.contents(package)
                for f in files:
                    self.assertIn(f, held)
                # Nothing of the other package, nothing outside /usr.
                self.assertEqual([f for f in held if not f.startswith("/usr/")], [])
                self.assertEqual(len([f for f in held if f.startswith("/usr/bin/")]), 1, held)

    def test_lintian_finds_nothing(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (tools/deps.sh installs it)")
        r = subprocess.run(["lintian", "--fail-on", "none"] + sorted(self.debs.values()),
                           capture_output=True, text=True, timeout=240)
        # Errors and warnings; its notes for information (I:) are not asked for.
        said = [line for line in r.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(said, [], r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_user_and_folders_are_those_the_units_name(self):
        for tool in ("systemd-sysusers", "systemd-tmpfiles"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed (the systemd package)")
        if os.geteuid() != 0:
            self.skipTest("giving folders to the user needs root")
        root = tempfile.mkdtemp(prefix="slidecast-root-")
        self.addCleanup(shutil.rmtree, root, True)
        subprocess.run(["dpkg-deb", "-x", self.debs["slidecast-host"], root], check=True)
        os.mkdir(os.path.join(root, "etc"))
        # What postinst runs, in a root of its own.
        for argv in (["systemd-sysusers", "--root", root, "slidecast.conf"],
                     ["systemd-tmpfiles", "--root", root, "--create", "slidecast.conf"]):
            r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
        def entries(name):
            with open(os.path.join(root, "etc", name)) as f:
                return {line.split(":")[0]: line.rstrip("\n").split(":") for line in f}
        users, groups = entries("passwd"), entries("group")
        for name in UNITS:
            with self.subTest(unit=name):
                u = unit_settings(name)
                user, group = u["User"][0], u["Group"][0]
                self.assertIn(user, users)
                self.assertIn(group, groups)
                uid, gid = int(users[user][2]), int(groups[group][2])
                self.assertEqual(users[user][6], "/usr/sbin/nologin")
                # The spool: the user's alone (the card numbers are in it),
                # and systemd makes the same folder at start.
                spool = spool_of(name)
                st = os.stat(root + spool)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (uid, gid, 0o700))
                self.assertEqual("/var/lib/" + u["StateDirectory"][0], spool)
                self.assertEqual(u["StateDirectoryMode"][0], "0700")
                # The certificates and the token: root's, read by the group.
                for flag in ("--tls-key", "--web-token"):
                    argv = u["ExecStart"][0].split()
                    if flag in argv:
                        folder = os.path.dirname(argv[argv.index(flag) + 1])
                        st = os.stat(root + folder)
                        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, gid, 0o750))


class NotifyTest(unittest.TestCase):
    """Type=notify: READY=1 once the host takes calls (its address printed
    and the port open) or the inbox serves, STOPPING=1 at SIGTERM; bad
    settings end it before READY=1 with a status the units do not restart."""

    def setUp(self):
        self.bin = host_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-notify-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "orders")
        os.mkdir(self.spool)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.sock.close)
        self.sock_path = os.path.join(self.work, "notify")
        self.sock.bind(self.sock_path)

    def start(self, flags):
        p = subprocess.Popen([self.bin] + flags, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, NOTIFY_SOCKET=self.sock_path))
        self.addCleanup(self.end, p)
        return p

    def end(self, p):
        if p.poll() is None:
            p.kill()
        p.communicate()

    def message(self, timeout=20):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        self.assertTrue(ready, "nothing from the host on NOTIFY_SOCKET in %d s" % timeout)
        return self.sock.recv(4096).decode()

    def test_ready_once_serving_and_stopping_at_sigterm(self):
        for what, flags in [("listener", ["--listen", "127.0.0.1:0"]),
                            ("inbox alone", ["--web", "127.0.0.1:0"])]:
            with self.subTest(what=what):
                p = self.start(flags + ["--spool", self.spool])
                self.assertEqual(self.message(), "READY=1")
                if what == "listener":
                    # Said after the address, which takes a call at once.
                    readable, _, _ = select.select([p.stdout], [], [], 0)
                    self.assertTrue(readable, "READY=1 before the address was printed")
                    port = int(p.stdout.readline().decode().rsplit(":", 1)[1])
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                p.send_signal(signal.SIGTERM)
                self.assertEqual(self.message(), "STOPPING=1")
                self.assertEqual(p.wait(20), 0)

    def test_bad_settings_end_it_with_a_status_not_restarted(self):
        not_restarted = set()
        for name in UNITS:
            statuses = {int(s) for v in unit_settings(name)["RestartPreventExitStatus"] for s in v.split()}
            not_restarted = statuses if not not_restarted else not_restarted & statuses
        missing = os.path.join(self.work, "missing")
        token = os.path.join(self.work, "token")
        with open(token, "w") as f:
            f.write("\n")
        for what, flags in [
            ("a misspelt flag", ["--listen", "127.0.0.1:0", "--tls-crt", missing]),
            ("no certificate", ["--listen", "127.0.0.1:0", "--tls-cert", missing, "--tls-key", missing]),
            ("a spool that is a file", ["--listen", "127.0.0.1:0", "--spool", token]),
            ("an empty token", ["--web", "0.0.0.0:0", "--web-token", token]),
        ]:
            with self.subTest(what=what):
                if "--spool" not in flags:
                    flags = flags + ["--spool", self.spool]
                p = self.start(flags)
                _, err = p.communicate(timeout=20)
                self.assertIn(p.returncode, not_restarted, err.decode())
                self.assertNotEqual(p.returncode, 0)
                ready, _, _ = select.select([self.sock], [], [], 0)
                self.assertFalse(ready, "a host that did not start said it was ready")


if __name__ == "__main__":
    unittest.main()
