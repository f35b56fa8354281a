// Text output, attribute translation, windows, cursor and boxes on the bare
// cell buffer; the screen furniture built on them.
#include <gtest/gtest.h>

#include <string>

#include "records/program_state.h"
#include "support/sim_machine.h"
#include "ui/furniture.h"
#include "ui/video.h"

namespace {

// Checks what the screen routines leave in the simulated cell buffer: characters, attributes,
// cursor and bell count. Two kinds of output are covered. Direct printing places a field of fixed
// width and translates its attribute for the video mode, whereas console output, which the boxes
// use, moves the cursor, wraps, scrolls and writes attribute 7. The later tests run the title bar,
// frame and clearing routines on the same fixture. Many tests first fill rows with marks, so both
// missed cells and cells written by mistake can be seen.
struct video : ::testing::Test {
    sim_machine m;
    void init_mode(int mode)
    {
        // The mode has to be in place before scr_init, which derives the program's video settings
        // from it.
        m.screen.mode = mode;
        scr_init();
    }
};

TEST_F(video, print_cuts_pads_and_width_zero_writes_nothing)
{
    struct tc {
        int width;
        const char* shown;   // the whole field as written
    };
    const tc cases[] = {
        {5, "ABCDE"},
        {12, "ABCDEFGHIJKL"},
        {20, "ABCDEFGHIJKL        "},
        {0, ""},
    };
    for (const auto& c : cases) {
        // Gives each width a clean screen, so the neighbouring cells are known to be blanks in
        // attribute 7.
        screen_reset();
        scr_print(10, 4, 30, c.width, "%s", "ABCDEFGHIJKL");
        const int w = c.width;
        EXPECT_EQ(m.text(10, 4, w), c.shown) << "width " << w;
        EXPECT_TRUE(m.attrs_are(10, 4, w, 30)) << "width " << w;
        // The cell after the field, and the one before, are untouched.
        EXPECT_EQ(m.ch(10 + w, 4), ' ');
        EXPECT_EQ(m.attr(10 + w, 4), 7) << "width " << w;
        EXPECT_EQ(m.attr(9, 4), 7);
    }
}

TEST_F(video, print_formats_numbers_and_cuts_long_texts_to_80)
{
    scr_print(0, 2, 15, 12, "%4d|%5.1f|", 7, 12.25);
    // The value 12.25 lies exactly between two one-digit results and is rounded to the even digit,
    // 12.2. The formatted text is 11 characters, so the twelfth cell is padding.
    EXPECT_EQ(m.text(0, 2, 12), "   7| 12.2| ");
    const std::string long_text(120, 'x');
    scr_print(0, 3, 15, 80, "%s", long_text.c_str());
    EXPECT_EQ(m.text(0, 3, 80), std::string(80, 'x'));
    EXPECT_EQ(m.ch(0, 4), ' ');   // nothing ran over into the next row
}

TEST_F(video, data_is_shown_literally_percent_and_control_bytes_included)
{
    // Passed as an argument to "%s", so neither its percent signs nor its escape, bell and other
    // control bytes are acted on. It has no zero byte inside, which lets the string built from it
    // have the same length as sizeof minus one.
    const char data[] = "50% %s %n \x1b]0;x\x07 \x01";
    scr_print(0, 5, 15, 30, "%s", data);
    EXPECT_EQ(m.text(0, 5, sizeof data - 1), std::string(data));
    EXPECT_EQ(the_screen.bells, 0u);   // a BEL byte in data is a glyph, not a bell
}

TEST_F(video, field_past_column_79_continues_on_next_row_but_stays_in_the_buffer)
{
    // Cells are counted on through the buffer, so a field of 4 from column 78 puts two characters
    // at the end of row 0 and two at the start of row 1.
    scr_print(78, 0, 15, 4, "%s", "abcd");
    EXPECT_EQ(m.text(78, 0, 2), "ab");
    EXPECT_EQ(m.text(0, 1, 2), "cd");
    // At the end of the buffer the rest is dropped (ASan would see an overrun).
    scr_print(77, 24, 15, 10, "%s", "0123456789");
    EXPECT_EQ(m.text(77, 24, 3), "012");
    scr_print(0, 30, 15, 10, "%s", "nowhere");
    // Starts before the first cell and ends there too: three characters from column -5 reach -3,
    // so nothing may appear at column 0.
    scr_print(-5, 0, 15, 3, "%s", "xyz");
    EXPECT_EQ(m.ch(0, 0), ' ');
}

TEST_F(video, attribute_translation_by_video_mode)
{
    // Attribute written -> attribute in the cell, per mode.
    struct tc {
        int attr, colour, mono;
    };
    // In the mono column a nonzero background becomes 7 and the blink bit is kept. Bright text on
    // such a background turns to 0, so 30 (0x1E) becomes 112 (0x70), while 180 (0xB4) becomes 248
    // (0xF8). On a black background bright text becomes 15, as 14 does, and 0 and 7 stay as they
    // are.
    const tc cases[] = {
        {14, 14, 15},   {15, 15, 15},   {17, 17, 120},  {30, 30, 112},  {31, 31, 112},
        {79, 79, 112},  {142, 142, 143}, {180, 180, 248}, {244, 244, 248}, {0, 0, 0},
        {7, 7, 7},      {8, 8, 15},     {112, 112, 112}, {113, 113, 120}, {128, 128, 128},
    };
    struct mode_tc {
        int mode;
        bool mono_rule;
        bool colour;
    };
    // The colour flag alone does not tell which rule applies: modes 2 and 0 report colour and
    // still use the mono translation. Only mode 3 here leaves attributes unchanged.
    const mode_tc modes[] = {{3, false, true}, {7, true, false}, {2, true, true}, {0, true, true}};
    for (const auto& md : modes) {
        init_mode(md.mode);
        EXPECT_EQ(prog.video.scr_colour, md.colour) << "mode " << md.mode;
        EXPECT_FALSE(prog.video.scr_snow) << "mode " << md.mode;
        for (const auto& c : cases) {
            scr_print(0, 0, c.attr, 3, "abc");
            const int want = md.mono_rule ? c.mono : c.colour;
            EXPECT_TRUE(m.attrs_are(0, 0, 3, want))
                << "mode " << md.mode << " attr " << c.attr << " got " << int(m.attr(0, 0));
            // Code that asks for the translated attribute must get the same value that printing
            // stores in the cell.
            EXPECT_EQ(scr_attr(c.attr), want);
        }
    }
}

TEST_F(video, window_scrolls_up_down_and_blanks)
{
    // Row 0 is filled with a, row 1 with b and so on, so each line can be recognised after it has
    // moved.
    for (int r = 0; r < 6; ++r) scr_print(0, r, 15, 10, "%s", std::string(10, 'a' + r).c_str());
    scr_window(2, 1, 2, 1, 5, 4, 30);   // up one line inside columns 2-5, rows 1-4
    EXPECT_EQ(m.text(0, 0, 10), "aaaaaaaaaa");
    // Row 1 takes row 2's letters in columns 2 to 5 and keeps its own outside them. The line freed
    // at the bottom of the window, row 4, is blanked in the attribute given.
    EXPECT_EQ(m.text(0, 1, 10), "bbccccbbbb");
    EXPECT_EQ(m.text(0, 3, 10), "ddeeeedddd");
    EXPECT_EQ(m.text(0, 4, 10), "ee    eeee");
    EXPECT_EQ(m.text(0, 5, 10), "ffffffffff");
    EXPECT_TRUE(m.attrs_are(2, 4, 4, 30));
    EXPECT_EQ(m.attr(6, 4), 15);   // outside the window

    scr_window(3, 2, 0, 0, 9, 5, 14);   // down two lines over rows 0-5
    EXPECT_EQ(m.text(0, 0, 10), std::string(10, ' '));
    EXPECT_EQ(m.text(0, 1, 10), std::string(10, ' '));
    EXPECT_TRUE(m.attrs_are(0, 1, 10, 14));
    EXPECT_EQ(m.text(0, 2, 10), "aaaaaaaaaa");
    // Row 5 now holds what was in row 3, including the mixed line left by the first scroll; the
    // old rows 4 and 5 were pushed out at the bottom.
    EXPECT_EQ(m.text(0, 5, 10), "ddeeeedddd");

    init_mode(7);
    scr_window(2, 0, 0, 0, 9, 5, 30);   // 0 lines blanks the window, attribute translated
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(m.text(0, r, 10), std::string(10, ' '));
        EXPECT_TRUE(m.attrs_are(0, r, 10, 112));
    }
    EXPECT_EQ(m.attr(10, 0), 7);
}

