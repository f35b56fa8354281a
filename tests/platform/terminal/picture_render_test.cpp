// Pictures drawn by the terminal: which mode a terminal gets, where a
// picture goes in its cells, and the shape of the sequences of each mode.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/terminal.h"
#include "support/tga_file.h"

// Kept at global scope, outside the unnamed namespace, because comparing two vectors happens
// inside the standard library, which finds this operator through the namespace of cell_run. Being
// static, it stays private to this file, so another test file can define its own.
static bool operator==(const cell_run& x, const cell_run& y)
{
    return x.row == y.row && x.col == y.col && x.len == y.len;
}

namespace {

// Zero-based column, row, width and height: the area covers columns 2 to 76 and rows 2 to 19.
const cell_area frame{2, 2, 75, 18};

// The side that fills up first sets the scale, and the rest is centred with halves rounded down.
// 1200x200 fills 75 columns, 600 pixels, so it is 100 pixels high, 6 whole rows, and starts at row
// 2 + (18 - 6) / 2 = 8. A width of 48 leaves 27 columns over, and 27 / 2 = 13 puts the start at
// column 15.
TEST(picture_fit, keeps_the_aspect_and_centres_in_the_area)
{
    struct {
        const char* what;
        int width, height, cell_w, cell_h;
        cell_area expect;
    } cases[] = {
        // 4:3 on cells of 8x16: 18 rows of 16 = 288 pixels high, 384 wide = 48 columns.
        {"4:3, height decides", 1024, 768, 8, 16, {15, 2, 48, 18}},
        {"a small picture grows to the frame", 64, 48, 8, 16, {15, 2, 48, 18}},
        {"wide, width decides", 1200, 200, 8, 16, {2, 8, 75, 6}},
        {"tall and narrow", 10, 1000, 8, 16, {39, 2, 1, 18}},
        {"square: twice as many columns as rows", 1, 1, 8, 16, {21, 2, 36, 18}},
        {"the cell size of the terminal", 1024, 768, 10, 20, {15, 2, 48, 18}},
        {"cells of unknown size count as 8x16", 1024, 768, 0, 0, {15, 2, 48, 18}},
        {"never less than a cell", 8192, 1, 8, 16, {2, 10, 75, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(picture_fit(c.width, c.height, frame, c.cell_w, c.cell_h), c.expect);
    }
}

// The caps are listed as kitty, iterm, sixel and colours. Without a forced mode, zero colours
// outranks the protocols, so a terminal with all three still gets symbols. A forced mode is
// returned even where the caps lack it, as the forced sixel row shows.
TEST(picture_mode, best_the_terminal_has_or_the_one_forced)
{
    struct {
        const char* what;
        picture_mode forced;
        picture_caps caps;
        picture_mode expect;
    } cases[] = {
        {"kitty first", picture_mode::best, {true, true, true, 1 << 24}, picture_mode::kitty},
        {"then iTerm2", picture_mode::best, {false, true, true, 1 << 24}, picture_mode::iterm},
        {"then sixel", picture_mode::best, {false, false, true, 256}, picture_mode::sixel},
        {"else symbols", picture_mode::best, {false, false, false, 16}, picture_mode::symbols},
        {"monochrome: symbols", picture_mode::best, {true, true, true, 0}, picture_mode::symbols},
        {"forced sixel", picture_mode::sixel, {false, false, false, 256}, picture_mode::sixel},
        {"forced symbols", picture_mode::symbols, {true, false, false, 1 << 24}, picture_mode::symbols},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_picture_mode(c.forced, c.caps), c.expect);
    }
}

TEST(picture_caps, from_the_environment)
{
    struct {
        std::vector<std::string> env;
        bool mono;
        bool kitty, iterm, sixel;
        int colours;
    } cases[] = {
        {{"TERM=xterm-256color"}, false, false, false, false, 1 << 24},
        {{"TERM=xterm-kitty"}, false, true, false, false, 1 << 24},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, false, false, true, false, 1 << 24},
        {{"TERM=foot"}, false, false, false, true, 256},
        {{"TERM=linux"}, false, false, false, false, 16},
        {{"TERM=xterm-256color"}, true, false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : "") + (c.mono ? " mono" : ""));
        std::vector<char*> envp;
        // These pointers refer to the strings in the table, which outlive the call. The closing
        // null is what ends the list, as in the environment a program is started with.
        for (const std::string& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const picture_caps caps = picture_caps_from_env(envp.data(), c.mono, true);
        EXPECT_EQ(caps.kitty, c.kitty);
        EXPECT_EQ(caps.iterm, c.iterm);
        EXPECT_EQ(caps.sixel, c.sixel);
        EXPECT_EQ(caps.colours, c.colours);
    }
}

// Collects the matches in the order they occur, without overlaps. The regex needs a name of its
// own because the iterator keeps a pointer to it while the loop runs.
std::vector<std::string> all(const std::string& s, const std::string& pattern)
{
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

TEST(render_picture, symbols_in_each_colour_depth_one_placed_row_at_a_time)
{
    const rgba_picture quad = quadrant_picture(64, 48);
    const picture_pixels pic{quad.rgba.data(), 64, 48};
    struct {
        const char* what;
        int colours;
        bool utf8;
        // Only the true colour row names an exact colour, 220;30;30, which must arrive unrounded.
        // The others check the form: 38 or 48 with a palette index, or the basic codes. Without
        // UTF-8 just the background code 48 is looked for.
        std::string colour_seq;   // a colour sequence of this depth, "" for none
    } cases[] = {
        {"true colour", 1 << 24, true, "\x1b\\[[34]8;2;220;30;30m"},
        {"256 colours", 256, true, "\x1b\\[[34]8;5;[0-9]+m"},
        {"16 colours", 16, true, "\x1b\\[(3[0-7]|4[0-7]|9[0-7]|10[0-7])m"},
        {"monochrome", 0, true, ""},
        {"no UTF-8: coloured blanks", 256, false, "\x1b\\[48;5;[0-9]+m"},
        {"no UTF-8, monochrome: ASCII", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        picture_caps caps;
        caps.colours = c.colours;
        caps.utf8 = c.utf8;
        std::string out;
        cell_area drawn;
        ASSERT_TRUE(render_picture(pic, frame, picture_mode::symbols, caps, 8, 16, out, drawn));
        EXPECT_EQ(drawn, (cell_area{15, 2, 48, 18}));
        // Rows are placed by cursor addressing alone; a line feed would move the cursor away from
        // the picture's column.
        EXPECT_EQ(out.find('\n'), std::string::npos);
        std::vector<std::string> rows;
        // Terminal positions count from 1, so row 2, column 15 becomes "3;16" and the last of the
        // 18 rows is 20. Comparing the whole list also catches a row that is skipped, repeated or
        // out of order.
        for (int r = 0; r < 18; ++r) rows.push_back("\x1b[" + std::to_string(r + 3) + ";16H");
        EXPECT_EQ(all(out, "\x1b\\[[0-9]+;[0-9]+H"), rows);
        EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m");
        // The monochrome pattern matches an attribute sequence with a 3 or 4 anywhere in its
        // parameters, which takes in 30 to 47 as well as the 38 and 48 forms. The final reset, 0,
        // does not match.
        if (c.colour_seq.empty())
            EXPECT_TRUE(all(out, "\x1b\\[[0-9;]*[34][0-9;]*m").empty()) << "colour in a monochrome mosaic";
        else
            EXPECT_FALSE(all(out, c.colour_seq).empty());
        // The loop variable is unsigned so that bytes of 0x80 and above are not read as negative
        // numbers, which would pass the check.
        if (!c.utf8) {
            for (unsigned char ch : out) EXPECT_LT(ch, 0x80);
        }
    }
}

// Cells of 10x20 make the 48x18 area 480x360 pixels, the size in the sixel raster attributes.
// Kitty and iTerm2 are given the area in cells instead.
TEST(render_picture, pixel_protocols)
{
    const rgba_picture quad = quadrant_picture(64, 48);
    const picture_pixels pic{quad.rgba.data(), 64, 48};
    struct {
        picture_mode mode;
        std::string head;   // how the sequence starts, after the cursor is placed
        std::string tail;   // how it ends, before the attributes are reset
    } cases[] = {
        // DCS P1;P2;P3 q, raster attributes "1;1;width;height ... ST
        {picture_mode::sixel, "\x1bP[0-9;]*q\"1;1;480;360#", "\x1b\\"},
        {picture_mode::kitty, "\x1b_Ga=T,f=32,s=[0-9]+,v=[0-9]+,c=48,r=18", "\x1b\\"},
        {picture_mode::iterm, "\x1b]1337;File=inline=1;width=48;height=18", "\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::string out;
        cell_area drawn;
        // The default caps are enough here: the mode passed in decides the protocol.
        ASSERT_TRUE(render_picture(pic, frame, c.mode, picture_caps{}, 10, 20, out, drawn));
        EXPECT_EQ(drawn, (cell_area{15, 2, 48, 18}));
        const std::string place = "\x1b[3;16H";
        ASSERT_EQ(out.substr(0, place.size()), place);
        EXPECT_TRUE(std::regex_search(out.substr(place.size(), 80), std::regex("^" + c.head)))
            << out.substr(0, 80);
        const std::string end = c.tail + "\x1b[0m";
        EXPECT_EQ(out.substr(out.size() - end.size()), end);
    }
    std::string out;
    cell_area drawn;
    // A picture without pixels gives false, which the caller must check before using the output.
    EXPECT_FALSE(render_picture({nullptr, 0, 0}, frame, picture_mode::sixel, {}, 10, 20, out, drawn));
}

// A run reaching past both sides of the area splits in two: columns 0 to 79 of row 2 become 0 to 1
// and 77 to 79. A run wholly inside vanishes, and one crossing a single edge is shortened, so 70
// to 79 keeps 77 to 79. Rows 1 and 20 lie just outside and stay whole.
TEST(runs_outside, drops_what_lies_under_a_picture)
{
    std::vector<cell_run> runs{{1, 0, 80}, {2, 0, 80}, {2, 3, 4}, {5, 70, 10}, {19, 1, 2}, {20, 0, 80}};
    runs_outside(runs, frame);
    const std::vector<cell_run> expect{{1, 0, 80}, {2, 0, 2}, {2, 77, 3}, {5, 77, 3}, {19, 1, 1}, {20, 0, 80}};
    EXPECT_EQ(runs, expect);
}

}  // namespace
