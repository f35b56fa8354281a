// The order flow behind F3 and the options behind F7, driven through the
// whole program on the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/customer.h"
#include "entry/order_screen.h"
#include "entry/save_info.h"
#include "platform/dos_files.h"
#include "platform/keys.h"
#include "records/cust_rec.h"
#include "shell/main_program.h"
#include "support/sim_machine.h"

namespace {

// Passes the scripted keys through and keeps a copy of the screen as it was
// when each key was read.
struct key_spy : key_source {
    scripted_keys* inner = nullptr;
    std::vector<screen_state> screens;
    bool key_waiting() override { return inner->key_waiting(); }
    int take_key() override
    {
        screens.push_back(the_screen);
        return inner->take_key();
    }
    uint64_t next_event_us() override { return inner->next_event_us(); }
    void advance(uint64_t now) override { inner->advance(now); }
};

std::string trimmed(std::string t)
{
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Row 21 from column 22 on, in white on red, each time the screen was
// pushed: the timed messages.
struct message_watch : screen_sink {
    std::vector<std::string> seen;
    int video_mode() override { return 3; }
    void present(const screen_state& s) override
    {
        std::string t;
        for (int c = 22; c < 80 && s.cells[21][c].attr == 79; ++c) t += static_cast<char>(s.cells[21][c].ch);
        if (!t.empty()) seen.push_back(t);
    }
    bool saw(const char* text) const
    {
        for (const auto& t : seen)
            if (t == text) return true;
        return false;
    }
};

std::string text_of(const screen_state& s, int col, int row, int width)
{
    std::string t;
    for (int c = col; c < col + width; ++c) t += static_cast<char>(s.cells[row][c].ch);
    return t;
}

std::string field(const std::string& s, size_t n)
{
    std::string f = s.substr(0, n);
    f.resize(n, ' ');
    return f;
}

std::string record_bytes(const cust_rec& r)
{
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

struct order_flow_test : ::testing::Test {
    sim_machine m;
    key_spy spy;
    message_watch watch;
    std::string cust_file;   // cust.dat as written before the run

    void SetUp() override
    {
        spy.inner = &m.keys;
        plat.keys = &spy;
        plat.screen = &watch;
        order_screen_reset();
        m.key(key::enter);   // past the banner
    }
    void TearDown() override
    {
        files_clear_faults();
        order_screen_reset();
    }

    // Folder "pics" with a tofc and n pictures of `bytes` bytes each.
    void pictures(int n, size_t bytes = 1024)
    {
        std::string tofc = field("GPC20c01.PIC31317", 20) + field("Test pictures", 40) + "\r\n";
        for (int i = 1; i <= n; ++i) {
            const std::string name = "P" + std::to_string(i) + ".PIC";
            tofc += field(name, 12) + std::string(8, ' ') + field("Picture " + std::to_string(i), 40) +
                    "\r\n";
            m.write_file("pics/" + name, std::string(bytes, 'x'));
        }
        m.write_file("pics/tofc", tofc);
    }
    // A cust.dat of two records, the first one holding `first`.
    void cust_dat(const cust_rec& first)
    {
        cust_file = record_bytes(first) + std::string(381, '\x5A');
        m.write_file("cust.dat", cust_file);
    }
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
    void keys(const std::vector<int>& codes)
    {
        for (int k : codes) m.key(k);
    }
    void type(const char* s) { m.type(s); }
    // Quits the program at the end of the script and runs it; its exit status.
    int run()
    {
        keys({key::f10, key::enter});
        try {
            return run_slidecast("pics");
        } catch (const sim_stalled&) {
            return -1;
        }
    }
    const screen_state& at(size_t i) const { return spy.screens.at(i); }
};

TEST_F(order_flow_test, empty_order_is_refused)
{
    pictures(2);
    const size_t after = next() + 1;
    keys({key::f3});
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
    keys({key::f1, key::f3});
    const size_t billing = next();
    keys({'y'});
    const size_t order = next();
    keys({'c', '5', key::esc});
    const size_t send = next();
    keys({'s'});
    const size_t menu = next();
    keys({'m'});
    const size_t list = next();
    keys({key::f3, 'y'});
    const size_t order2 = next();
    keys({'s'});
    const size_t menu2 = next();
    keys({'m'});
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
    EXPECT_EQ(text_of(at(order), 1, 5, 42), "  1-" + field("Picture 1", 38));   // tofc descriptions are padded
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
    keys({key::f1, key::f3, 'y', 'q'});
    const size_t list = next();
    keys({key::down});
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(text_of(at(list), 7, 2, 9), "Picture 1");
    EXPECT_EQ(at(list).cells[1][1].ch, 201);
    EXPECT_EQ(text_of(at(list), 0, 21, 20), "   1 Images Selected");
}

TEST_F(order_flow_test, edited_billing_saved_goes_on_to_the_order_screen)
{
    pictures(2);
    cust_dat(old_customer());
    keys({key::f1, key::f3, 'n'});
    const size_t form = next();
    type("Z");
    keys({key::esc, 'y'});
    const size_t order = next();
    keys({'q'});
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
        watch.seen.clear();
        m.key(key::enter);
        pictures(2);
        cust_dat(old_customer());
        if (c.disk_full) files_inject_write_failure("cust.dat", 0);
        keys({key::f1, key::f3, 'n'});
        type("Z");
        keys({key::esc, c.answer});
        const size_t list = next();
        keys({key::f3});
        const size_t billing = next();
        keys({'y', 'q'});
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
    keys({key::f1, key::f3, 'y', 's', 'p'});
    const size_t menu = next();
    keys({'m'});
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(watch.saw("      Printer Error      "));
    EXPECT_EQ(text_of(at(menu), 60, 23, 9), "Main Menu");
    EXPECT_EQ(at(menu).cells[23][60].attr, 244);
}

TEST_F(order_flow_test, f7_shows_the_estimate_and_saves_the_tidied_settings)
{
    pictures(1, 10240);   // 10.00 Kb
    cust_dat(old_customer());
    keys({key::f1, key::f7});
    const size_t form = next();
    // Port emptied, speed 1800, Enter on the speed ends, then Save.
    keys({key::down, key::down, key::down, key::del, key::enter,
          key::del, key::del, key::del, key::del});
    type("1800");
    keys({key::enter, 'y'});
    const size_t list = next();
    keys({key::down});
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
