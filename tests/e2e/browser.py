"""Headless Chromium driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: JSON messages ending in NUL on descriptors 3 and
4), so nothing beyond the chromium package is needed. Chromium comes from
Debian's package; when it is missing it is installed, and only when that
fails are the tests that need it skipped."""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest


def chromium_path():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    try:
        r = subprocess.run(["apt-get", "install", "-y", "-qq", "chromium"], capture_output=True, timeout=280,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if r.returncode != 0:
            raise unittest.SkipTest("chromium is not installed and apt-get could not install it: "
                                    + r.stderr.decode(errors="replace").strip()[-300:])
    except (OSError, subprocess.TimeoutExpired) as e:
        raise unittest.SkipTest("chromium is not installed and apt-get could not install it: %s" % e)
    path = shutil.which("chromium")
    if not path:
        raise unittest.SkipTest("chromium is not installed (apt-get installed no chromium command)")
    return path


class Browser:
    def __init__(self, width=1280, height=800):
        self.profile = tempfile.mkdtemp(prefix="slidecast-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def descriptors():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(
            [chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--hide-scrollbars",
             "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height), "about:blank"],
            preexec_fn=descriptors, close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buf = b""
        self._id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.size(width, height)

    def call(self, method, params=None, session=False, timeout=30):
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        end = time.monotonic() + timeout
        while True:
            while b"\0" in self._buf:
                raw, self._buf = self._buf.split(b"\0", 1)
                m = json.loads(raw)
                if m.get("id") == self._id:
                    if "error" in m:
                        raise RuntimeError("%s: %s" % (method, m["error"]))
                    return m.get("result", {})
                self.events.append(m)
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(method)
            r, _, _ = select.select([self._from_browser], [], [], left)
            if r:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium went away")
                self._buf += chunk

    def size(self, width, height, mobile=False):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile}, session=True)

    def timezone(self, zone):
        """Times in the page as in the zone named (an IANA name)."""
        self.call("Emulation.setTimezoneOverride", {"timezoneId": zone}, session=True)

    def media(self, kind):
        """The page laid out for "print", or for the screen again ("")."""
        self.call("Emulation.setEmulatedMedia", {"media": kind}, session=True)

    def pdf(self, path):
        """The page printed to a PDF file (A4); its number of pages."""
        data = base64.b64decode(self.call("Page.printToPDF", {"paperWidth": 8.27, "paperHeight": 11.69},
                                          session=True)["data"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return len(re.findall(rb"/Type\s*/Page\b", data))

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                      session=True)
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def wait_for(self, expression, timeout=15.0, what=None):
        end = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except RuntimeError:
                value = None   # a page being replaced
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for " + (what or expression))
            time.sleep(0.1)

    def open(self, url, timeout=15.0):
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_for("document.readyState === 'complete' && location.href === %s" % json.dumps(url), timeout,
                      "the page " + url)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except (OSError, RuntimeError, TimeoutError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self.profile, True)
