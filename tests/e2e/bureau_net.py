"""Bureaus on the network that misbehave, for the tests, on 127.0.0.1 only:
a listener that takes each connection (over TLS when given a certificate)
and plays a fault: accepting and never speaking, flooding the caller, or
accepting the logon and hanging up. It also makes test certificates with
the openssl command. Every loop here is bounded in time."""
import os
import select
import socket
import ssl
import subprocess
import threading
import time

LOGON, ANSWER = b"SLCASTLOG", b"CORVELLA-OK "   # the logon texts both programs share by default
CALL_LIMIT_S = 240      # no connection is served longer than this
FLOOD_LIMIT = 4 << 20   # bytes a flood sends at most


def make_certs(folder):
    """ca.pem (the bureau's CA), other.pem (a CA nobody signed with), and
    bureau.pem / bureau.key for 127.0.0.1 and localhost, signed by ca.pem."""
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other"):
        run("req", "-x509", *ec, "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2",
            "-subj", "/CN=" + ca)
    run("req", *ec, "-keyout", "bureau.key", "-out", "bureau.csr", "-subj", "/CN=bureau")
    with open(os.path.join(folder, "bureau.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "bureau.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "bureau.ext", "-out", "bureau.pem")


def free_port():
    """A port on 127.0.0.1 that nobody listens on (bound and let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Listener:
    """mode: "silent", "flood" or "hangup" (answers the logon, then
    closes). cert, key: serve TLS."""

    def __init__(self, mode, cert=None, key=None):
        self.mode = mode
        self.ctx = None
        if cert:
            self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ctx.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0        # connections taken
        self.ended = 0           # connections whose caller closed them
        self.handshake_errors = []
        self.sent = 0            # bytes a flood sent
        self._stop = threading.Event()
        self._threads = []
        self._main = threading.Thread(target=self._accept_loop, daemon=True)
        self._main.start()

    def close(self):
        self._stop.set()
        self._main.join(5)
        for t in self._threads:
            t.join(5)
        self.sock.close()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, conn):
        deadline = time.monotonic() + CALL_LIMIT_S
        try:
            if self.ctx:
                conn.settimeout(10)
                try:
                    conn = self.ctx.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError) as e:
                    self.handshake_errors.append(str(e))
                    return
            conn.setblocking(False)
            self._fault(conn, deadline)
        finally:
            conn.close()

    def _recv(self, conn):
        """Bytes from the caller; b"" when it closed; None when none wait."""
        try:
            return conn.recv(4096)
        except (ssl.SSLWantReadError, BlockingIOError):
            return None
        except (ConnectionError, ssl.SSLError, OSError):
            return b""

    def _fault(self, conn, deadline):
        chunk = b"FLOOD!" * 1000
        heard = b""
        while not self._stop.is_set() and time.monotonic() < deadline:
            want_out = self.mode == "flood" and self.sent < FLOOD_LIMIT
            r, w, _ = select.select([conn], [conn] if want_out else [], [], 0.1)
            if r:
                data = self._recv(conn)
                if data == b"":
                    self.ended += 1
                    return
                heard += data or b""
                if self.mode == "hangup" and len(heard) >= len(LOGON):
                    conn.setblocking(True)
                    conn.sendall(ANSWER if heard.startswith(LOGON) else b"LOGON FAILED")
                    return
            if w:
                try:
                    self.sent += conn.send(chunk)
                except (ssl.SSLWantWriteError, BlockingIOError):
                    pass
                except (ConnectionError, ssl.SSLError, OSError):
                    self.ended += 1
                    return
