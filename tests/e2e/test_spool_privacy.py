"""slidecast-host keeps its spool to the bureau: under umask 022 an order
over the listener leaves folders 0700 and files 0600, or 02750 and 0640 of
the --group; order.json, order.txt, --list and --show show only the
card's last four digits while order.dat keeps it whole; a group the
machine does not have ends the host with status 1 and one line."""
import grp
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402,F401  (the system Python, as the other e2e tests)
from test_host import ANSWER, LOGON, host_bin  # noqa: E402
from test_listener import NetCaller, picture  # noqa: E402

CARD = b"4111 1111 1111 1234"
CARD_AT = 174   # the card number's field in the customer record


def billing():
    """order.dat of a one-picture order, paid by card."""
    data = bytearray(b"B" * 526)
    data[CARD_AT:CARD_AT + 20] = CARD + b"\0"
    return bytes(data)


def other_group():
    """A group the test may give files to, not its own where it has one."""
    mine = os.getegid()
    if os.geteuid() == 0:
        candidates = [g.gr_gid for g in grp.getgrall()]
    else:
        candidates = os.getgroups()
    for g in candidates:
        if g != mine:
            return g
    return mine


class SpoolPrivacyTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-private-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def run_host(self, spool, *flags, picture_bytes=1000):
        """A host on the listener for one order; its answer and what the
        host said on standard error."""
        err = tempfile.TemporaryFile(dir=self.work)
        self.addCleanup(err.close)
        p = subprocess.Popen([host_bin(), "--listen", "127.0.0.1:0", "--spool", spool] + list(flags),
                             stdout=subprocess.PIPE, stderr=err, umask=0o022)
        try:
            port = int(p.stdout.readline().decode().strip().split(":")[1])
            c = NetCaller(port)
            files = [(b"BILLINGS.DAT", billing()),
                     (b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"),
                     (b"PICTURE.PIC", picture(1, picture_bytes))]
            c.sock.sendall(LOGON)
            answer = c.read(12)
            for name, data in files:
                if answer == ANSWER and not c.send_file(name, data):
                    break
            if answer == ANSWER:
                c.sock.sendall(b"DONEDONEDONE\0")
                answer = c.read(7)
            c.close()
        finally:
            harness.stop(p)
        err.seek(0)
        return answer, err.read().decode("utf-8", "replace")

    def test_the_spool_is_the_bureaus_and_shows_the_card_s_last_four_digits(self):
        g = other_group()
        for what, flags, folders, files in (
                ("private", [], 0o700, 0o600),
                ("with the group", ["--group", grp.getgrgid(g).gr_name], 0o2750, 0o640)):
            with self.subTest(what):
                spool = os.path.join(self.work, what.replace(" ", "-"), "spool")
                os.makedirs(spool)
                os.chmod(spool, 0o755)   # a spool of an earlier run, open to all
                self.assertEqual(self.run_host(spool, *flags)[0], b"100001 ")
                for top, dirs, names in os.walk(spool):
                    for path, want in [(top, folders)] + [(os.path.join(top, n), files) for n in names]:
                        st = os.lstat(path)
                        self.assertEqual(oct(stat.S_IMODE(st.st_mode)), oct(want), path)
                        if flags:
                            self.assertEqual(st.st_gid, g, path)

                order = os.path.join(spool, "ORDER-100001")
                with open(os.path.join(order, "order.dat"), "rb") as f:
                    self.assertEqual(f.read(), billing(), "order.dat as it came")
                with open(os.path.join(order, "order.json")) as f:
                    self.assertEqual(json.load(f)["customer"]["card_number"], "**** **** **** 1234")
                shown = subprocess.run([host_bin(), "--show", "ORDER-100001", "--spool", spool],
                                       capture_output=True, check=True).stdout
                self.assertIn(b"**** **** **** 1234", shown)
                listed = subprocess.run([host_bin(), "--list", "--spool", spool],
                                        capture_output=True, check=True).stdout
                self.assertIn(b"100001   complete", listed)
                for top, _, names in os.walk(spool):
                    for n in names:
                        if n != "order.dat":
                            with open(os.path.join(top, n), "rb") as f:
                                self.assertNotIn(b"4111", f.read(), os.path.join(top, n))
                for out in (shown, listed):
                    self.assertNotIn(b"4111", out)

    def test_on_a_spool_that_fills_no_order_is_described_as_complete_unless_confirmed(self):
        # Room, in 4 KiB pages, for the order files but not the picture, the
        # picture but not the complete description, that but not the log
        # line ... and for all of it.
        results = {}

        def call(kb):
            mount = os.path.join(self.work, "fs-%d" % kb)
            os.mkdir(mount)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kb, "tmpfs", mount],
                              capture_output=True).returncode != 0:
                results[kb] = None
                return
            try:
                spool = os.path.join(mount, "spool")
                answer, said = self.run_host(spool, picture_bytes=3000 - 526 - 124)
                listed = subprocess.run([host_bin(), "--list", "--spool", spool], capture_output=True).stdout
                folders = sorted(n for n in os.listdir(spool) if n.startswith("ORDER-"))
                descriptions = {}
                for f in folders:
                    try:
                        with open(os.path.join(spool, f, "order.json")) as j:
                            descriptions[f] = json.load(j)
                    except (OSError, ValueError):
                        descriptions[f] = None
                results[kb] = (answer, said, listed, folders, descriptions)
            finally:
                subprocess.run(["umount", mount], capture_output=True)

        threads = [threading.Thread(target=call, args=(kb,)) for kb in (16, 20, 24, 28, 32, 64)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        if any(r is None for r in results.values()):
            self.skipTest("no tmpfs mount on this machine")
        for kb, (answer, said, listed, folders, descriptions) in sorted(results.items()):
            with self.subTest(room="%d KiB" % kb):
                if kb == 64:
                    self.assertEqual(answer, b"100001 ")
                if answer == b"100001 ":
                    self.assertEqual(folders, ["ORDER-100001"])
                    self.assertEqual(descriptions["ORDER-100001"]["status"], "complete")
                    continue
                self.assertEqual(folders, ["ORDER-100001-INCOMPLETE"])
                d = descriptions["ORDER-100001-INCOMPLETE"]
                self.assertIsNotNone(d, "the folder says it is not confirmed from its start")
                self.assertEqual(d["status"], "incomplete")
                self.assertTrue(d["reason"])
                self.assertIn(b"100001   incomplete ", listed)
                self.assertRegex(said, r"order ORDER-100001-INCOMPLETE incomplete: [^\n]*No space left on device"
                                 if answer == b"NOFILES" else r"ORDER-100001-INCOMPLETE")

    def test_a_group_the_machine_does_not_have_ends_the_host(self):
        spool = os.path.join(self.work, "spool")
        r = subprocess.run([host_bin(), "--listen", "127.0.0.1:0", "--spool", spool, "--group", "no-such-group-x"],
                           capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"slidecast-host: --group no-such-group-x: no such group\n")
        self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(spool), "nothing made")


if __name__ == "__main__":
    unittest.main()
