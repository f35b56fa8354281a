/*
 * Checks the steps that turn a text screen of characters and attribute bytes into terminal output.
 * Two frames are compared to find the runs of cells to send, and attribute bytes become curses
 * colours and styles, or styles alone in monochrome. Cursor scan lines are reduced to one of three
 * visibility levels, and a last test covers the choice of monochrome. The tests call these
 * functions directly with tables of values, so no terminal is needed and no state passes from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/terminal/terminal.h"

static bool operator==(const cell_run& x, const cell_run& y)
{
    return x.row == y.row && x.col == y.col && x.len == y.len;
}

namespace {

// Both frames start equal, blanks in attribute 7, so a run found later comes from a change the
// test made.
struct frames {
    screen_cell a[screen_rows][screen_cols];
    screen_cell b[screen_rows][screen_cols];
    frames()
    {
        for (int r = 0; r < screen_rows; ++r)
            for (int c = 0; c < screen_cols; ++c) a[r][c] = b[r][c] = {' ', 7};
    }
};

// Runs come out by row, then column, and one never continues onto the next row. The vector is
// emptied on each call: the last comparison must leave none, though five runs were in it before.
TEST(ScreenDiff, OnlyChangedCellsInRuns)
{
    frames f;
    std::vector<cell_run> runs;
    screen_diff(f.a, f.b, runs);
    EXPECT_TRUE(runs.empty());

    f.b[0][0].ch = 'x';              // first cell
    f.b[3][10].ch = 'a';             // a run of three, one by attribute only
    f.b[3][11].attr = 31;
    f.b[3][12].ch = 'c';
    f.b[3][14].ch = 'e';             // a gap of one keeps runs apart
    f.b[24][79].attr = 79;           // last cell
    for (int c = 0; c < screen_cols; ++c) f.b[10][c] = {205, 30};   // whole row
    screen_diff(f.a, f.b, runs);
    const std::vector<cell_run> expect{{0, 0, 1}, {3, 10, 3}, {3, 14, 1}, {10, 0, 80}, {24, 79, 1}};
    EXPECT_EQ(runs, expect);

    // After the push the frames agree again: nothing to send.
    std::memcpy(f.a, f.b, sizeof f.a);
    screen_diff(f.a, f.b, runs);
    EXPECT_TRUE(runs.empty());
}

TEST(CursorVisibility, BiosLinesToCursesShapes)
{
    const struct {
        uint8_t start, end;
        bool mono;
        int expect;
    } cases[] = {
        {0x20, 0, false, 0}, {0x20, 0, true, 0}, {0x26, 7, false, 0},   // bit 5 hides
        {6, 7, false, 1},    {5, 7, false, 2},                           // colour normal, insert
        {10, 12, true, 1},   {9, 12, true, 2},                           // mono normal, insert
        {0, 7, false, 2},    {7, 0, false, 2},                           // full block, wrapped
    };
    for (const auto& c : cases)
        EXPECT_EQ(cursor_visibility(c.start, c.end, c.mono), c.expect)
            << int(c.start) << "-" << int(c.end) << (c.mono ? " mono" : " colour");
}

// The attribute holds the foreground in the low four bits, the background in the next three and
// blink in the top bit. Red and blue trade places in curses numbering: 30 is 0x1E, so background 1
// becomes 4 and foreground 14 becomes 11. With 8 colours the bright bit turns into bold, and 14
// gives 3 with bold.
TEST(AttrStyle, ColourAttributesOfTheProgram)
{
    // curses colours: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white, +8 bright
    const struct {
        uint8_t attr;
        int colours, fg, bg;
        bool bold, blink;
    } cases[] = {
        {7, 16, 7, 0, false, false},    {14, 16, 11, 0, false, false}, {15, 16, 15, 0, false, false},
        {17, 16, 4, 4, false, false},   {30, 16, 11, 4, false, false}, {31, 16, 15, 4, false, false},
        {79, 16, 15, 1, false, false},  {142, 16, 11, 0, false, true}, {180, 16, 1, 6, false, true},
        {244, 16, 1, 7, false, true},   {0x36, 16, 3, 6, false, false},
        {14, 8, 3, 0, true, false},     {31, 8, 7, 4, true, false},    {7, 8, 7, 0, false, false},
    };
    for (const auto& c : cases) {
        const cell_style s = attr_style(c.attr, c.colours);
        EXPECT_EQ(s.fg, c.fg) << int(c.attr) << "/" << c.colours;
        EXPECT_EQ(s.bg, c.bg) << int(c.attr) << "/" << c.colours;
        EXPECT_EQ(s.bold, c.bold) << int(c.attr) << "/" << c.colours;
        EXPECT_EQ(s.blink, c.blink) << int(c.attr) << "/" << c.colours;
        EXPECT_FALSE(s.reverse || s.hidden || s.underline);
    }
}

// A colour count of 0 selects the monochrome reading. 112 and 120 are both plain reverse, so the
// bright bit adds no bold there, while 143 is 0x8F: bold and blinking.
TEST(AttrStyle, MonochromeAttributes)
{
    const struct {
        uint8_t attr;
        bool bold, blink, reverse, underline, hidden;
    } cases[] = {
        {7, false, false, false, false, false},  {15, true, false, false, false, false},
        {112, false, false, true, false, false}, {120, false, false, true, false, false},
        {143, true, true, false, false, false},  {248, false, true, true, false, false},
        {0, false, false, false, false, true},   {1, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        const cell_style s = attr_style(c.attr, 0);
        EXPECT_EQ(s.fg, -1);
        EXPECT_EQ(s.bold, c.bold) << int(c.attr);
        EXPECT_EQ(s.blink, c.blink) << int(c.attr);
        EXPECT_EQ(s.reverse, c.reverse) << int(c.attr);
        EXPECT_EQ(s.underline, c.underline) << int(c.attr);
        EXPECT_EQ(s.hidden, c.hidden) << int(c.attr);
    }
}

TEST(WantMono, ForcedNoColorOrNoColours)
{
    EXPECT_FALSE(want_mono(false, nullptr, true));
    EXPECT_FALSE(want_mono(false, "", true));     // an empty NO_COLOR does not count
    EXPECT_TRUE(want_mono(false, "1", true));
    EXPECT_TRUE(want_mono(true, nullptr, true));
    EXPECT_TRUE(want_mono(false, nullptr, false));
}

}  // namespace