TEST_F(video, clear_blanks_everything_in_attribute_15)
{
    // Marks the first and the last row in another attribute, so clearing that stops short at
    // either end is noticed.
    scr_print(0, 0, 79, 80, "x");
    scr_print(0, 24, 79, 80, "x");
    scr_clear();
    for (int r = 0; r < screen_rows; ++r) {
        EXPECT_EQ(m.text(0, r, 80), std::string(80, ' '));
        EXPECT_TRUE(m.attrs_are(0, r, 80, 15));
    }
}

TEST_F(video, cursor_shapes_for_colour_and_mono)
{
    struct tc {
        int mode;
        void (*op)();
        int start, end;
    };
    // Shapes are the first and last scan line of the cursor. Insert mode starts one line higher
    // than overwrite in both kinds of mode, and a start of 32 sets the bit that hides the cursor.
    const tc cases[] = {
        {3, [] { cursor_on(); }, 6, 7},         {3, [] { cursor_mode(false); }, 6, 7},
        {3, [] { cursor_mode(true); }, 5, 7},   {3, [] { cursor_off(); }, 32, 0},
        {7, [] { cursor_on(); }, 10, 12},       {7, [] { cursor_mode(false); }, 10, 12},
        {7, [] { cursor_mode(true); }, 9, 12},  {7, [] { cursor_off(); }, 32, 0},
    };
    for (const auto& c : cases) {
        // The shape depends on the mode, so the mode is set before the cursor routine runs.
        init_mode(c.mode);
        c.op();
        EXPECT_EQ(the_screen.cursor_start, c.start);
        EXPECT_EQ(the_screen.cursor_end, c.end);
    }
    scr_goto(12, 7);
    EXPECT_EQ(the_screen.cursor_col, 12);
    EXPECT_EQ(the_screen.cursor_row, 7);
}

