// The order flow behind F3 and the options behind F7, driven through the
// whole program on the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/customer.h"
#include "entry/order_screen.h"
#include "entry/save_info.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "support/order_fixture.h"

namespace {

struct order_flow_test : program_test {
    key_spy spy{m.keys};
    screen_watch watch;
    std::string cust_file;   // cust.dat as written before the run

    void SetUp() override
    {
        plat.keys = &spy;
        plat.screen = &watch;
        m.key(key::enter);   // past the banner
    }
    void TearDown() override
    {
        files_clear_faults();
        program_test::TearDown();
    }

    // Folder "pics" with a tofc and n pictures of `bytes` bytes each.
    void pictures(int n, size_t bytes = 1024) { make_picture_folder(m, "pics", numbered_pictures(n, bytes)); }
    // A cust.dat of two records, the first one holding `first`.
    void cust_dat(const cust_rec& first) { cust_file = write_cust_dat(m, first); }
    cust_rec old_customer()
    {
        cust_rec r;
        customer_defaults(&r);
        std::strcpy(r.bill_name, "Old Name");
        r.com_port = 2;
        r.baud_rate = 2400;
        return r;
    }
    // Index of the next key to be pushed: spy.screens[i] is the screen as that key was read.
    size_t next() const { return m.keys.queue.size() + spy.screens.size(); }
    // Quits the program at the end of the script and runs it; its exit status.
    int run()
    {
        m.press({key::f10, key::enter});
        return program_test::run("pics");
    }
    const screen_state& at(size_t i) const { return spy.screens.at(i); }
};

TEST_F(order_flow_test, empty_order_is_refused)
{
    pictures(2);
    const size_t after = next() + 1;
    m.press({key::f3});
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(watch.saw("      No Data In Order      "));
    // Nothing else happened: the list and its help rows are still up.
    EXPECT_EQ(text_of(at(after), 7, 2, 9), "Picture 1");
    EXPECT_EQ(text_of(at(after), 1, 22, 6), "F1-Add");
}

TEST_F(order_flow_test, billing_order_screen_and_output_menu_twice)
{
    pictures(3);
    cust_dat(old_customer());
    m.press({key::f1, key::f3});
    const size_t billing = next();
    m.press({'y'});
    const size_t order = next();
    m.press({'c', '5', key::esc});
    const size_t send = next();
    m.press({'s'});
    const size_t menu = next();
    m.press({'m'});
    const size_t list = next();
    m.press({key::f3, 'y'});
    const size_t order2 = next();
    m.press({'s'});
    const size_t menu2 = next();
    m.press({'m'});
    EXPECT_EQ(run(), 0);

    // The billing form with the record's values, the question on row 21,
    // the help rows blanked.
    const screen_state& b = at(billing);
    EXPECT_EQ(text_of(b, 30, 2, 19), "Billing Information");
    EXPECT_EQ(text_of(b, 11, 4, 8), "Old Name");
    EXPECT_EQ(text_of(b, 11, 15, 13), "Same As Above");
    EXPECT_EQ(text_of(b, 2, 21, 16), "Billing info OK?");
    EXPECT_EQ(b.cells[21][20].attr, 244);   // Yes
    EXPECT_EQ(text_of(b, 0, 22, 80), std::string(80, ' '));
    EXPECT_EQ(b.cells[22][0].attr, 15);
    EXPECT_EQ(trimmed(text_of(b, 0, 23, 80)), "");

    // The order screen with its one line; the quantity typed shows.
    EXPECT_EQ(text_of(at(order), 12, 2, 17), "Image Description");
    EXPECT_EQ(text_of(at(order), 1, 5, 42), "  1-" + pad("Picture 1", 38));   // tofc descriptions are padded
    EXPECT_EQ(text_of(at(order), 48, 5, 2), " 1");
    EXPECT_EQ(text_of(at(send), 48, 5, 2), " 5");

    // The output menu with "Transmit Order" highlighted, both times.
    for (size_t i : {menu, menu2}) {
        EXPECT_EQ(text_of(at(i), 2, 23, 7), "Select:");
        EXPECT_EQ(text_of(at(i), 11, 23, 18), "Create Floppy Disk");
        EXPECT_EQ(text_of(at(i), 31, 23, 14), "Transmit Order");
        EXPECT_EQ(at(i).cells[23][31].attr, 244);
        EXPECT_EQ(at(i).cells[23][11].attr, 14);
    }

    // Back on the list: frame, status row, help rows.
    const screen_state& l = at(list);
    EXPECT_EQ(l.cells[1][1].ch, 201);
    EXPECT_EQ(l.cells[20][77].ch, 188);
    EXPECT_EQ(text_of(l, 7, 2, 9), "Picture 1");
    EXPECT_EQ(text_of(l, 0, 21, 20), "   1 Images Selected");
    EXPECT_EQ(text_of(l, 1, 22, 6), "F1-Add");
    // The next order starts again with one slide a line.
    EXPECT_EQ(text_of(at(order2), 48, 5, 23), " 1      0      0      0");
}

TEST_F(order_flow_test, quit_on_the_order_screen_returns_to_the_list)
{
    pictures(2);
    m.press({key::f1, key::f3, 'y', 'q'});
    const size_t list = next();
    m.press({key::down});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text_of(at(list), 7, 2, 9), "Picture 1");
    EXPECT_EQ(at(list).cells[1][1].ch, 201);
    EXPECT_EQ(text_of(at(list), 0, 21, 20), "   1 Images Selected");
}

