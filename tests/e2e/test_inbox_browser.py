"""The bureau's inbox in headless Chromium: an order sent through the
built-in host appears on the list by itself with its ship-to, comments and
the time in the browser's zone, an old INCOMPLETE folder is counted apart
from the open orders, the order's page shows the customer, the quantities
and a thumbnail with the picture's pixels and prints as one job ticket,
and marking it done changes the list and what slidecast-host --list says.
Screenshots of the list (desktop and phone size) and of the order page (on
screen and as printed), and the printed ticket, go to build/."""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_call as calls  # noqa: E402
from browser import Browser  # noqa: E402
from inbox_host import QUADRANTS, Inbox, order_folder, quadrant_tga  # noqa: E402


def screenshot_dir():
    return os.path.join(os.environ.get("SLIDECAST_BUILD_DIR", os.path.join(harness.source_dir(), "build")),
                        "inbox-screenshots")


class InboxBrowserTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="slidecast-inbox-")
        self.addCleanup(shutil.rmtree, self.work, True)
        pics = os.path.join(self.work, "pics")
        os.mkdir(pics)
        self.tga = quadrant_tga(128, 96)
        with open(os.path.join(pics, "TITLE.TGA"), "wb") as f:
            f.write(self.tga)
        with open(os.path.join(pics, "CHART.PIC"), "wb") as f:
            f.write(calls.picture_bytes(200, 1))
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes([(b"TITLE.TGA", b"Title <b>slide</b>"), (b"CHART.PIC", b"Growth chart")]))
        rec = bytearray(calls.cust_dat())
        rec[0:14] = b"Ann <i>Lee</i>"
        rec[31:45] = b'Acme "Slides"\0'
        rec[214:227] = b"Dock 4\0\0\0\0\0\0\0"   # ship_name, ship_addr1, ship_city, ship_state, ship_zip
        rec[245:254] = b"2 Side St"
        rec[307:313] = b"Shelby"
        rec[328:330] = b"OH"
        rec[331:336] = b"44875"
        with open(os.path.join(self.work, "cust.dat"), "wb") as f:
            f.write(bytes(rec))
        self.spool = os.path.join(self.work, "bureau")
        os.mkdir(self.spool)

    def send_order(self):
        t = harness.Terminal([harness.slidecast_bin(), "--com1", "host", "--printer",
                              os.path.join(self.work, "printout.txt"), "pics"], cwd=self.work)
        self.addCleanup(t.close)
        t.wait_for_text("Press A Key to Continue", 52, 22)
        t.send(" ")
        t.wait_for_text("Images Selected", 5, 21)
        t.key("F1", "Down", "F1")
        t.wait_for_text("   2 Images Selected", 0, 21)
        t.key("F3")
        t.wait_for_text("Billing info OK?", 2, 21)
        t.type("y")
        t.wait_for_text("Image Description", 12, 2)
        t.wait_quiet()
        # The title: 5 slides and 3 colour prints; a comment that is markup.
        t.type("c")
        t.wait_for_text("PgUp/PgDn", 46, 23)
        t.type("5")
        t.key("Tab")
        t.type("3")
        t.key("Esc")
        t.wait_for_text("Send Order", 45, 23)
        t.wait_quiet()
        t.type("e")
        t.wait_for_text("Rgt/Lft/Del/Home/End", 46, 23)
        t.type("<script>alert(1)</script>")
        t.key("Enter")
        t.type("Rush")
        t.key("Enter")
        t.wait_for_text("Send Order", 45, 23)
        t.wait_quiet()
        t.type("s")
        t.wait_for_text("Create Floppy Disk", 11, 23)
        t.wait_quiet()
        t.key("Enter")
        t.wait_for_text("Your Confirmation Number is ", 2, 14, timeout=90)
        return t.text(30, 14, 12).strip()

    def test_an_order_arrives_is_shown_and_marked_done(self):
        inbox = Inbox(self.spool)
        self.addCleanup(inbox.stop)
        b = Browser(1280, 800)
        self.addCleanup(b.close)
        b.timezone("Asia/Kolkata")   # UTC+5:30 all year
        b.open(inbox.url + "/")
        self.assertIn("No orders in the spool yet.", b.evaluate("document.body.innerText"))

        number = self.send_order()
        self.assertRegex(number, r"^\d{6}$")
        folder = "ORDER-" + number
        # The open list reloads itself when the order is there.
        b.wait_for("document.getElementById(%r) !== null" % folder, timeout=20, what="the order on the list")
        cells = "Array.from(document.getElementById(%r).cells).map(c => c.innerText.trim())"
        row = b.evaluate(cells % folder)
        self.assertEqual(row[0], number)
        self.assertEqual(row[2], "complete")
        self.assertEqual(row[3], 'Ann <i>Lee</i>\nAcme "Slides"')
        self.assertEqual(row[4], "Dock 4\n2 Side St\nShelby, OH 44875")   # ship to
        self.assertEqual(row[5:10], ["2", "6", "3", "0", "0"])   # pictures, slides, colour, b&w, overheads
        self.assertEqual(row[11], "<script>alert(1)</script>\nRush")   # the comments, as text
        self.assertEqual(b.evaluate("document.querySelectorAll('i, script:not([src])').length"), 0)
        # Received: UTC from the server, in the browser's zone once the
        # page's script has run, the UTC text kept as the title.
        when = b.evaluate("(() => { const t = document.getElementById(%r).querySelector('time');"
                          " return [t.getAttribute('datetime'), t.textContent, t.title]; })()" % folder)
        utc = datetime.datetime.strptime(when[0], "%Y-%m-%dT%H:%M:%SZ")
        local = utc + datetime.timedelta(hours=5, minutes=30)
        self.assertTrue(when[1].startswith(local.strftime("%Y-%m-%d %H:%M ")), when)
        self.assertEqual(when[2], utc.strftime("%Y-%m-%d %H:%M UTC"))

        # An old folder renamed INCOMPLETE whose order.json still says
        # complete: incomplete, and not counted among the open orders.
        stale = "ORDER-%d-INCOMPLETE" % (int(number) + 1)
        order_folder(self.spool, ".making", int(number) + 1, customer="Old Co", status="complete")
        os.rename(os.path.join(self.spool, ".making"), os.path.join(self.spool, stale))
        b.wait_for("document.getElementById(%r) !== null" % stale, timeout=20, what="the stale folder on the list")
        self.assertEqual(b.evaluate(cells % stale)[2], "incomplete its folder is named INCOMPLETE")
        self.assertEqual(b.evaluate("document.querySelector('header .counts').innerText"),
                         "2 orders: 1 open, 1 incomplete, 0 done")
        b.screenshot(os.path.join(screenshot_dir(), "list.png"))
        # Phone size: the rows become cards, nothing wider than the screen.
        b.size(390, 844, mobile=True)
        b.open(inbox.url + "/")
        self.assertLessEqual(b.evaluate("document.documentElement.scrollWidth"), 390)
        b.screenshot(os.path.join(screenshot_dir(), "list-phone.png"))
        b.size(1280, 800)

        b.open(inbox.url + "/orders/" + folder)
        text = b.evaluate("document.body.innerText")
        self.assertIn('Ann <i>Lee</i>\nAcme "Slides"', text)
        self.assertIn("<script>alert(1)</script>", text)   # the comment, as text
        lines = b.evaluate("Array.from(document.querySelectorAll('table.lines tr')).map("
                           "r => Array.from(r.cells).map(c => c.innerText.trim()))")
        self.assertEqual(lines[1], ["1", "TITLE.TGA", "Title <b>slide</b>", "5", "3", "0", "0"])
        self.assertEqual(lines[2], ["2", "CHART.PIC", "Growth chart", "1", "0", "0", "0"])
        self.assertEqual(lines[3], ["Total", "6", "3", "0", "0"])
        # The thumbnail as the browser decoded it: the picture's size and
        # each quadrant's colour.
        pixels = b.evaluate("""(async () => {
            const img = document.querySelector('.pics img');
            img.scrollIntoView();
            await img.decode();
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
            const w = c.width, h = c.height;
            return {w: w, h: h, q: [at(w / 4, h / 4), at(3 * w / 4, h / 4), at(w / 4, 3 * h / 4), at(3 * w / 4, 3 * h / 4)],
                    edge: [at(w / 2 - 1, 0), at(w / 2, 0)]};
        })()""")
        self.assertEqual((pixels["w"], pixels["h"]), (128, 96))
        self.assertEqual(pixels["q"], [list(c) + [255] for c in QUADRANTS])
        self.assertEqual(pixels["edge"], [list(QUADRANTS[0]) + [255], list(QUADRANTS[1]) + [255]])
        self.assertTrue(os.path.isfile(os.path.join(self.spool, folder, ".thumbs", "TITLE.TGA.png")))
        b.evaluate("window.scrollTo(0, 0)")
        b.screenshot(os.path.join(screenshot_dir(), "order.png"))

        # Printed: one job ticket, without the navigation and the buttons
        # (the print button is there on screen, the script's doing).
        self.assertFalse(b.evaluate("document.getElementById('print').hidden"))
        b.media("print")
        self.assertEqual(b.evaluate("['header nav', '#mark', '#print', '.pics img'].map("
                                    "s => getComputedStyle(document.querySelector(s)).display)"), ["none"] * 4)
        paper = b.evaluate("document.body.innerText")
        for part in ("Confirmation number " + number, 'Ann <i>Lee</i>\nAcme "Slides"', "Dock 4\n2 Side St",
                     "Total\t6\t3\t0\t0", "<script>alert(1)</script>\n\nRush", "TITLE.TGA", "order.dat"):
            self.assertIn(part, paper)
        for gone in ("Inbox", "Mark done", "Print job ticket", "Download"):
            self.assertNotIn(gone, paper)
        b.screenshot(os.path.join(screenshot_dir(), "order-print.png"))
        b.media("")
        self.assertEqual(b.pdf(os.path.join(screenshot_dir(), "order-ticket.pdf")), 1)

        # Mark done: the page's own button (a POST with the page's token).
        b.evaluate("document.getElementById('mark').click()")
        b.wait_for("document.getElementById('mark') && document.getElementById('mark').innerText === 'Reopen'",
                   what="the order marked done")
        b.open(inbox.url + "/")
        self.assertEqual(b.evaluate("document.getElementById(%r).cells[2].innerText.trim()" % folder), "done")
        listed = subprocess.run([calls.host_bin(), "--list", "--spool", self.spool], capture_output=True, text=True,
                                timeout=10)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertRegex(listed.stdout, r"^%s +done +" % number)
        self.assertEqual(inbox.stop(), 0, inbox.messages())


if __name__ == "__main__":
    unittest.main()
