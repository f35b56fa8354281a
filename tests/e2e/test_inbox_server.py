"""The inbox over HTTP against what comes from outside: requests for files
outside an order's folder, damaged folders, changes without the page's
token or from another site, the token that guards the whole inbox, and
clients that send too much or too slowly while the host takes a call."""
import base64
import http.client
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_call as calls  # noqa: E402
import test_host as line  # noqa: E402
from inbox_host import Inbox, order_folder, quadrant_tga  # noqa: E402

SECRET = b"the bureau's own secret text"


def request(port, method, path, body=None, headers=None, timeout=10):
    """One request with the path sent exactly as given; (status, headers, body)."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.putrequest(method, path, skip_host="Host" in (headers or {}), skip_accept_encoding=True)
        for k, v in (headers or {}).items():
            c.putheader(k, v)
        if body is not None:
            c.putheader("Content-Type", "application/x-www-form-urlencoded")
            c.putheader("Content-Length", str(len(body)))
        c.endheaders(body.encode() if body is not None else None)
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        c.close()


def token_of(page):
    return re.search(rb'name=token value="([0-9a-f]+)"', page).group(1).decode()


class InboxServerTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-inbox-http-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.spool = os.path.join(self.work, "bureau")
        os.mkdir(self.spool)
        self.tga = quadrant_tga(64, 48)
        self.order = order_folder(self.spool, "ORDER-100001", 100001, customer="Ann Lee",
                                  files={"A.TGA": self.tga, "B.PIC": b"pic"})
        with open(os.path.join(self.work, "secret.txt"), "wb") as f:
            f.write(SECRET)
        os.symlink(os.path.join(self.work, "secret.txt"), os.path.join(self.order, "LINK.TGA"))
        outside = order_folder(self.work, "outside", 7, files={"secret.txt": SECRET})
        os.symlink(outside, os.path.join(self.spool, "ORDER-100002"))

    def start(self, *flags):
        inbox = Inbox(self.spool, *flags, log=os.path.join(self.work, "inbox-%d.log" % len(os.listdir(self.work))))
        self.addCleanup(inbox.stop)
        return inbox

    def test_downloads_stay_inside_the_orders_folder(self):
        port = self.start().port
        status, headers, body = request(port, "GET", "/orders/ORDER-100001/files/A.TGA")
        self.assertEqual(status, 200)
        self.assertEqual(body, self.tga)
        self.assertEqual(headers["Content-Disposition"], "attachment; filename=\"A.TGA\"; filename*=UTF-8''A.TGA")
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        for path in ["/orders/ORDER-100001/files/../../secret.txt", "/orders/ORDER-100001/files/..%2F..%2Fsecret.txt",
                     "/orders/ORDER-100001/files/%2E%2E%2F%2E%2E%2Fsecret.txt", "/orders/ORDER-100001/files/%2e%2e",
                     "/orders/ORDER-100001/files/%2F" + self.work.lstrip("/") + "%2Fsecret.txt",
                     "/orders/ORDER-100001/files/" + self.work + "/secret.txt",
                     "/orders/ORDER-100001/files/LINK.TGA", "/orders/ORDER-100001/thumbs/LINK.TGA",
                     "/orders/ORDER-100002/files/secret.txt", "/orders/ORDER-100002", "/orders/ORDER-100002.tar",
                     "/orders/..%2Foutside/files/secret.txt", "/orders/ORDER-100001/files/%00",
                     "/orders/ORDER-100001/files/.thumbs", "/../secret.txt", "/%2E%2E/secret.txt",
                     "/orders/ORDER-100001/thumbs/B.PIC", "/orders/ORDER-100009/files/A.TGA"]:
            status, _, body = request(port, "GET", path)
            self.assertEqual(status, 404, path)
            self.assertNotIn(SECRET, body, path)
        # The whole order as tar: every file of the folder, no link.
        status, headers, body = request(port, "GET", "/orders/ORDER-100001.tar")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/x-tar")
        with tarfile.open(fileobj=io.BytesIO(body)) as t:
            self.assertEqual(t.getnames(), ["ORDER-100001/A.TGA", "ORDER-100001/B.PIC", "ORDER-100001/order.json"])
            self.assertEqual(t.extractfile("ORDER-100001/A.TGA").read(), self.tga)
        # The thumbnail is made once and kept beside the order.
        status, headers, png = request(port, "GET", "/orders/ORDER-100001/thumbs/A.TGA")
        self.assertEqual((status, headers["Content-Type"], png[:8]), (200, "image/png", b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(os.listdir(os.path.join(self.order, ".thumbs")), ["A.TGA.png"])

    def test_damaged_and_half_written_folders_show_as_unreadable(self):
        with open(os.path.join(order_folder(self.spool, "ORDER-100003", 100003), "order.json"), "w") as f:
            f.write('{"order_number": 100003, "status": ')
        os.mkdir(os.path.join(self.spool, "ORDER-100004-INCOMPLETE"))   # nothing written yet
        with open(os.path.join(self.spool, "ORDER-100004-INCOMPLETE", "X.PIC.partial"), "wb") as f:
            f.write(b"xx")
        os.mkdir(os.path.join(self.spool, ".incoming-100005"))
        port = self.start().port
        status, _, body = request(port, "GET", "/")
        self.assertEqual(status, 200)
        rows = re.findall(rb'<tr id="(ORDER-[^"]+)">.*?<span class="st st-([a-z]+)">', body)
        self.assertEqual(rows, [(b"ORDER-100004-INCOMPLETE", b"unreadable"), (b"ORDER-100003", b"unreadable"),
                                (b"ORDER-100001", b"complete")])
        self.assertIn(b">Ann Lee<", body)
        status, _, body = request(port, "GET", "/orders/ORDER-100004-INCOMPLETE")
        self.assertEqual(status, 200)
        self.assertIn(b"is unreadable", body)
        self.assertIn(b'href="/orders/ORDER-100004-INCOMPLETE/files/X.PIC.partial"', body)
        self.assertEqual(request(port, "GET", "/orders/ORDER-100003")[0], 200)
        self.assertEqual(request(port, "GET", "/orders/ORDER-100001")[0], 200)

    def test_marking_done_takes_the_pages_token_and_outlives_the_server(self):
        inbox = self.start()
        port = inbox.port
        page = request(port, "GET", "/orders/ORDER-100001")[2]
        token = token_of(page)
        here = {"Origin": "http://127.0.0.1:%d" % port}
        refused = [("POST", "mark=done", here), ("POST", "token=0&mark=done", here),
                   ("POST", "token=%s&mark=done" % token, {"Origin": "http://evil.example"}),
                   ("POST", "token=%s&mark=done" % token, {"Host": "evil.example:%d" % port}),
                   ("POST", "token=%s&mark=done&" % token + "x" * 20000, here)]
        for method, body, headers in refused:
            status = request(port, method, "/orders/ORDER-100001/mark", body, headers)[0]
            self.assertIn(status, (403, 413), (body[:40], headers))
        self.assertEqual(request(port, "GET", "/orders/ORDER-100001/mark?token=%s&mark=done" % token)[0], 404)
        self.assertFalse(os.path.exists(os.path.join(self.order, "status.json")))

        status, headers, _ = request(port, "POST", "/orders/ORDER-100001/mark", "token=%s&mark=done" % token, here)
        self.assertEqual(status, 303)
        self.assertTrue(headers["Location"].endswith("/orders/ORDER-100001"), headers)
        with open(os.path.join(self.order, "status.json")) as f:
            self.assertEqual(json.load(f)["status"], "done")
        self.assertEqual([n for n in os.listdir(self.order) if n.startswith(".status")], [])

        # Started again: still done, and the old page's token no longer works.
        self.assertEqual(inbox.stop(), 0, inbox.messages())
        port = self.start().port
        page = request(port, "GET", "/orders/ORDER-100001")[2]
        self.assertIn(b">Reopen</button>", page)
        self.assertIn(b'<span class="st st-done">done</span>', request(port, "GET", "/?status=done")[2])
        self.assertEqual(request(port, "POST", "/orders/ORDER-100001/mark", "token=%s&mark=open" % token,
                                 {"Origin": "http://127.0.0.1:%d" % port})[0], 403)
        listed = subprocess.run([calls.host_bin(), "--list", "--spool", self.spool], capture_output=True, text=True)
        self.assertRegex(listed.stdout, r"(?m)^100001 +done ")
        status = request(port, "POST", "/orders/ORDER-100001/mark", "token=%s&mark=open" % token_of(page),
                         {"Origin": "http://127.0.0.1:%d" % port})[0]
        self.assertEqual(status, 303)
        self.assertIn(b">Mark done</button>", request(port, "GET", "/orders/ORDER-100001")[2])

    def test_a_token_file_guards_the_whole_inbox(self):
        path = os.path.join(self.work, "token")
        with open(path, "w") as f:
            f.write("s3cret-of-the-bureau\n")
        port = self.start("--web-token", path).port
        for p in ["/", "/stamp", "/orders/ORDER-100001", "/orders/ORDER-100001/files/A.TGA", "/nothing"]:
            status, headers, body = request(port, "GET", p)
            self.assertEqual(status, 401, p)
            self.assertIn("Basic", headers.get("WWW-Authenticate", ""))
            self.assertNotIn(b"Ann Lee", body)
        basic = base64.b64encode(b"bureau:s3cret-of-the-bureau").decode()
        self.assertEqual(request(port, "GET", "/", headers={"Authorization": "Basic " + basic})[0], 200)
        self.assertEqual(request(port, "GET", "/", headers={"Authorization": "Bearer s3cret-of-the-bureau"})[0], 200)
        self.assertEqual(request(port, "GET", "/", headers={"Authorization": "Bearer s3cret"})[0], 401)
        # Beyond the loopback only with a token (refused before anything listens).
        r = subprocess.run([calls.host_bin(), "--web", "0.0.0.0:0", "--spool", self.spool], capture_output=True,
                           text=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--web 0.0.0.0:0 listens beyond this machine: give --web-token FILE", r.stderr)
        with open(path, "w") as f:
            f.write("\n")
        r = subprocess.run([calls.host_bin(), "--web", "0", "--web-token", path, "--spool", self.spool],
                           capture_output=True, text=True, timeout=10)
        self.assertEqual((r.returncode, r.stderr), (1, "slidecast-host: --web-token %s: give the secret on one line\n"
                                                    % path))

    def test_a_port_already_served_is_refused(self):
        port = self.start().port
        r = subprocess.run([calls.host_bin(), "--web", str(port), "--spool", self.spool], capture_output=True,
                           text=True, timeout=10)
        self.assertEqual((r.returncode, r.stderr), (1, "slidecast-host: --web 127.0.0.1:%d: cannot listen there "
                                                    "(in use, or not an address of this machine)\n" % port))
        self.assertEqual(request(port, "GET", "/")[0], 200)   # the first one serves on

    def test_floods_and_slow_clients_are_bounded_and_calls_go_on(self):
        log = open(os.path.join(self.work, "host.log"), "w+b")
        self.addCleanup(log.close)
        host = subprocess.Popen([calls.host_bin(), "--pty", "--web", "0", "--spool", self.spool, "--ring-delay", "0.5"],
                                stdout=subprocess.PIPE, stderr=log)
        self.addCleanup(lambda: (host.poll() is None and host.terminate(), host.wait(15), host.stdout.close()))
        path = host.stdout.readline().decode().strip()
        end = time.monotonic() + 10
        port = None
        while port is None and time.monotonic() < end:
            log.seek(0)
            m = re.search(rb"inbox at http://127\.0\.0\.1:(\d+)/", log.read())
            port = int(m.group(1)) if m else time.sleep(0.05)
        self.assertIsNotNone(port)

        # Slow clients: more than the inbox serves at once, each sending a
        # header line now and then and never ending its request.
        slow = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            slow.append(s)
        stop = threading.Event()
        closed_by_server = []

        def trickle():
            until = time.monotonic() + 20
            while not stop.is_set() and time.monotonic() < until and len(closed_by_server) < len(slow):
                for s in slow:
                    if s in closed_by_server:
                        continue
                    try:
                        s.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        closed_by_server.append(s)
                stop.wait(0.5)

        t = threading.Thread(target=trickle)
        t.start()
        self.addCleanup(lambda: (stop.set(), t.join(), [s.close() for s in slow]))

        # A call meanwhile: the host answers, receives and confirms as ever.
        c = line.Caller(path)
        self.addCleanup(c.close)
        c.connect()
        self.assertEqual(c.logon(), line.ANSWER)
        self.assertEqual(c.send_file(b"BILLINGS.DAT", b"B" * 526), bytes([line.NAK] + [line.ACK] * 6))
        self.assertEqual(c.send_file(b"ordrtofc.new", b"T" * 60 + b"\r\n" + b"P" * 60 + b"\r\n"),
                         bytes([line.NAK, line.ACK, line.ACK]))
        self.assertEqual(c.send_file(b"ONE.PIC     ", b"x" * 100), bytes([line.NAK, line.ACK, line.ACK]))
        number = c.done().decode().strip()
        self.assertRegex(number, r"^\d{6}$")

        # Every slow request is cut off once its time is up.
        t.join(25)
        self.assertEqual(len(closed_by_server), len(slow))
        # Too much at once: a huge query string and huge headers are refused,
        # a hundred requests together are all answered.
        def status_of(path, headers=None):
            try:
                return request(port, "GET", path, headers=headers)[0]
            except (ConnectionError, http.client.HTTPException):
                return "dropped"

        self.assertEqual(status_of("/?q=" + "a" * 20000), 414)
        self.assertEqual(status_of("/?q=" + "a" * 200000), "dropped")
        self.assertIn(status_of("/", {"X-Big-%d" % i: "v" * 4000 for i in range(40)}), (400, "dropped"))
        answers = []

        def get():
            try:
                answers.append(request(port, "GET", "/?status=open", timeout=30)[0])
            except OSError as e:
                answers.append(str(e))

        many = [threading.Thread(target=get) for _ in range(100)]
        for g in many:
            g.start()
        for g in many:
            g.join(60)
        self.assertEqual(answers, [200] * 100)
        status, _, body = request(port, "GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b'id="ORDER-%s"' % number.encode(), body)   # the call's order, on the list
        host.terminate()
        self.assertEqual(host.wait(15), 0)


if __name__ == "__main__":
    unittest.main()
