// The billing and shipping form on the bare cell buffer, with scripted keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "entry/billing_form.h"
#include "entry/customer.h"
#include "entry/save_info.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/program_state.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace {

using billing = form_test;

// Draws the billing form into screen cells and drives its editor with queued keys, then compares
// the cells, the customer record in memory and the bytes of cust.dat. The fixture's m holds the
// screen, keys and files, spy notes which field is being edited at each key, and watch remembers
// messages. Keys have to be queued before the call, because the editor runs to its end inside it.
// The save tests write cust.dat and load it first; edit_customer then runs the form and the save
// question in turn, taking both answers from the same queue.
struct label_pos {
    int col, row;
    const char* text;
};
// Positions are column first, then row, as m.text and m.attr take them. Rows 4 to 11 are the
// billing half, rows 15 to 18 the shipping half.
const label_pos labels[] = {
    {5, 4, "Name:"},    {2, 5, "Company:"},   {2, 6, "Address:"},
    {2, 7, "Address:"}, {5, 8, "City:"},      {34, 8, "State:"},
    {44, 8, "Zip:"},    {4, 9, "Phone:"},     {2, 10, "Visa/MC/Amex:"},
    {36, 10, "Expiration (mm/yy):"},          {4, 11, "P.O. #:"},
    {5, 15, "Name:"},   {2, 16, "Address:"},  {2, 17, "Address:"},
    {5, 18, "City:"},   {34, 18, "State:"},   {44, 18, "Zip:"},
};
// Where each field's value starts, in editing order.
const std::pair<int, int> value_at[17] = {
    {11, 4}, {11, 5}, {11, 6}, {11, 7}, {11, 8}, {41, 8}, {49, 8}, {11, 9}, {16, 10},
    {56, 10}, {11, 11}, {11, 15}, {11, 16}, {11, 17}, {11, 18}, {41, 18}, {49, 18},
};

TEST_F(billing, form_shows_bars_labels_and_values_literally_within_their_widths)
{
    std::strcpy(prog.cust.customer.bill_name, "Ann O'Neil");
    // Percent signs and control bytes must reach the cells as they are: the value may not be used
    // as a format string or sent as a terminal sequence. It is 18 characters long, so 12 blanks
    // follow it in the 30-cell field.
    std::strcpy(prog.cust.customer.bill_company, "100% %s%n \x01\x1b[2J Co");
    std::strcpy(prog.cust.customer.po_number, "PO-1234567890");   // 13 characters
    // With no zero byte in the field, drawing has to stop at the field's size, or it would run on
    // into the bytes after it.
    std::memset(prog.cust.customer.bill_state, 'X',
                sizeof prog.cust.customer.bill_state);   // no terminator
    std::strcpy(prog.cust.customer.ship_zip, "12345-6789");
    draw_billing_form();
    show_billing_values();

    EXPECT_EQ(m.text(30, 2, 19), "Billing Information");
    EXPECT_EQ(m.text(29, 13, 20), "Shipping Information");
    for (int c = 2; c <= 76; ++c) {
        ASSERT_EQ(m.attr(c, 2), 30) << c;
        ASSERT_EQ(m.attr(c, 13), 30) << c;
    }
    EXPECT_EQ(m.attr(1, 2), 7);    // the bars leave the frame columns alone
    EXPECT_EQ(m.attr(77, 2), 7);
    for (const auto& l : labels) {
        const int w = static_cast<int>(std::strlen(l.text));
        EXPECT_EQ(m.text(l.col, l.row, w), l.text);
        EXPECT_EQ(m.attr(l.col, l.row), 14) << l.text;
        EXPECT_EQ(m.attr(l.col + w - 1, l.row), 14) << l.text;
    }
    // The value is padded to the full field: 10 characters and 20 blanks from column 11, so the
    // last coloured cell is 11 + 30 - 1 = 40.
    EXPECT_EQ(m.text(11, 4, 30), "Ann O'Neil" + std::string(20, ' '));
    EXPECT_EQ(m.attr(11, 4), 15);
    EXPECT_EQ(m.attr(40, 4), 15);
    const std::string company = prog.cust.customer.bill_company;
    EXPECT_EQ(m.text(11, 5, 30), company + std::string(30 - company.size(), ' '));
    EXPECT_EQ(m.text(11, 11, 14), "PO-1234567890 ");
    EXPECT_EQ(m.attr(24, 11), 15);
    // An unterminated field shows only what the field holds.
    EXPECT_EQ(m.text(41, 8, 2), "XX");
    // Attribute 7 right after the second X shows that the output ended there.
    EXPECT_EQ(m.attr(43, 8), 7);
    EXPECT_EQ(m.text(49, 18, 10), "12345-6789");
    // The test never sets ship_name; this text is what the record holds when the fixture hands it
    // over.
    EXPECT_EQ(m.text(11, 15, 13), "Same As Above");
}