TEST_F(order_flow_test, edited_billing_saved_goes_on_to_the_order_screen)
{
    pictures(2);
    cust_dat(old_customer());
    m.press({key::f1, key::f3, 'n'});
    const size_t form = next();
    m.type("Z");
    m.press({key::esc, 'y'});
    const size_t order = next();
    m.press({'q'});
    EXPECT_EQ(run(), 0);

    // The edit help with row 22 blanked as well.
    EXPECT_EQ(text_of(at(form), 1, 23, 3), "ESC");
    EXPECT_EQ(text_of(at(form), 46, 23, 20), "Rgt/Lft/Del/Home/End");
    EXPECT_EQ(at(form).cells[22][0].attr, 17);
    EXPECT_EQ(text_of(at(order), 12, 2, 17), "Image Description");

    const std::string now = m.read_file("cust.dat");
    ASSERT_EQ(now.size(), 762u);
    cust_rec saved = old_customer();
    saved.bill_name[0] = 'Z';
    EXPECT_EQ(now.substr(0, 381), record_bytes(saved));
    EXPECT_EQ(now.substr(381), cust_file.substr(381));
}

TEST_F(order_flow_test, edits_not_saved_stay_in_memory_for_the_next_order)
{
    struct tc {
        const char* what;
        char answer;
        bool disk_full;
    };
    const tc cases[] = {{"answered No", 'n', false}, {"the write failed", 'y', true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program_state();
        m.keys.queue.clear();
        spy.screens.clear();
        watch.clear();
        m.key(key::enter);
        pictures(2);
        cust_dat(old_customer());
        if (c.disk_full) files_inject_write_failure("cust.dat", 0);
        m.press({key::f1, key::f3, 'n'});
        m.type("Z");
        m.press({key::esc, c.answer});
        const size_t list = next();
        m.press({key::f3});
        const size_t billing = next();
        m.press({'y', 'q'});
        EXPECT_EQ(run(), 0);

        EXPECT_EQ(watch.saw(save_failed_msg), c.disk_full);
        // Back on the list, drawn from picture 1.
        EXPECT_EQ(text_of(at(list), 7, 2, 9), "Picture 1");
        EXPECT_EQ(text_of(at(list), 0, 21, 20), "   1 Images Selected");
        EXPECT_EQ(text_of(at(list), 1, 22, 2), "F1");
        // The next F3 shows the edited name; the file kept what it held.
        EXPECT_EQ(text_of(at(billing), 11, 4, 8), "Zld Name");
        EXPECT_EQ(m.read_file("cust.dat"), cust_file);
        files_clear_faults();
    }
}

TEST_F(order_flow_test, print_order_without_a_printer)
{
    pictures(1);
    m.press({key::f1, key::f3, 'y', 's', 'p'});
    const size_t menu = next();
    m.press({'m'});
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(watch.saw("      Printer Error      "));
    EXPECT_EQ(text_of(at(menu), 60, 23, 9), "Main Menu");
    EXPECT_EQ(at(menu).cells[23][60].attr, 244);
}

TEST_F(order_flow_test, f7_shows_the_estimate_and_saves_the_tidied_settings)
{
    pictures(1, 10240);   // 10.00 Kb
    cust_dat(old_customer());
    m.press({key::f1, key::f7});
    const size_t form = next();
    // Port emptied, speed 1800, Enter on the speed ends, then Save.
    m.press({key::down, key::down, key::down, key::del, key::enter,
          key::del, key::del, key::del, key::del});
    m.type("1800");
    m.press({key::enter, 'y'});
    const size_t list = next();
    m.press({key::down});
    EXPECT_EQ(run(), 0);

    const screen_state& f = at(form);
    EXPECT_EQ(text_of(f, 26, 2, 28), "  Transmission Information  ");
    EXPECT_EQ(text_of(f, 3, 19, 24), "Transmission size  10.00");
    EXPECT_EQ(text_of(f, 8, 17, 27), "  3.58 minutes at 1200 baud");
    EXPECT_EQ(text_of(f, 8, 18, 27), "  1.79 minutes at 2400 baud");
    EXPECT_EQ(text_of(f, 29, 11, 2), " 2");
    EXPECT_EQ(text_of(f, 29, 13, 4), "2400");
    EXPECT_EQ(text_of(f, 7, 2, 9), std::string(9, ' '));   // the list is gone
    EXPECT_EQ(f.cells[22][0].attr, 17);
    EXPECT_EQ(text_of(f, 1, 23, 3), "ESC");

    const std::string now = m.read_file("cust.dat");
    ASSERT_EQ(now.size(), 762u);
    cust_rec saved = old_customer();
    saved.com_port = 1;
    saved.baud_rate = 1200;
    EXPECT_EQ(now.substr(0, 381), record_bytes(saved));
    EXPECT_EQ(now.substr(381), cust_file.substr(381));

    // The list is back, with the status row.
    EXPECT_EQ(text_of(at(list), 7, 2, 9), "Picture 1");
    EXPECT_EQ(text_of(at(list), 52, 21, 28), "Transmission Size = 10.00 Kb");
}

}  // namespace