TEST_F(video, box_full_width_leaves_cursor_on_next_row)
{
    // Printed inside the coming box, to show that only the border cells are written.
    scr_print(5, 2, 30, 3, "in");
    draw_box(0, 1, 79, 4);
    // The codes are the single-line drawing characters of the PC character set: four corners, 196
    // for horizontal and 179 for vertical lines.
    EXPECT_EQ(m.ch(0, 1), 218);
    EXPECT_EQ(m.ch(79, 1), 191);
    EXPECT_EQ(m.ch(0, 4), 192);
    EXPECT_EQ(m.ch(79, 4), 217);
    for (int c = 1; c < 79; ++c) {
        EXPECT_EQ(m.ch(c, 1), 196);
        EXPECT_EQ(m.ch(c, 4), 196);
    }
    for (int r = 2; r <= 3; ++r) {
        EXPECT_EQ(m.ch(0, r), 179);
        EXPECT_EQ(m.ch(79, r), 179);
    }
    EXPECT_TRUE(m.attrs_are(0, 1, 80, 7));   // console attribute, not translated
    EXPECT_EQ(m.text(5, 2, 3), "in ");     // the inside is untouched
    EXPECT_EQ(m.attr(5, 2), 30);
    // The last character is the corner at (79, 4). Writing in column 79 moves the cursor on to the
    // start of the next row, so callers that print after the box begin at row 5.
    EXPECT_EQ(the_screen.cursor_col, 0);
    EXPECT_EQ(the_screen.cursor_row, 5);
}

