/*
 * Drives the picture selection screen with queued keys, then checks the program's state in prog
 * and the characters and colours on the simulated screen. A test makes a picture folder, queues
 * Enter for the banner and then its own keys, and calls run, which gives -1 once the program waits
 * for a key and none is queued. State and leftover keys outlast a run, so a test with several
 * cases calls restart between them.
 */
#include <gtest/gtest.h>

#include "platform/terminal/keys.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "shell/selection_screen.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"

namespace {

struct selection_test : program_test {
    // Starts the program on n pictures, presses the keys, stops at the next key wait.
    void start(int n, std::initializer_list<int> keys, size_t bytes = 1024)
    {
        // At the default 1024 bytes a picture counts as exactly 1 Kb, so the totals expected below
        // are picture counts plus overhead.
        make_picture_folder(m, "", numbered_pictures(n, bytes));
        m.key(key::enter);   // past the banner
        for (int k : keys) m.key(k);
        ASSERT_EQ(run(""), -1);
    }
    // The number is right-aligned in three columns: picture 19 reads as a blank and 19. std::stoi
    // skips the blank, a text comparison must include it.
    std::string row_number(int row) { return m.text(3, row, 3); }
    // Back to a fresh program for the next case of a test.
    void restart()
    {
        m.keys.queue.clear();
        reset_program_state();
        m.write_file("cust.dat", "");
    }
};

TEST_F(selection_test, paging_and_scrolling)
{
    struct {
        const char* what;
        int pictures;
        std::vector<int> keys;
        int cur, top, first_row_picture;
    } cases[] = {
        {"18: PgDn does nothing", 18, {key::pgdn}, 1, 1, 1},
        {"18: Down from 18 stays", 18, std::vector<int>(20, key::down), 18, 1, 1},
        {"19: PgDn shows 19 alone", 19, {key::pgdn}, 19, 19, 19},
        {"19: Down from 18 scrolls", 19, std::vector<int>(18, key::down), 19, 2, 2},
        {"40: PgDn PgDn PgUp", 40, {key::pgdn, key::pgdn, key::pgup}, 19, 5, 5},
        {"Up on 1 stays", 5, {key::up}, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        make_picture_folder(m, "", numbered_pictures(c.pictures));
        m.key(key::enter);
        for (int k : c.keys) m.key(k);
        ASSERT_EQ(run(""), -1);
        EXPECT_EQ(prog.selection.cur_index, c.cur);
        EXPECT_EQ(prog.selection.top_index, c.top);
        EXPECT_EQ(std::stoi(row_number(2)), c.first_row_picture);
        // The list starts at screen row 2. With 19 pictures and 18 Downs, cur is 19 and top is 2,
        // so the highlight belongs on row 2 + 19 - 2 = 19, the last of the page's 18 rows.
        EXPECT_EQ(m.attr(7, 2 + prog.selection.cur_index - prog.selection.top_index),
                  31);   // the current row
    }
}

TEST_F(selection_test, a_short_page_leaves_no_rows_of_the_longer_one)
{
    start(19, {key::pgdn});
    EXPECT_EQ(row_number(2), " 19");
    // Picture 19 takes row 2, and the other 17 rows of the page must be blank between the frame's
    // sides, columns 2 to 76.
    for (int r = 3; r <= 19; ++r) EXPECT_EQ(m.text(2, r, 75), std::string(75, ' ')) << r;
}

TEST_F(selection_test, f1_selects_and_moves_down_and_marks_in_white_on_blue)
{
    start(3, {key::f1});
    EXPECT_EQ(prog.order.selected_count, 1);
    EXPECT_EQ(prog.selection.cur_index, 2);
    // An attribute is 16 times the background plus the foreground: 31 is white on blue, 15 white
    // on black. The number column shows selection and the title column the current row, so they
    // are checked apart.
    EXPECT_EQ(m.attr(3, 2), 31);   // selected number
    EXPECT_EQ(m.attr(7, 2), 15);   // no longer the current row
    EXPECT_EQ(m.attr(3, 3), 15);
    EXPECT_EQ(m.text(0, 21, 20), "   1 Images Selected");
    EXPECT_EQ(m.text(52, 21, 27), "Transmission Size =  1.00 K");
    EXPECT_EQ(m.attr(52, 21), 14);
}

TEST_F(selection_test, f1_on_the_last_picture_stays_and_shows_remove_help)
{
    start(2, {key::down, key::f1});
    EXPECT_EQ(prog.selection.cur_index, 2);
    EXPECT_TRUE(is_selected(2));
    EXPECT_EQ(m.text(1, 22, 21), "F1-Remove from Order ");
    EXPECT_EQ(m.text(7, 23, 11), "-Remove All");
    EXPECT_TRUE(prog.selection.remove_mode);
}

TEST_F(selection_test, moving_on_and_off_a_selected_picture_switches_help_rows)
{
    // F1 selects picture 1 and moves to 2; Up returns to the selected one. The further Down in the
    // second case lands on picture 2, which is not selected.
    start(3, {key::f1, key::up});
    EXPECT_EQ(m.text(3, 22, 19), "-Remove from Order ");
    restart();
    start(3, {key::f1, key::up, key::down});
    EXPECT_EQ(m.text(3, 22, 20), "-Add Image to Order ");
    EXPECT_FALSE(prog.selection.remove_mode);
}

TEST_F(selection_test, f1_on_a_missing_picture_refuses_and_moves_down)
{
    make_picture_folder(m, "", {{"GONE.PIC", "Missing", std::string::npos}, {"HERE.PIC", "Here"}});
    m.key(key::enter);
    m.key(key::f1);
    screen_watch watch;
    plat.screen = &watch;
    const uint64_t t0 = m.clock.now;
    ASSERT_EQ(run(""), -1);
    EXPECT_TRUE(watch.saw("No Data in Order"));
    // The refusal is held for at least 2 s on the simulated clock.
    EXPECT_GE(m.clock.now - t0, 2'000'000u);
    EXPECT_EQ(prog.order.selected_count, 0);
    EXPECT_EQ(prog.selection.cur_index, 2);
}

TEST_F(selection_test, alt_f1_selects_all_then_removes_all)
{
    make_picture_folder(m, "", {{"GONE.PIC", "Missing", std::string::npos}, {"A.PIC", "A"}, {"B.PIC", "B"}});
    m.key(key::enter);
    m.key(key::alt_f1);
    ASSERT_EQ(run(""), -1);
    EXPECT_EQ(prog.order.selected_count, 3);   // sizes are not checked
    EXPECT_EQ(m.text(7, 23, 11), "-Remove All");

    restart();
    m.key(key::enter);
    m.key(key::alt_f1);
    m.key(key::alt_f1);   // the current picture is now selected: remove all
    ASSERT_EQ(run(""), -1);
    EXPECT_EQ(prog.order.selected_count, 0);
    EXPECT_EQ(m.text(7, 23, 11), "-Select All");
}

TEST_F(selection_test, order_lines_follow_picture_order_and_status_row_counts_overhead)
{
    start(13, {key::down, key::down, key::f1,          // 3
               key::down, key::f1,                      // 5
               key::down, key::f1});                    // 7
    ASSERT_EQ(prog.order.selected_count, 3);
    EXPECT_EQ(+prog.order.order_table[0].image_no, 3);
    EXPECT_EQ(+prog.order.order_table[1].image_no, 5);
    EXPECT_EQ(+prog.order.order_table[2].image_no, 7);
    EXPECT_EQ(+prog.order.order_table[2].qty_slide, 1);
    EXPECT_FLOAT_EQ(prog.order.total_kb, 3.0f);

    // 12 pictures add no overhead, 13 add 1 Kb.
    restart();
    // The totals in these tests fit an overhead of (n - 1) / 12 in whole numbers: 12 pictures give
    // 11 / 12 = 0, 13 give 12 / 12 = 1, and 100 give 99 / 12 = 8.
    start(13, {key::alt_f1});
    EXPECT_FLOAT_EQ(prog.order.total_kb, 14.0f);
    restart();
    start(12, {key::alt_f1});
    EXPECT_FLOAT_EQ(prog.order.total_kb, 12.0f);
}

TEST_F(selection_test, sizes_above_100_kb_blink_with_the_bell)
{
    // 100 pictures of 1 Kb: 100 + 8 overhead.
    start(100, {key::alt_f1});
    // 142 is the usual 14 plus 128, the blink bit.
    EXPECT_EQ(m.attr(52, 21), 142);
    EXPECT_EQ(m.text(52, 21, 27), "Transmission Size =108.00 K");
    EXPECT_GE(the_screen.bells, 1u);

    // Exactly 100.0 is not above the limit.
    restart();
    // One picture adds no overhead, so the total lands exactly on the limit.
    start(1, {key::f1}, 100 * 1024);
    EXPECT_EQ(m.attr(52, 21), 14);
    EXPECT_EQ(the_screen.bells, 0u);
    EXPECT_EQ(m.text(52, 21, 27), "Transmission Size =100.00 K");
}

}  // namespace
