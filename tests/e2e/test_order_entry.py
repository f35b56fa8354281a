"""slidecast in a real 80x25 terminal through F3 (billing form, order screen,
output menu) and F7 (transmission options), read through pyte."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class OrderEntryTest(unittest.TestCase):
    def setUp(self):
        self.bin = harness.slidecast_bin()
        self.work = tempfile.mkdtemp(prefix="slidecast-e2e-")   # cust.dat goes here
        self.addCleanup(shutil.rmtree, self.work, True)
        pics = os.path.join(self.work, "pics")
        os.mkdir(pics)
        pictures = [(b"ONE.PIC", b"First picture"), (b"TWO.PIC", b"Second picture")]
        with open(os.path.join(pics, "tofc"), "wb") as f:
            f.write(harness.tofc_bytes(pictures))
        for (name, _), size in zip(pictures, (10240, 2048)):
            with open(os.path.join(pics, name.decode()), "wb") as f:
                f.write(b"\x55" * size)
        self.term = harness.Terminal([self.bin, "pics"], cwd=self.work)
        self.addCleanup(self.term.close)
        t = self.term
        t.wait_for_text("Press A Key to Continue", 52, 22)
        t.send(" ")
        t.wait_for_text("Images Selected", 5, 21)
        t.wait_quiet()

    def cust_dat(self):
        with open(os.path.join(self.work, "cust.dat"), "rb") as f:
            return f.read()

    def test_f3_order_flow_and_f7_options(self):
        t = self.term
        # An empty order is refused.
        t.key("F3")
        t.wait_for_text("No Data In Order", 28, 21)

        # Picture 1 into the order, then the billing form and its question.
        t.key("F1")
        t.wait_for_text("   1 Images Selected", 0, 21)
        t.key("F3")
        t.wait_for_text("Billing info OK?", 2, 21)
        t.wait_quiet()
        self.assertEqual(t.text(30, 2, 19), "Billing Information")
        self.assertEqual(t.text(29, 13, 20), "Shipping Information")
        self.assertEqual(t.text(11, 15, 13), "Same As Above")

        # No: edit the name (a percent sign in it), Tab to the company, save.
        t.type("n")
        t.wait_for_text("Rgt/Lft/Del/Home/End", 46, 23)
        t.type("Ann %s%d")
        t.key("Tab")
        t.type("100% Pure")
        t.key("Esc")
        t.wait_for_text("Save Information", 2, 21)
        t.type("y")

        # The order screen: boxes, junctions, headings, the one line.
        t.wait_for_text("Image Description", 12, 2)
        t.wait_quiet()
        self.assertEqual(t.text(0, 1, 1), "┌")
        self.assertEqual(t.text(0, 4, 1), "├")
        self.assertEqual(t.text(79, 19, 1), "┤")
        self.assertEqual(t.text(44, 1, 1), "╥")
        self.assertEqual(t.text(44, 19, 1), "╨")
        self.assertEqual(t.text(44, 4, 1), "║")
        self.assertEqual(t.text(44, 12, 1), "║")
        self.assertEqual(t.text(2, 3, 20), "Total Selected =   1")
        self.assertEqual(t.text(46, 2, 26), "Slide   Color   B&W   Over")
        self.assertEqual(t.text(1, 5, 42), "  1-" + "First picture".ljust(38))
        self.assertEqual(t.text(48, 5, 23), " 1      0      0      0")
        self.assertEqual(t.text(1, 20, 9), "Comments:")

        # Quantities: Slide 5, Tab to Colour, 3, Esc.
        t.type("c")
        t.wait_for_text("PgUp/PgDn", 46, 23)
        t.type("5")
        t.key("Tab")
        t.type("3")
        t.key("Esc")
        t.wait_for_text("Send Order", 45, 23)
        t.wait_quiet()
        self.assertEqual(t.text(48, 5, 23), " 5      3      0      0")

        # Comments: two lines, Enter on the second ends.
        t.type("e")
        t.wait_for_text("Rgt/Lft/Del/Home/End", 46, 23)
        t.type("Rush 50%")
        t.key("Enter")
        t.type("Line two")
        t.key("Enter")
        t.wait_for_text("Send Order", 45, 23)
        t.wait_quiet()
        self.assertEqual(t.text(11, 20, 8), "Rush 50%")
        self.assertEqual(t.text(11, 21, 8), "Line two")

        # Send Order: the output menu with "Transmit Order" highlighted.
        t.type("s")
        t.wait_for_text("Create Floppy Disk", 11, 23)
        t.wait_quiet()
        self.assertEqual(t.text(2, 23, 7), "Select:")
        self.assertEqual(t.text(31, 23, 14), "Transmit Order")
        self.assertNotEqual(t.cell(31, 23).bg, t.cell(11, 23).bg)
        t.type("m")
        t.wait_for_text("   1 Images Selected", 0, 21)
        t.wait_quiet()
        self.assertEqual(t.text(7, 2, 13), "First picture")

        # The record was saved: 381 bytes, the texts literally.
        data = self.cust_dat()
        self.assertEqual(len(data), 381)
        self.assertEqual(data[0:9], b"Ann %s%d\x00")
        self.assertEqual(data[31:41], b"100% Pure\x00")

        # The next F3 shows the saved values and one slide a line again.
        t.key("F3")
        t.wait_for_text("Billing info OK?", 2, 21)
        t.wait_quiet()
        self.assertEqual(t.text(11, 4, 8), "Ann %s%d")
        self.assertEqual(t.text(11, 5, 9), "100% Pure")
        t.type("y")
        t.wait_for_text("Image Description", 12, 2)
        t.wait_quiet()
        self.assertEqual(t.text(48, 5, 23), " 1      0      0      0")
        t.type("q")
        t.wait_for_text("   1 Images Selected", 0, 21)

        # F7: the estimate for 10.00 Kb, then a speed out of range.
        t.key("F7")
        t.wait_for_text("Transmission Information", 28, 2)
        t.wait_quiet()
        self.assertEqual(t.text(3, 19, 24), "Transmission size  10.00")
        self.assertEqual(t.text(8, 17, 27), "  3.58 minutes at 1200 baud")
        self.assertEqual(t.text(8, 18, 27), "  1.79 minutes at 2400 baud")
        self.assertEqual(t.text(29, 7, 1), "Y")
        self.assertEqual(t.text(29, 11, 2), " 1")
        self.assertEqual(t.text(29, 13, 4), "1200")
        t.key("Up")                         # to the baud rate
        t.key("Del", "Del", "Del", "Del")
        t.type("9600")
        t.key("Enter")
        t.wait_for_text("Must be in range 1200 to 2400", 22, 21)
        t.wait_for_text("1200", 29, 13)
        t.key("Enter")                      # the old speed, accepted; the form ends
        t.wait_for_text("Save Information", 2, 21)
        t.type("n")
        t.wait_for_text("   1 Images Selected", 0, 21)
        t.wait_quiet()
        self.assertEqual(t.text(7, 2, 13), "First picture")
        self.assertEqual(len(self.cust_dat()), 381)

        t.key("F10")
        t.wait_for_text("Quit the Program", 2, 23)
        t.key("Enter")
        self.assertEqual(t.wait_exit(), 0, t.dump())


if __name__ == "__main__":
    unittest.main()