TEST_F(video, double_box_narrow_has_corners_side_by_side)
{
    // Columns 10 and 11 leave no room between the corners, so no horizontal line may be drawn. The
    // cursor ends just after the last corner, at column 12, with no wrap.
    draw_dbox(10, 3, 11, 6);
    EXPECT_EQ(m.ch(10, 3), 201);
    EXPECT_EQ(m.ch(11, 3), 187);
    EXPECT_EQ(m.ch(10, 4), 186);
    EXPECT_EQ(m.ch(11, 5), 186);
    EXPECT_EQ(m.ch(10, 6), 200);
    EXPECT_EQ(m.ch(11, 6), 188);
    EXPECT_EQ(m.ch(12, 3), ' ');
    EXPECT_EQ(the_screen.cursor_col, 12);
    EXPECT_EQ(the_screen.cursor_row, 6);
}

TEST_F(video, console_output_in_last_cell_scrolls_screen_up)
{
    scr_print(0, 0, 15, 5, "top");
    scr_print(0, 1, 15, 5, "next");
    // The bottom right corner falls on the very last cell. Console output moves past it, which
    // scrolls the whole screen: the row with "top" is lost, the box ends on row 23, and row 24 is
    // blank with the cursor at its start.
    draw_box(0, 20, 79, 24);
    // The corner at (79, 24) scrolled everything up one row.
    EXPECT_EQ(m.text(0, 0, 4), "next");
    EXPECT_EQ(m.ch(0, 23), 192);
    EXPECT_EQ(m.ch(79, 23), 217);
    EXPECT_EQ(m.ch(0, 19), 218);
    EXPECT_EQ(m.text(0, 24, 80), std::string(80, ' '));
    EXPECT_EQ(the_screen.cursor_col, 0);
    EXPECT_EQ(the_screen.cursor_row, 24);
}

TEST_F(video, console_bell_rings_instead_of_printing)
{
    scr_goto(3, 3);
    // Character 7 sent to the console rings and leaves cell and cursor alone, unlike the same byte
    // in printed data, which is stored as a glyph. The direct bell call below makes the second
    // ring.
    con_putc(7);
    con_bell();
    EXPECT_EQ(the_screen.bells, 2u);
    EXPECT_EQ(m.ch(3, 3), ' ');
    EXPECT_EQ(the_screen.cursor_col, 3);
}

TEST_F(video, box_partly_off_screen_draws_only_what_is_on_it)
{
    // The left edge at -2 and the bottom at row 26 are both off the screen. What remains is the
    // top line from column 0, the corner at (3, 23) and the right side on row 24.
    draw_box(254, 23, 3, 26);   // 254 is -2 as a signed byte
    EXPECT_EQ(m.ch(3, 23), 191);
    EXPECT_EQ(m.ch(0, 23), 196);
    EXPECT_EQ(m.ch(3, 24), 179);
    draw_box(250, 0, 2, 2);   // 250 is -6 as a signed byte
    EXPECT_EQ(m.ch(2, 0), 191);
}