TEST_F(billing, keys_move_between_the_fields)
{
    // Fields are numbered from 1 and the table from 0, so f(17) is value_at[16], the shipping Zip
    // at column 49, row 18.
    const auto f = [](int i) { return value_at[i - 1]; };
    struct tc {
        const char* what;
        std::vector<int> keys;
        std::vector<std::pair<int, int>> fields;   // field edited at each key
    };
    // Sixteen Enters move on and the seventeenth ends the form, so there are as many positions as
    // keys. In all cases the key that ends the form has its own entry.
    std::vector<int> all_enters(17, key::enter);
    std::vector<std::pair<int, int>> all_fields(value_at, value_at + 17);
    const tc cases[] = {
        {"Enter walks every field and ends on the shipping Zip", all_enters, all_fields},
        {"Up on field 1 goes to 17", {key::up, key::esc}, {f(1), f(17)}},
        {"Down on 17 goes to 1", {key::up, key::down, key::esc}, {f(1), f(17), f(1)}},
        {"Enter on 17 ends", {key::up, key::enter}, {f(1), f(17)}},
        {"Tab and Ctrl+X go down", {key::tab, key::ctrl_x, key::esc}, {f(1), f(2), f(3)}},
        {"Tab on 17 goes to 1 and does not end", {key::up, key::tab, key::esc}, {f(1), f(17), f(1)}},
        {"Ctrl+E goes up", {key::down, key::ctrl_e, key::ctrl_e, key::esc}, {f(1), f(2), f(1), f(17)}},
        {"PgUp and PgDn stay", {key::down, key::pgdn, key::pgup, key::esc}, {f(1), f(2), f(2), f(2)}},
        {"Esc ends at once", {key::esc}, {f(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Leftover keys or positions from a failed case would otherwise be counted in the next
        // one.
        m.keys.queue.clear();
        spy.at.clear();
        m.press(c.keys);
        EXPECT_NO_THROW(edit_billing_form());   // a form that did not end would stall
        EXPECT_EQ(spy.at, c.fields);
        // An empty queue shows that the form did not end before its last key.
        EXPECT_TRUE(m.keys.queue.empty());
    }
}

TEST_F(billing, typing_stays_inside_each_field)
{
    // Field 1: 35 characters typed, 30 kept, the company untouched.
    std::strcpy(prog.cust.customer.bill_company, "Acme");
    // The 26 letters and the digits 0 to 3 fill the 30 places; 4 to 8 are dropped.
    m.type("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
    // P.O. number (field 11): 14 typed, the fourteenth dropped without a bell.
    for (int i = 0; i < 10; ++i) m.key(key::down);
    m.type("PO%1234567890Z");
    m.key(key::esc);
    const uint32_t bells = the_screen.bells;
    edit_billing_form();

    EXPECT_STREQ(prog.cust.customer.bill_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_STREQ(prog.cust.customer.bill_company, "Acme");
    EXPECT_STREQ(prog.cust.customer.po_number, "PO%1234567890");
    const auto* raw = reinterpret_cast<const unsigned char*>(&prog.cust.customer);
    // The 13 kept characters occupy bytes 200 to 212 of the record, so byte 213 is the last of the
    // field. A fourteenth character would land there and join the number to whatever follows.
    EXPECT_EQ(raw[213], 0);                       // the terminator stays in the field
    EXPECT_STREQ(prog.cust.customer.ship_name, "Same As Above");
    EXPECT_EQ(the_screen.bells, bells);
    // Left fields are shown padded to their length, the text literally.
    EXPECT_EQ(m.text(11, 11, 14), "PO%1234567890 ");
    // One cell more than the field is compared, to catch a thirty-first character.
    EXPECT_EQ(m.text(11, 4, 31), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 ");
}

TEST_F(billing, control_keys_are_not_stored)
{
    m.type("a");
    // Code 1 and F1 arrive between two letters; neither may be stored, nor move the place where b
    // goes.
    m.key(1);
    m.key(key::f1);
    m.type("b");
    m.key(key::esc);
    edit_billing_form();
    EXPECT_STREQ(prog.cust.customer.bill_name, "ab");
}

TEST_F(billing, save_yes_rewrites_only_the_first_record)
{
    cust_rec before;
    customer_defaults(&before);
    std::strcpy(before.bill_name, "Old Name");
    // The file holds two records of 381 bytes, 762 in all, and its contents are returned for the
    // later comparison. Loading takes the first record.
    const std::string file = write_cust_dat(m, before);
    ASSERT_TRUE(load_customer());

    // Typing replaces the character under the cursor and leaves the rest of the old value.
    m.type("N");           // "Nld Name"
    // Esc leaves the form but does not discard the edits; the save question still follows.
    m.key(key::esc);
    m.key(key::enter);     // Save Information: Yes is highlighted first
    EXPECT_TRUE(edit_customer());

    const std::string now = m.read_file("cust.dat");
    ASSERT_EQ(now.size(), 762u);
    EXPECT_EQ(now.substr(0, 381), record_bytes(prog.cust.customer));
    EXPECT_EQ(now.substr(381), file.substr(381));
    EXPECT_STREQ(prog.cust.customer.bill_name, "Nld Name");
    EXPECT_EQ(m.text(2, 21, 16), std::string(16, ' '));   // the question is gone
}

TEST_F(billing, save_no_keeps_the_edits_in_memory_only)
{
    cust_rec before;
    customer_defaults(&before);
    const std::string file = write_cust_dat(m, before);
    ASSERT_TRUE(load_customer());

    m.key(key::up);            // to the shipping Zip
    m.type("99999");
    m.key(key::enter);         // ends the form
    m.type("n");
    // False means that nothing was written, not that the edits were undone.
    EXPECT_FALSE(edit_customer());
    EXPECT_STREQ(prog.cust.customer.ship_zip, "99999");
    EXPECT_EQ(m.read_file("cust.dat"), file);
}

TEST_F(billing, failed_save_is_reported_and_the_edits_stay)
{
    cust_rec before;
    customer_defaults(&before);
    const std::string file = write_cust_dat(m, before);
    ASSERT_TRUE(load_customer());
    // The fault is set after the file has been written and loaded, so that it meets the save and
    // not the preparation.
    files_inject_write_failure("cust.dat", 0);   // the disk is full

    m.type("Kept");
    m.key(key::esc);
    m.type("y");
    // The result is the same as for a No, so the message is what tells a failed save from a
    // declined one.
    EXPECT_FALSE(edit_customer());
    EXPECT_TRUE(watch.saw(save_failed_msg));
    EXPECT_STREQ(prog.cust.customer.bill_name, "Kept");
    EXPECT_EQ(m.read_file("cust.dat"), file);
    // The fault would otherwise stay set for later tests.
    files_clear_faults();
}

}  // namespace
