// The order screen: layout, the window over the order lines, the quantity
// and comment editors, on the bare cell buffer with scripted keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "entry/order_screen.h"
#include "platform/terminal/keys.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "support/screen_watch.h"
#include "support/sim_machine.h"
#include "ui/video.h"

namespace {

// Builds the four characters an order line begins with: fmt3(7) is "  7-". Up to 999 the result
// keeps that width, which expect_window relies on when it compares four cells.
std::string fmt3(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%3d-", n);
    return b;
}

struct order_screen_test : ::testing::Test {
    sim_machine m;
    key_spy spy{m.keys};

    // The spy wraps m.keys, so the screen still reads the scripted queue, while its reads leave
    // screens in spy.screens and cursor positions in spy.at.
    void SetUp() override { plat.keys = &spy; }

    // An order of n lines for pictures 1..n, one slide each.
    void make_order(int n)
    {
        prog.catalogue.last_index = static_cast<int16_t>(n);
        for (int i = 1; i <= n; ++i) {
            image_entry& e = prog.catalogue.image_table[i];
            std::snprintf(e.file_name, sizeof e.file_name, "P%d.PIC", i % 1000);
            std::snprintf(e.description, sizeof e.description, "Picture %d", i);
            std::strcpy(e.mark, "DE");
            e.size_kb = 1.0f;
            // Catalogue entries count from 1 and order lines from 0, so picture i goes to line i -
            // 1 and is numbered i on the screen.
            order_line& l = prog.order.order_table[i - 1];
            l = order_line{};
            l.image_no = static_cast<int16_t>(i);
            std::memcpy(l.file_name, e.file_name, sizeof l.file_name);
            l.qty_slide = 1;
        }
        // Lines past n are not cleared: after a 40-line order, a 26-line one still has old data at
        // indexes 26 to 39, and only selected_count marks the end.
        prog.order.selected_count = static_cast<int16_t>(n);
    }
    // Runs the screen with the keys, ending with Quit.
    void run_screen(const std::vector<int>& codes)
    {
        m.press(codes);
        m.key('q');
        EXPECT_FALSE(order_screen());
        // An empty queue shows that the final q was what ended the screen; had the codes ended it
        // early, keys would be left over.
        EXPECT_TRUE(m.keys.queue.empty());
    }
    // Lines first..last on rows 5 on, the rest of the window blank.
    void expect_window(int first, int last)
    {
        EXPECT_EQ(prog.order_window.first_shown, first);
        EXPECT_EQ(prog.order_window.last_shown, last);
        for (int row = 5; row <= 18; ++row) {
            const int i = first + row - 5;
            // Blank rows are checked in columns 1 to 42 and 48 to 70, 42 + 23 = 65 cells, which
            // leaves out the double line at column 44.
            if (i <= last)
                EXPECT_EQ(m.text(1, row, 4), fmt3(i + 1)) << "row " << row;
            else
                EXPECT_EQ(m.text(1, row, 42) + m.text(48, row, 23), std::string(65, ' ')) << "row " << row;
        }
    }
};

TEST_F(order_screen_test, layout_boxes_junctions_headings_and_lines)
{
    make_order(3);
    // Table entry 2 is shown on row 6 and entry 3 on row 7. The first is two characters too long
    // for its field; the second has percent signs and a control code that must reach the cells
    // unchanged.
    std::strcpy(prog.catalogue.image_table[2].description,
                "0123456789012345678901234567890123456789");   // 40
    std::strcpy(prog.catalogue.image_table[3].description, "50% %s\x01");
    prog.order.order_table[2].qty_slide = 2;
    prog.order.order_table[2].qty_color = 3;
    prog.order.order_table[2].qty_bw = 45;
    prog.order.order_table[2].qty_overhead = 99;
    run_screen({});
    const screen_state& s = spy.screens.at(0);   // as the menu waits for its first key
    // Cells are stored row first, while this takes the column first, as text_of does. The values
    // are code page 437 line-drawing characters: 218, 191, 192 and 217 are corners, 195 and 180
    // side tees, 210 and 208 the ends of the double line.
    auto ch = [&](int c, int r) { return s.cells[r][c].ch; };

    // Three boxes sharing rows 4 and 19, the junctions and the double line at 44.
    EXPECT_EQ(ch(0, 1), 218);
    EXPECT_EQ(ch(79, 1), 191);
    EXPECT_EQ(ch(10, 1), 196);
    EXPECT_EQ(ch(0, 4), 195);
    EXPECT_EQ(ch(79, 4), 180);
    EXPECT_EQ(ch(10, 4), 196);
    EXPECT_EQ(ch(0, 10), 179);
    EXPECT_EQ(ch(79, 10), 179);
    EXPECT_EQ(ch(0, 19), 195);
    EXPECT_EQ(ch(79, 19), 180);
    EXPECT_EQ(ch(60, 19), 196);
    EXPECT_EQ(ch(0, 22), 192);
    EXPECT_EQ(ch(79, 22), 217);
    EXPECT_EQ(ch(44, 1), 210);
    EXPECT_EQ(ch(44, 19), 208);
    for (int r = 2; r <= 18; ++r) EXPECT_EQ(ch(44, r), 186) << "row " << r;
    EXPECT_EQ(ch(44, 20), ' ');

    EXPECT_EQ(text_of(s, 12, 2, 17), "Image Description");
    EXPECT_EQ(text_of(s, 2, 3, 20), "Total Selected =   3");
    EXPECT_EQ(text_of(s, 46, 2, 26), "Slide   Color   B&W   Over");
    EXPECT_EQ(text_of(s, 54, 3, 18), "Print  Print  Head");
    EXPECT_EQ(s.cells[2][12].attr, 14);
    EXPECT_EQ(s.cells[3][2].attr, 14);

    // "%3d-%38s": a 40-character description shows its first 38, a short
    // one stands right-aligned against column 42, data shown literally.
    EXPECT_EQ(text_of(s, 1, 5, 42), "  1-" + std::string(29, ' ') + "Picture 1");
    EXPECT_EQ(text_of(s, 1, 6, 42), "  2-01234567890123456789012345678901234567");
    EXPECT_EQ(text_of(s, 43, 6, 1), " ");
    EXPECT_EQ(text_of(s, 1, 7, 42), "  3-" + std::string(31, ' ') + "50% %s\x01");
    EXPECT_EQ(s.cells[5][1].attr, 14);
    // Each quantity takes two cells, with five blanks between them: columns 48, 55, 62 and 69, the
    // same columns the editor's cursor uses.
    EXPECT_EQ(text_of(s, 48, 5, 23), " 1      0      0      0");
    EXPECT_EQ(text_of(s, 48, 7, 23), " 2      3     45     99");
    EXPECT_EQ(s.cells[7][48].attr, 15);

    EXPECT_EQ(text_of(s, 1, 20, 9), "Comments:");
    EXPECT_EQ(text_of(s, 9, 21, 1), ":");
    EXPECT_EQ(s.cells[20][1].attr, 14);
    // The menu, with "Send Order" highlighted.
    EXPECT_EQ(text_of(s, 2, 23, 7), "Select:");
    EXPECT_EQ(text_of(s, 11, 23, 17), "Change Quantities");
    EXPECT_EQ(text_of(s, 45, 23, 10), "Send Order");
    EXPECT_EQ(s.cells[23][45].attr, 244);
    EXPECT_EQ(s.cells[23][11].attr, 14);
}

TEST_F(order_screen_test, send_order_and_quit_end_the_screen)
{
    make_order(2);
    m.key(key::enter);
    EXPECT_TRUE(order_screen());
    m.key('s');
    EXPECT_TRUE(order_screen());
    m.key(key::esc);   // the menu has no other way out
    m.key(key::f1);
    m.key('Q');
    EXPECT_FALSE(order_screen());
}

struct window_case {
    const char* what;
    int lines;
    std::vector<int> keys;   // in the quantity editor, before Esc
    // first, last and cur are indexes from 0. The expected cursor row is 5 + cur - first: cur 12
    // in the window 1-14 is row 16.
    int first, last, cur;
    std::pair<int, int> field;   // cursor when Esc was read
};

TEST_F(order_screen_test, quantity_editor_moves_and_pages_the_window)
{
    const int D = key::down, U = key::up, N = key::pgdn, P = key::pgup, E = key::enter;
    const std::vector<int> down13(13, D), down14(14, D), up13(13, U);
    auto cat = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Thirteen Downs reach row 18; with 15 lines the fourteenth moves the window to 1-14. PgDn
    // puts the last line shown on top, so 0-13 becomes 13-26, then 26-39. PgUp goes back 15 lines
    // but stops at 0, so 26 gives 11 and 13 gives 0. Enter steps through columns 48, 55, 62 and 69
    // and then goes to column 48 of the next line.
    const window_case cases[] = {
        {"1 line: Down and Up stay", 1, {D, U, D}, 0, 0, 0, {48, 5}},
        {"1 line: PgDn and PgUp stay", 1, {N, P}, 0, 0, 0, {48, 5}},
        {"13 lines fit, Down stops on the last", 13, down13, 0, 12, 12, {48, 17}},
        {"14 lines fit one window", 14, down13, 0, 13, 13, {48, 18}},
        {"14 lines: Down on the 14th stays", 14, down14, 0, 13, 13, {48, 18}},
        {"15 lines: Down on row 18 scrolls by one", 15, down14, 1, 14, 14, {48, 18}},
        {"15 lines: Down on the last line stays", 15, cat(down14, {D}), 1, 14, 14, {48, 18}},
        {"15 lines: Up on the top row scrolls back", 15, cat(cat(down14, up13), {U, U}), 0, 13, 0, {48, 5}},
        {"15 lines: Up inside the window", 15, cat(down14, {U, U}), 1, 14, 12, {48, 16}},
        {"40 lines: PgDn shows 13-26", 40, {N}, 13, 26, 13, {48, 5}},
        {"40 lines: PgDn then PgUp shows 0-13", 40, {N, P}, 0, 13, 0, {48, 5}},
        {"40 lines: PgUp from 26-39 shows 11-24", 40, {N, N, P}, 11, 24, 11, {48, 5}},
        {"40 lines: PgDn on the last window goes to its first line", 40, {N, N, D, D, D, N}, 26, 39, 26,
         {48, 5}},
        {"26 lines: PgDn shows 13-25 and no line past the order", 26, {N}, 13, 25, 13, {48, 5}},
        {"Enter goes across, then down to Slide", 3, {E, E, E, E}, 0, 2, 1, {48, 6}},
        {"Enter on the Overhead column", 3, {E, E, E}, 0, 2, 0, {69, 5}},
        {"Enter on the last line's Overhead returns to its Slide", 1, {E, E, E, E}, 0, 0, 0, {48, 5}},
        {"Down keeps the column", 3, {E, D}, 0, 2, 1, {55, 6}},
        {"Tab is Enter", 3, {key::tab, key::tab}, 0, 2, 0, {62, 5}},
        {"Ctrl+X is Down, Ctrl+E is Up", 3, {key::ctrl_x, key::ctrl_x, key::ctrl_e}, 0, 2, 1, {48, 6}},
        {"other keys edit the same field", 3, {key::f1, key::home}, 0, 2, 0, {48, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so screen, window, queue and cursor record are put back
        // first; a case that failed could otherwise leave keys for the next.
        screen_reset();
        order_window_reset();
        m.keys.queue.clear();
        spy.at.clear();
        make_order(c.lines);
        run_screen(cat(cat({'c'}, c.keys), {key::esc}));
        EXPECT_EQ(prog.order_window.cur_line, c.cur);
        expect_window(c.first, c.last);
        // Must be an ASSERT: size() is unsigned, and with fewer than two reads the index below
        // would wrap around.
        ASSERT_GE(spy.at.size(), 2u);
        EXPECT_EQ(spy.at[spy.at.size() - 2], c.field);   // the Esc; the last key is the menu's
    }
}

TEST_F(order_screen_test, quantities_are_typed_stored_and_shown)
{
    make_order(2);
    // Slide 5 over the 1, Color 12, B&W left empty, Overhead 99 and Esc;
    // then line 2's Slide emptied.
    run_screen({'c', '5', key::enter, '1', '2', key::enter, key::enter, '9', '9', key::esc,
                'c', key::down, key::del, key::esc});
    const order_line& a = prog.order.order_table[0];
    EXPECT_EQ(+a.qty_slide, 5);
    EXPECT_EQ(+a.qty_color, 12);
    EXPECT_EQ(+a.qty_bw, 0);
    // Esc stores the field being typed, just as Enter does.
    EXPECT_EQ(+a.qty_overhead, 99);
    EXPECT_EQ(+prog.order.order_table[1].qty_slide, 0);
    EXPECT_EQ(m.text(48, 5, 23), " 5     12      0     99");
    EXPECT_EQ(m.text(48, 6, 2), " 0");
    // A zero opens as an empty field: two underscores when Color was entered.
    const screen_state& at_color = spy.screens.at(3);
    // Three keys were read before this screen, c, 5 and Enter, so it shows Color waiting for its
    // first digit.
    EXPECT_EQ(text_of(at_color, 55, 5, 2), "__");
    EXPECT_EQ(at_color.cells[5][55].attr, 14);
    // The quantity help line on row 23, row 22 (the box edge) untouched.
    EXPECT_EQ(text_of(at_color, 46, 23, 9), "PgUp/PgDn");
    EXPECT_EQ(text_of(at_color, 55, 23, 20), "-Change Order Screen");
    EXPECT_EQ(at_color.cells[22][0].ch, 192);
    EXPECT_EQ(at_color.cells[22][40].ch, 196);
    EXPECT_TRUE(m.keys.queue.empty());
}

TEST_F(order_screen_test, editing_starts_again_on_the_first_line_shown)
{
    make_order(40);
    // PgDn leaves 13-26 in the window. The second c does not reset it: the 7 must land on index
    // 13, the top line, not on index 0.
    run_screen({'c', key::pgdn, key::esc, 'c', '7', key::esc});
    EXPECT_EQ(+prog.order.order_table[13].qty_slide, 7);
    EXPECT_EQ(+prog.order.order_table[0].qty_slide, 1);
    // A new entry into the screen draws the window from line 0.
    spy.at.clear();
    // The window still starts at 13 from the last run, so the check below fails unless
    // order_screen itself goes back to 0.
    run_screen({});
    expect_window(0, 13);
}

TEST_F(order_screen_test, comments_are_edited_and_kept)
{
    make_order(1);
    prog.order.comment1[0] = prog.order.comment2[0] = '\0';
    struct tc {
        const char* what;
        std::vector<int> keys;        // after 'e'
        std::vector<std::pair<int, int>> lines;   // line edited at each key
    };
    const std::pair<int, int> l1{11, 20}, l2{11, 21};
    const tc cases[] = {
        {"Enter on line 1 moves to line 2, Enter there ends", {key::enter, key::enter}, {l1, l2}},
        {"Esc ends on line 1", {key::esc}, {l1}},
        {"Esc ends on line 2", {key::down, key::esc}, {l1, l2}},
        {"Down, Up, Ctrl+X and Ctrl+E go to the other line",
         {key::down, key::down, key::up, key::ctrl_x, key::ctrl_e, key::esc}, {l1, l2, l1, l2, l1, l2}},
        {"PgUp and PgDn stay", {key::pgup, key::pgdn, key::esc}, {l1, l1, l1}},
        {"Tab is Enter", {key::tab, key::tab}, {l1, l2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.keys.queue.clear();
        spy.at.clear();
        std::vector<int> k = {'e'};
        k.insert(k.end(), c.keys.begin(), c.keys.end());
        run_screen(k);
        // Drops the menu's reads at both ends, the e and the final q. No case types text, so the
        // cursor stays in column 11 and the position tells the line.
        std::vector<std::pair<int, int>> edited(spy.at.begin() + 1, spy.at.end() - 1);
        EXPECT_EQ(edited, c.lines);
    }

    // Text typed stays, at most 60 characters, shown literally; the next
    // entry into the screen keeps it.
    m.keys.queue.clear();
    std::vector<int> k = {'e'};
    for (const char* p = "Rush 100% %s"; *p; ++p) k.push_back(*p);
    k.push_back(key::enter);
    // 65 letters against a limit of 60: the last five must be dropped, and the text still begins
    // with abc.
    for (int i = 0; i < 65; ++i) k.push_back('a' + i % 26);
    k.push_back(key::enter);
    run_screen(k);
    EXPECT_STREQ(prog.order.comment1, "Rush 100% %s");
    EXPECT_EQ(std::strlen(prog.order.comment2), 60u);
    EXPECT_EQ(m.text(11, 20, 12), "Rush 100% %s");
    EXPECT_EQ(m.text(11, 21, 60).substr(0, 3), "abc");
    const screen_state& editing = spy.screens.at(1);
    EXPECT_EQ(text_of(editing, 46, 23, 20), "Rgt/Lft/Del/Home/End");
    EXPECT_EQ(editing.cells[22][40].ch, 196);   // row 22 untouched

    run_screen({});
    EXPECT_STREQ(prog.order.comment1, "Rush 100% %s");
    EXPECT_EQ(std::strlen(prog.order.comment2), 60u);
}

TEST_F(order_screen_test, page_order_lines_alone)
{
    make_order(40);
    screen_reset();
    draw_order_page(0);
    page_order_lines(true);
    expect_window(13, 26);
    page_order_lines(true);
    page_order_lines(true);   // the last window: nothing changes
    expect_window(26, 39);
    page_order_lines(false);
    expect_window(11, 24);
    page_order_lines(false);
    expect_window(0, 13);
}

}  // namespace