TEST_F(video, prompt_and_work_area_clearing)
{
    for (int r = 0; r < 25; ++r) scr_print(0, r, 30, 80, "%s", std::string(80, '#').c_str());
    clear_prompt_area();
    // On this row 29 cells are cleared, columns 1 to 29; the marks at columns 0 and 30 stay. The
    // cursor is left at the start of the cleared part.
    EXPECT_EQ(m.text(0, 20, 31), "#" + std::string(29, ' ') + "#");
    EXPECT_TRUE(m.attrs_are(1, 20, 29, 15));
    EXPECT_EQ(the_screen.cursor_col, 1);
    EXPECT_EQ(the_screen.cursor_row, 20);
    clear_work_area();
    for (int r = 2; r <= 19; ++r) {
        // The cleared part is columns 2 to 76 on rows 2 to 19, which leaves two marks on the left
        // and three on the right, where a frame can stand.
        EXPECT_EQ(m.text(0, r, 80), "##" + std::string(75, ' ') + "###") << r;
        EXPECT_TRUE(m.attrs_are(2, r, 75, 15));
    }
    EXPECT_EQ(m.text(0, 1, 80), std::string(80, '#'));
}

using furniture = video;

TEST_F(furniture, title_bar_clears_and_shows_name_and_date)
{
    scr_print(0, 10, 79, 10, "old");
    title_bar();
    // The name takes 11 cells and 39 blanks follow, so the date starts at column 50. With its
    // padding the bar covers 79 cells, and column 79 keeps the attribute of the cleared screen.
    EXPECT_EQ(m.text(0, 0, 79), " slideCAST " + std::string(39, ' ') +
                                    "Tuesday December 22, 2026   " + " ");
    EXPECT_TRUE(m.attrs_are(0, 0, 79, 30));
    EXPECT_EQ(m.attr(79, 0), 15);
    EXPECT_EQ(m.text(0, 10, 3), "   ");
    EXPECT_EQ(m.attr(0, 10), 15);
    EXPECT_EQ(the_screen.cursor_col, 0);
    EXPECT_EQ(the_screen.cursor_row, 3);
}

TEST_F(furniture, date_string_names_weekday_and_month)
{
    struct tc {
        dos_date d;
        const char* text;
    };
    // The last number of each date is the weekday, counted from 0 for Sunday to 6 for Saturday.
    // The three rows cover both ends of the week and of the year.
    const tc cases[] = {
        {{2027, 1, 3, 0}, "Sunday January 3, 2027"},
        {{2026, 9, 30, 3}, "Wednesday September 30, 2026"},
        {{1999, 12, 31, 6}, "Saturday December 31, 1999"},
    };
    for (const auto& c : cases) {
        // The date is read from the clock on each call, so changing the clock's start date is
        // enough and no new start of the program is needed.
        m.clock.start_date = c.d;
        EXPECT_STREQ(date_string(), c.text);
    }
}

TEST_F(furniture, working_rows_and_frame)
{
    for (int r = 0; r < 25; ++r) scr_print(0, r, 30, 80, "%s", std::string(80, '#').c_str());
    show_working(21);
    EXPECT_EQ(m.text(26, 21, 12), "working ... ");
    // 180 has the blink bit set. The attribute also covers the trailing blank, the twelfth cell.
    EXPECT_TRUE(m.attrs_are(26, 21, 12, 180));
    clear_rows();
    // Rows 0 and 24 must survive, so the title and the bottom line stay when the rows between them
    // are cleared.
    EXPECT_EQ(m.text(0, 0, 80), std::string(80, '#'));
    EXPECT_EQ(m.text(0, 24, 80), std::string(80, '#'));
    for (int r = 1; r <= 23; ++r) EXPECT_TRUE(m.attrs_are(0, r, 80, 15)) << r;
    draw_frame();
    // The frame is a double-line box from column 1 to 77 and row 1 to 20, just around the work
    // area.
    EXPECT_EQ(m.ch(1, 1), 201);
    EXPECT_EQ(m.ch(77, 1), 187);
    EXPECT_EQ(m.ch(1, 20), 200);
    EXPECT_EQ(m.ch(77, 20), 188);
    EXPECT_EQ(m.ch(77, 10), 186);
    EXPECT_EQ(m.ch(40, 10), ' ');
}

}  // namespace
