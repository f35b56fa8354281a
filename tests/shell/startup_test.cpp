/*
 * Runs the program from its banner onwards on a simulated machine and checks the main screen, the
 * picture folder prefix, cust.dat and the exit code. Keys are queued before run, which gives -1
 * when the program waits for a key with none left, and otherwise the program's exit code. The
 * screen is read after run returns, so texts that are gone by then are caught on the way by a
 * screen_watch, or by a waitable called as simulated time passes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"

namespace {

using startup_test = program_test;

TEST_F(startup_test, banner_then_main_screen)
{
    make_picture_folder(m, "pics", numbered_pictures(3));
    m.key(key::enter);
    EXPECT_EQ(run("pics"), -1);
    EXPECT_EQ(m.text(0, 0, 11), " slideCAST ");
    EXPECT_EQ(m.attr(0, 0), 30);
    EXPECT_EQ(m.text(50, 0, 28), "Tuesday December 22, 2026   ");
    EXPECT_EQ(m.ch(1, 1), 201);     // double frame
    EXPECT_EQ(m.ch(77, 20), 188);
    EXPECT_EQ(m.text(0, 21, 20), "   0 Images Selected");
    EXPECT_EQ(m.text(3, 2, 3), "  1");
    EXPECT_EQ(m.text(7, 2, 9), "Picture 1");
    EXPECT_EQ(m.text(49, 2, 9), "   1.0 Kb");
    EXPECT_EQ(m.attr(7, 2), 31);    // current row
    EXPECT_EQ(m.attr(7, 3), 15);
    EXPECT_EQ(m.text(1, 22, 22), "F1-Add Image to Order ");
    // The key name is white on blue (31), its text yellow on blue (30), and the blank at column 0
    // blue on blue (17).
    EXPECT_EQ(m.attr(1, 22), 31);
    EXPECT_EQ(m.attr(3, 22), 30);
    EXPECT_EQ(m.attr(0, 22), 17);
    EXPECT_EQ(m.text(61, 22, 14), "F4-Change Path");
    EXPECT_EQ(m.text(61, 23, 15), "F10-End Program");
    EXPECT_STREQ(prog.session.picture_dir, "pics\\");
}

TEST_F(startup_test, banner_texts_wait_for_a_key)
{
    make_picture_folder(m, "", numbered_pictures(1));
    m.keys.push(key::enter, 5'000'000);   // the key comes after 5 s
    // The banner is gone once run returns, so its texts are read during the key wait: the key is
    // due at 5 s, and the probe asks to be called at 1 s. The seen flag keeps the checks to one
    // pass.
    struct probe : waitable {
        sim_machine* m;
        bool seen = false;
        uint64_t next_event_us() override { return 1'000'000; }
        void advance(uint64_t now) override
        {
            if (now >= 1'000'000 && !seen) {
                seen = true;
                EXPECT_EQ(m->text(18, 4, 44), "For Instructions at DOS Prompt type VADEROZU");
                EXPECT_EQ(m->text(35, 8, 9), "slideCAST");
                EXPECT_EQ(m->text(23, 9, 34), "Corvella Image Transmission System");
                EXPECT_EQ(m->text(11, 14, 44), "For Additional Software Information Contact:");
                EXPECT_EQ(m->text(52, 22, 23), "Press A Key to Continue");
                EXPECT_EQ(m->attr(52, 22), 14);
                EXPECT_EQ(m->ch(11, 6), 201);
                EXPECT_EQ(m->ch(69, 12), 188);
            }
        }
    } p;
    p.m = &m;
    plat.extra = &p;
    EXPECT_EQ(run(""), -1);
    // The probe is a local, so the pointer to it is taken back before it goes out of scope.
    plat.extra = nullptr;
    // Without this the test would pass even if the probe had not been called.
    EXPECT_TRUE(p.seen);
}

TEST_F(startup_test, arguments_become_prefixes)
{
    // A lone letter is taken as a drive and gets a colon; text ending in a colon or a slash stays
    // as it is; the others get a backslash, even the single digit 1.
    struct {
        const char* arg;
        const char* dir;
    } cases[] = {{"a", "a:"}, {"c:\\pics", "c:\\pics\\"}, {"c:", "c:"}, {"pics/", "pics/"}, {"1", "1\\"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        session_reset();
        m.keys.queue.clear();
        m.key(key::enter);                 // past the banner
        run(c.arg);                        // nothing found: stops at the location prompt
        EXPECT_STREQ(prog.session.picture_dir, c.dir);
    }
}

TEST_F(startup_test, nothing_found_asks_for_a_location_and_esc_exits_0)
{
    m.key(key::enter);
    m.key(key::esc);
    const uint64_t t0 = m.clock.now;
    EXPECT_EQ(run(""), 0);
    EXPECT_GE(m.clock.now - t0, 4'000'000u);   // the message, then a further 2 s
    EXPECT_EQ(m.text(2, 22, 46), "Enter the files location (i.e. a:, \\vadazov)  ");
}

TEST_F(startup_test, a_typed_location_is_searched_and_kept_for_correction)
{
    make_picture_folder(m, "good", numbered_pictures(2));
    m.key(key::enter);
    m.type("bad");
    m.key(key::enter);
    // The failed text is offered again: fix it.
    m.key(key::home);
    // Typing inserts: with the cursor at the start, bad becomes goodbad, and three Dels then
    // remove the old text.
    m.type("good");
    m.key(key::del);
    m.key(key::del);
    m.key(key::del);
    m.key(key::enter);
    EXPECT_EQ(run(""), -1);
    EXPECT_STREQ(prog.session.picture_dir, "good\\");
    EXPECT_EQ(m.text(7, 3, 9), "Picture 2");
}

TEST_F(startup_test, missing_cust_dat_is_created_with_defaults)
{
    make_picture_folder(m, "", numbered_pictures(1));
    m.key(key::enter);
    EXPECT_EQ(run(""), -1);
    const std::string data = m.read_file("cust.dat");
    ASSERT_EQ(data.size(), 381u);
    // The explicit length keeps the closing NUL in the comparison; a std::string built from the
    // literal alone would stop before it.
    EXPECT_EQ(data.substr(214, 14), std::string("Same As Above\0", 14));
    EXPECT_EQ(data.substr(342, 11), prog.cust.default_dial_number);
    EXPECT_EQ(data.substr(373, 4), std::string("Y\0Y\0", 4));
    // Two 16-bit numbers, low byte first: 01 00 is 1 and B0 04 is 0x04B0 = 1200. They end at 377 +
    // 4 = 381, the end of the record.
    EXPECT_EQ(data.substr(377, 4), std::string("\1\0\xb0\x04", 4));   // COM1, 1200
}

TEST_F(startup_test, damaged_cust_dat_is_replaced)
{
    make_picture_folder(m, "", numbered_pictures(1));
    // 380 bytes is one short of a record. The port read back below must be the default 1, not
    // something made of x's.
    m.write_file("cust.dat", std::string(380, 'x'));
    m.key(key::enter);
    screen_watch watch;
    plat.screen = &watch;
    EXPECT_EQ(run(""), -1);
    EXPECT_TRUE(watch.saw("Corrupt Customer Information File", 22));
    EXPECT_EQ(m.read_file("cust.dat").size(), 381u);
    EXPECT_EQ(+prog.cust.customer.com_port, 1);
}

TEST_F(startup_test, multiple_record_cust_dat_keeps_its_first_record)
{
    make_picture_folder(m, "", numbered_pictures(1));
    // Two records of 381 bytes. The size checked at the end shows that the file was not cut down
    // to one.
    std::string two(762, '\0');
    two.replace(0, 5, "Alice");
    m.write_file("cust.dat", two);
    m.key(key::enter);
    EXPECT_EQ(run(""), -1);
    EXPECT_STREQ(prog.cust.customer.bill_name, "Alice");
    EXPECT_EQ(m.read_file("cust.dat").size(), 762u);
}

TEST_F(startup_test, unwritable_current_folder_exits_1)
{
    // The pictures come first, since nothing new can be made in the folder once it is read-only.
    make_picture_folder(m, "pics", numbered_pictures(1));
    // root writes anywhere, so there a cust.dat that is a folder stands in.
    if (geteuid() == 0)
        mkdir(m.path("cust.dat").c_str(), 0755);
    else
        chmod(m.dir.c_str(), 0555);
    m.key(key::enter);
    screen_watch watch;
    plat.screen = &watch;
    EXPECT_EQ(run("pics"), 1);
    chmod(m.dir.c_str(), 0755);
    EXPECT_TRUE(watch.saw("ERROR: UNABLE TO OPEN CUST.DAT", 22));
}

TEST_F(startup_test, quit_yes_clears_the_screen_no_keeps_everything)
{
    make_picture_folder(m, "", numbered_pictures(3));
    m.key(key::enter);
    // F1 selects picture 1 and moves to 2, so after No both the count and the help row for an
    // unselected picture must still be there.
    m.key(key::f1);
    m.key(key::f10);
    m.key(key::right);   // No
    m.key(key::enter);
    EXPECT_EQ(run(""), -1);
    EXPECT_EQ(m.text(0, 21, 20), "   1 Images Selected");
    EXPECT_EQ(m.text(1, 22, 22), "F1-Add Image to Order ");   // cursor on picture 2

    m.keys.queue.clear();
    reset_program_state();
    m.key(key::enter);
    m.key(key::f10);
    m.key(key::enter);   // Yes is the default
    EXPECT_EQ(run(""), 0);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(m.text(0, r, 80), std::string(80, ' '));
}

}  // namespace
