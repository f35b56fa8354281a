// The transmission options form and its time estimate on the bare cell buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "entry/customer.h"
#include "entry/options_form.h"
#include "entry/save_info.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace {

// Draws the transmission options form, edits its five fields with queued keys and checks the
// cells, the customer record and cust.dat. The set-up puts a number to call into the record after
// the common preparation has run, since that could overwrite it. Most tests call the draw, show or
// edit function directly; the save test goes through edit_options, which runs the form and then
// the save question. Values are tidied as a field is left, so both the record and the screen are
// looked at after an edit.
struct options : form_test {
    void SetUp() override
    {
        form_test::SetUp();
        std::strcpy(prog.cust.customer.dial_number, "18005550199");
    }
};

TEST_F(options, form_shows_labels_and_the_estimate_for_both_speeds)
{
    struct tc {
        float kb;
        const char *size, *at1200, *at2400;
    };
    // The time is proportional to the size, about 0.3582 minutes per kilobyte at 1200 baud: 10
    // gives 3.58 and 101.5 gives 36.36. At 2400 it is half. Numbers are right-aligned in six
    // cells, which keeps the text after them in place.
    const tc cases[] = {
        {10.0f, "Transmission size  10.00", "  3.58 minutes at 1200 baud", "  1.79 minutes at 2400 baud"},
        {0.0f, "Transmission size   0.00", "  0.00 minutes at 1200 baud", "  0.00 minutes at 2400 baud"},
        {101.5f, "Transmission size 101.50", " 36.36 minutes at 1200 baud", " 18.18 minutes at 2400 baud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The screen is cleared for each size, so cells of the previous estimate cannot pass for
        // new ones.
        screen_reset();
        prog.order.total_kb = c.kb;
        draw_options_form();
        EXPECT_EQ(m.text(3, 19, 29), std::string(c.size) + "     ");
        EXPECT_EQ(m.text(8, 17, 27), c.at1200);
        EXPECT_EQ(m.text(8, 18, 27), c.at2400);
        EXPECT_EQ(m.attr(8, 17), 14);
    }
    EXPECT_EQ(m.text(26, 2, 28), "  Transmission Information  ");
    EXPECT_EQ(m.attr(26, 2), 30);
    // The colour covers the two blanks on both sides of the title too: 28 cells from column 26 end
    // at 53.
    EXPECT_EQ(m.attr(53, 2), 30);
    struct label {
        int col, row, width;
        const char* text;
    };
    // The port and speed labels are 22 cells wide: one blank after the text.
    const label labels[] = {
        {13, 5, 15, "Number to Call:"}, {3, 7, 25, "Dial Automatically (Y/N):"},
        {4, 9, 23, "Use Tone Dialing (Y/N):"}, {4, 11, 22, "Modem Com Port (1/2): "},
        {4, 13, 22, "Baud Rate 1200/2400): "},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(m.text(l.col, l.row, l.width), l.text);
        EXPECT_EQ(m.attr(l.col, l.row), 14) << l.text;
        EXPECT_EQ(m.attr(l.col + l.width - 1, l.row), 14) << l.text;
        // The cell after a label keeps attribute 7, which fixes the label's width even where its
        // last cell is blank.
        EXPECT_EQ(m.attr(l.col + l.width, l.row), 7) << l.text;
    }
    // The long label is cut before its colon.
    EXPECT_EQ(m.text(3, 16, 53), "Transmission time required for current selections is ");
    EXPECT_EQ(m.text(26, 21, 20), std::string(20, ' '));   // busy indicator removed
    // The indicator's text is blanked but its attribute stays, so the cell does not go back to 7.
    EXPECT_EQ(m.attr(26, 21), 15);
}

TEST_F(options, values_are_shown_literally_in_their_fields)
{
    std::strcpy(prog.cust.customer.dial_number, "9,%s%n,5551234");
    std::strcpy(prog.cust.customer.auto_dial, "n");
    // Both bytes are filled, yet one Y and a blank are expected below: a single character is
    // shown, however the field ends.
    std::memset(prog.cust.customer.tone_dial, 'Y', 2);   // no terminator in the field
    prog.cust.customer.com_port = 2;
    prog.cust.customer.baud_rate = 2400;
    show_options_values();
    EXPECT_EQ(m.text(29, 5, 30), std::string("9,%s%n,5551234") + std::string(16, ' '));
    EXPECT_EQ(m.text(29, 7, 2), "n ");
    EXPECT_EQ(m.text(29, 9, 2), "Y ");
    // The port is right-aligned in its two cells, unlike the letters above it.
    EXPECT_EQ(m.text(29, 11, 2), " 2");
    EXPECT_EQ(m.text(29, 13, 4), "2400");
    EXPECT_EQ(m.attr(29, 13), 15);
}

TEST_F(options, keys_move_between_the_five_fields)
{
    // Every field opens with the cursor on its first cell.
    const std::pair<int, int> f[6] = {{}, {29, 5}, {29, 7}, {29, 9}, {29, 11}, {29, 13}};
    struct tc {
        const char* what;
        std::vector<int> keys;
        std::vector<std::pair<int, int>> fields;
    };
    const tc cases[] = {
        {"Enter walks the fields and ends on the baud rate",
         {key::enter, key::enter, key::enter, key::enter, key::enter},
         {f[1], f[2], f[3], f[4], f[5]}},
        {"Down on the baud rate goes to the number", {key::up, key::down, key::esc}, {f[1], f[5], f[1]}},
        {"Tab and Ctrl+X go down, Ctrl+E up", {key::tab, key::ctrl_x, key::ctrl_e, key::esc},
         {f[1], f[2], f[3], f[2]}},
        {"PgDn stays", {key::pgdn, key::esc}, {f[1], f[1]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.keys.queue.clear();
        spy.at.clear();
        // The spy notes the field at each key, so a case needs as many positions as keys, the last
        // key included.
        m.press(c.keys);
        EXPECT_NO_THROW(edit_options_form());
        EXPECT_EQ(spy.at, c.fields);
    }
}

TEST_F(options, values_are_tidied_after_each_edit)
{
    const int D = key::down, E = key::enter, X = key::esc, del = key::del;
    struct tc {
        const char* what;
        std::vector<int> keys;
        const char *auto_dial, *tone_dial;   // after the edit (tone starts as "n")
        int port, baud;
    };
    // The rules differ by field. A lower-case y is raised but n is left alone; an empty tone
    // setting becomes Y, while an empty automatic setting stays empty. Port 7 falls back to 1. A
    // speed of 1800 lies within 1200 to 2400 but is neither of the two, so it becomes 1200. The
    // tidying happens whichever key leaves the field: Enter, PgDn or Esc.
    const tc cases[] = {
        {"y becomes Y", {D, 'y', X}, "Y", "n", 2, 2400},
        {"n stays n", {D, 'n', X}, "n", "n", 2, 2400},
        {"emptied automatic dialling stays empty", {D, del, X}, "", "n", 2, 2400},
        {"y for tone dialling becomes Y", {D, D, 'y', X}, "Y", "Y", 2, 2400},
        {"emptied tone dialling becomes Y", {D, D, del, X}, "Y", "Y", 2, 2400},
        {"emptied port becomes 1", {D, D, D, del, E, X}, "Y", "n", 1, 2400},
        {"port 7 left with PgDn becomes 1", {D, D, D, del, '7', key::pgdn, X}, "Y", "n", 1, 2400},
        {"1800 passes the range and becomes 1200", {D, D, D, D, del, del, del, del, '1', '8', '0', '0', E},
         "Y", "n", 2, 1200},
        {"emptied speed left with Esc becomes 1200", {D, D, D, D, del, del, del, del, X}, "Y", "n", 2, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screen_reset();
        m.keys.queue.clear();
        std::strcpy(prog.cust.customer.auto_dial, "Y");
        // Tone dialling starts as n and the port as 2, so that falling back to Y or 1 shows as a
        // change.
        std::strcpy(prog.cust.customer.tone_dial, "n");
        prog.cust.customer.com_port = 2;
        prog.cust.customer.baud_rate = 2400;
        m.press(c.keys);
        EXPECT_NO_THROW(edit_options_form());
        EXPECT_STREQ(prog.cust.customer.auto_dial, c.auto_dial);
        EXPECT_STREQ(prog.cust.customer.tone_dial, c.tone_dial);
        // The unary plus passes an int copy, so a failure prints a number even if the field is of
        // a character type.
        EXPECT_EQ(+prog.cust.customer.com_port, c.port);
        EXPECT_EQ(+prog.cust.customer.baud_rate, c.baud);
    }
}

TEST_F(options, tidied_values_are_shown_at_once)
{
    prog.cust.customer.com_port = 2;
    // Down leaves the emptied tone field and Esc the emptied port field. Both replacements must be
    // on screen without a call to show_options_values.
    m.press({key::down, key::down, key::del, key::down, key::del, key::esc});
    edit_options_form();
    EXPECT_EQ(m.text(29, 9, 2), "Y ");
    EXPECT_EQ(m.text(29, 11, 2), " 1");
}

TEST_F(options, speed_out_of_range_gets_the_message_and_the_old_value_back)
{
    prog.cust.customer.baud_rate = 2400;
    // Up wraps from the first field to the speed, where four deletes clear 2400. The first Enter
    // offers 9600, which is refused rather than tidied as 1800 is; the second lets the form finish
    // with the old value.
    m.press({key::up, key::del, key::del, key::del, key::del, '9', '6', '0', '0', key::enter,
             key::enter});
    const uint32_t bells = the_screen.bells;
    EXPECT_NO_THROW(edit_options_form());
    EXPECT_TRUE(watch.saw("Must be in range 1200 to 2400"));
    EXPECT_EQ(+prog.cust.customer.baud_rate, 2400);
    EXPECT_GT(the_screen.bells, bells);
    EXPECT_EQ(m.text(29, 13, 4), "2400");
}

TEST_F(options, number_to_call_takes_digits_and_commas_only)
{
    // Typing overwrites in place, so the tail of the longer number from the set-up would remain
    // behind the six accepted characters.
    prog.cust.customer.dial_number[0] = '\0';
    m.type("9,1a-800");
    m.key(key::esc);
    const uint32_t bells = the_screen.bells;
    edit_options_form();
    EXPECT_STREQ(prog.cust.customer.dial_number, "9,1800");
    // The letter and the hyphen are refused with one bell apiece; the six accepted characters are
    // silent.
    EXPECT_EQ(the_screen.bells, bells + 2);
}

TEST_F(options, save_writes_the_record_and_a_failed_write_is_reported)
{
    cust_rec before;
    customer_defaults(&before);
    const std::string file = write_cust_dat(m, before);
    ASSERT_TRUE(load_customer());

    // Yes: the port goes into the first record only.
    m.press({key::down, key::down, key::down, key::del, '2', key::esc, 'y'});
    edit_options();
    std::string now = m.read_file("cust.dat");
    ASSERT_EQ(now.size(), 762u);
    EXPECT_EQ(now.substr(0, 381), record_bytes(prog.cust.customer));
    // The port is stored at offset 377 as the binary value 2, not as the digit typed.
    EXPECT_EQ(now[377], 2);
    EXPECT_EQ(now.substr(381), file.substr(381));

    // A failed write: the message, and the edit kept in memory.
    files_inject_write_failure("cust.dat", 0);
    // The same form is entered again on the record as last saved. Up reaches the speed, and the y
    // answers the save question, where the write fails.
    m.press({key::up, key::del, key::del, key::del, key::del, '2', '4', '0', '0', key::esc, 'y'});
    edit_options();
    EXPECT_TRUE(watch.saw(save_failed_msg));
    EXPECT_EQ(+prog.cust.customer.baud_rate, 2400);
    // The comparison is with the file after the first save, so the port stored then must survive
    // the failed write.
    EXPECT_EQ(m.read_file("cust.dat"), now);

    // No: nothing written.
    files_clear_faults();
    // The fault has been cleared by now, so an unchanged file can only come from the answer n.
    m.press({key::esc, 'n'});
    edit_options();
    EXPECT_EQ(m.read_file("cust.dat"), now);
}

}  // namespace
