// The text and number editors and their help lines, with scripted keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/terminal/keys.h"
#include "support/sim_machine.h"
#include "ui/editors.h"
#include "ui/video.h"

namespace {

// Drives the text editor, the number editor and the help lines through a simulated machine, then
// checks the caller's buffer, the screen cells, the cursor and the bell count. Keys are queued
// first and the editor is called afterwards. If the queue runs out before an end key, the call
// leaves with sim_stalled, and the tests use that to look at a half-finished edit. If an end key
// arrives, the call returns its code. Table tests reset the program state before each case,
// because bells and cells are compared as absolute values.
struct editors : ::testing::Test {
    sim_machine m;
};

// Deliberately away from the screen's corner, so a cursor or cell expectation written as col + n
// also shows that the editor adds its own origin.
constexpr int col = 10, row = 5;

TEST_F(editors, empty_field_shows_underscores_then_typed_text)
{
    // Ten characters for the field and one byte for the terminator; the editors are given the
    // length without the terminator.
    char text[11] = "";
    m.type("abc");
    EXPECT_THROW(edit_field(col, row, text, "", 10), sim_stalled);   // still editing
    EXPECT_STREQ(text, "abc");
    // Eleven cells are read for a ten-character field: three typed letters, seven underscores for
    // the unused places, and one blank that shows the underscores stop at the field's edge.
    EXPECT_EQ(m.text(col, row, 11), "abc_______ ");
    EXPECT_TRUE(m.attrs_are(col, row, 3, 15));
    EXPECT_TRUE(m.attrs_are(col + 3, row, 7, 14));
    EXPECT_EQ(the_screen.cursor_col, col + 3);
    EXPECT_EQ(the_screen.cursor_row, row);
    EXPECT_EQ(the_screen.cursor_start, 6);   // visible, overwrite shape
}

// Runs an edit that the scripted keys leave unfinished: the text and the
// cursor as they stand at that point.
struct edit_case {
    const char* name;
    const char* start;
    const char* allowed;
    // Characters the field may hold, not counting the terminator, so bytes 0 to max_len of the
    // buffer belong to the editor.
    int max_len;
    std::vector<int> keys;
    const char* text;
    // Cursor position counted from the start of the field, not from the screen's left edge.
    int cursor;
    unsigned bells;
};

TEST_F(editors, editing_keys)
{
    using namespace key;
    // Each row pins one rule. For "ab" with right, X, Y, Z: the cursor moves to 1, X replaces b, Y
    // and Z are appended, giving "aXYZ" with the cursor at 4. In insert mode a full field falls
    // back to overwriting: "12" with room for 2 becomes "32" after a 3. A key outside the allowed
    // set rings once, so x and f1 make two bells, while the function keys in the unrestricted row
    // stay silent.
    const edit_case cases[] = {
        {"backspace before b", "abcd", "", 10, {right, right, backspace}, "acd", 1, 0},
        {"backspace on b", "abcd", "", 10, {right, backspace}, "bcd", 0, 0},
        {"backspace at 0", "abcd", "", 10, {backspace}, "abcd", 0, 0},
        {"del on b", "abcd", "", 10, {right, del}, "acd", 1, 0},
        {"del at the end", "abcd", "", 10, {end, del}, "abcd", 4, 0},
        {"cursor bounds", "abc", "", 10, {left, end, right, right, home, 'x'}, "xbc", 1, 0},
        {"overwrite then append", "ab", "", 10, {right, 'X', 'Y', 'Z'}, "aXYZ", 4, 0},
        {"insert in the middle", "ac", "", 10, {right, ins, 'b'}, "abc", 2, 0},
        {"insert in full field overwrites", "12", "1234567890", 2, {ins, '3'}, "32", 1, 0},
        {"typing past a full field drops", "12", "", 2, {end, '3'}, "12", 2, 0},
        {"never grows past max", "", "", 3, {'a', 'b', 'c', 'd', 'e'}, "abc", 3, 0},
        {"insert never grows past max", "abc", "", 3, {ins, 'x', 'y'}, "xyc", 2, 0},
        {"outside allowed set rings", "Y", "YyNn", 1, {'x', f1}, "Y", 0, 2},
        {"inside allowed set", "Y", "YyNn", 1, {'n'}, "n", 1, 0},
        {"function and control keys ignored", "ab", "", 10, {f1, alt_f1, 1, 127, 200, 255}, "ab", 0, 0},
        {"control char in allowed set not stored", "", "\x01" "a", 5, {1, 'a'}, "a", 1, 0},
        {"percent literal", "", "", 10, {'1', '0', '0', '%', '%', 's'}, "100%%s", 6, 0},
    };
    for (const auto& c : cases) {
        // The expected bells are per case, so the counter has to start again from zero; otherwise
        // the two rings of one row would be counted in the rows after it.
        reset_program_state();
        char text[16] = {};
        std::memset(text, '#', sizeof text);   // canary beyond the field
        // Copied after the fill, so the start text and its terminator lie over the canary and the
        // bytes behind them remain '#'.
        std::strcpy(text, c.start);
        m.press(c.keys);
        EXPECT_THROW(edit_field(col, row, text, c.allowed, c.max_len), sim_stalled) << c.name;
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(the_screen.cursor_col, col + c.cursor) << c.name;
        EXPECT_EQ(the_screen.bells, c.bells) << c.name;
        EXPECT_EQ(m.text(col, row, static_cast<int>(std::strlen(c.text))), c.text) << c.name;
        // With a field of 2, bytes 0 to 2 may change and bytes 3 to 15 must still be '#'. The
        // inner condition leaves out bytes that strcpy itself wrote, which would matter for a
        // start text longer than the field.
        for (size_t i = c.max_len + 1; i < sizeof text; ++i)
            if (i > std::strlen(c.start)) {
                EXPECT_EQ(text[i], '#') << c.name << " byte " << i;
            }
    }
}

TEST_F(editors, end_keys_return_and_redraw_padded)
{
    using namespace key;
    // Each of these keys ends the edit and is handed back as the return value, so the caller can
    // tell Enter from Esc or a move to another field.
    for (int k : {enter, esc, up, down, pgup, pgdn, tab, ctrl_x, ctrl_e}) {
        reset_program_state();
        char text[7] = "abc";
        m.key(k);
        EXPECT_EQ(edit_field(col, row, text, "", 6), k);
        EXPECT_STREQ(text, "abc");
        // On leaving, the unused places are drawn as blanks instead of underscores. The seventh
        // cell lies outside the field, and its attribute 7 is checked below to show that the
        // redraw did not run over.
        EXPECT_EQ(m.text(col, row, 7), "abc    ");
        EXPECT_TRUE(m.attrs_are(col, row, 6, 15)) << k;
        EXPECT_EQ(m.attr(col + 6, row), 7);
        EXPECT_EQ(the_screen.cursor_start, 32) << "hidden again";
    }
    // Tab ends a restricted field instead of ringing.
    char yn[2] = "Y";
    // There is no reset after the loop, so the zero bells expected below also cover the loop's
    // last edit.
    m.key(tab);
    EXPECT_EQ(edit_field(col, row, yn, "YyNn", 1), tab);
    EXPECT_EQ(the_screen.bells, 0u);
}

TEST_F(editors, insert_shape_and_start_text_longer_than_the_field)
{
    char big[9] = "abcdefgh";
    // Switches to insert mode and is the last key, so the edit stalls with the insert cursor still
    // showing.
    m.key(key::ins);
    EXPECT_THROW(edit_field(col, row, big, "", 4), sim_stalled);
    EXPECT_EQ(the_screen.cursor_start, 5);   // taller while inserting
    EXPECT_STREQ(big, "abcd");                // cut to the field, terminator inside it
}

TEST_F(editors, number_out_of_range_shows_message_then_old_value)
{
    using namespace key;
    int16_t v = 2400;
    // Empty the field, type 9600, Enter: refused; then stall while editing again.
    m.press({del, del, del, del, '9', '6', '0', '0', enter});
    const uint64_t t0 = m.clock.now;
    EXPECT_THROW(edit_number(col, row, &v, 1200, 2400), sim_stalled);
    EXPECT_EQ(v, 2400);
    EXPECT_EQ(m.text(col, row, 5), "2400 ");   // a 4-character field, the old value
    // The bound is 1.95 s because a timed message that starts late within a second may last that
    // little; the prompts tests work out the case.
    EXPECT_GE(m.clock.now - t0, 1950000u);      // the message had its two seconds
    EXPECT_EQ(the_screen.bells, 1u);
    // 29 cells is the length of "Must be in range 1200 to 2400", which starts at column 22.
    EXPECT_EQ(m.text(22, 21, 29), std::string(29, ' '));   // and was blanked
}

TEST_F(editors, number_range_message_text)
{
    struct recorder : null_screen_sink {
        std::string seen;
        void present(const screen_state& s) override
        {
            // The message is blanked again before the edit stalls, so it has to be caught while
            // frames are pushed. The first frame with attribute 79 at column 22 is copied up to
            // the first cell of another attribute; later frames are skipped because seen is no
            // longer empty.
            if (s.cells[21][22].attr == 79 && seen.empty())
                for (int c = 22; c < 80 && s.cells[21][c].attr == 79; ++c)
                    seen += static_cast<char>(s.cells[21][c].ch);
        }
    };
    struct tc {
        int low, high;
        std::vector<int> keys;
        const char* message;
    };
    using namespace key;
    // The bounds are padded to at least three places, so 1 shows as two blanks and a digit, while
    // 1200 takes its full four.
    const tc cases[] = {
        {1200, 2400, {'9', '6', '0', '0', enter}, "Must be in range 1200 to 2400"},
        {1, 2, {'7', enter}, "Must be in range   1 to   2"},
        {5, 3, {'7', enter}, "Must be in range   5 to   3"},   // shows the bounds as given
    };
    for (const auto& c : cases) {
        reset_program_state();
        recorder rec;
        plat.screen = &rec;
        int16_t v = 0;
        m.press(c.keys);
        EXPECT_THROW(edit_number(col, row, &v, c.low, c.high), sim_stalled);
        EXPECT_EQ(rec.seen, c.message);
        // rec ends with this pass of the loop, so the platform must be pointed back at the
        // machine's own screen before then.
        plat.screen = &m.screen;
    }
}

TEST_F(editors, number_cases)
{
    using namespace key;
    struct tc {
        const char* name;
        int16_t start;
        int low, high;
        std::vector<int> keys;
        int16_t value;
        int end_key;
    };
    // An emptied field gives 0 without a range check, even where low is 1. PgDn also skips the
    // check, so 99 is stored for a range of 1200 to 2400, but Esc on a filled field does not. With
    // low 5 and high 3 the range becomes 5 to 6 and 6 is accepted. In the last row 77 is refused,
    // the old value returns, and the deletes clear it before 4 is typed.
    const tc cases[] = {
        {"1-2 emptied gives 0", 1, 1, 2, {del, enter}, 0, enter},
        {"1-2 emptied, any end key", 2, 1, 2, {del, up}, 0, up},
        {"0-99 stored 0, enter", 0, 0, 99, {enter}, 0, enter},
        {"0-99 type 5, down", 0, 0, 99, {'5', down}, 5, down},
        {"in range", 3, 1, 9, {del, '7', enter}, 7, enter},
        {"two digits in a 2-character field", 0, 0, 99, {'4', '2', '1', tab}, 42, tab},
        {"pgdn skips the range check", 1200, 1200, 2400, {del, del, del, del, '9', '9', pgdn}, 99, pgdn},
        {"esc on empty skips the check", 7, 5, 9, {del, esc}, 0, esc},
        {"esc with a value is checked", 7, 5, 9, {del, '8', esc}, 8, esc},
        {"high below low becomes low + 1", 0, 5, 3, {'6', enter}, 6, enter},
        {"4-character field above 1000", 0, 0, 1001, {'1', '0', '0', '1', enter}, 1001, enter},
        {"refused then corrected", 0, 0, 50, {'7', '7', enter, del, del, '4', enter}, 4, enter},
    };
    for (const auto& c : cases) {
        reset_program_state();
        int16_t v = c.start;
        m.press(c.keys);
        EXPECT_EQ(edit_number(col, row, &v, c.low, c.high), c.end_key) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        // A leftover key would mean that the edit ended earlier than the script intended, even if
        // the value happened to match.
        EXPECT_TRUE(m.keys.queue.empty()) << c.name;
    }
}

TEST_F(editors, help_lines)
{
    struct item {
        int col, width, attr;
        const char* text;
    };
    const std::vector<item> edit_items = {
        {1, 3, 31, "ESC"},           {4, 9, 30, "-Finished"},
        {15, 16, 31, "Up & Down Arrows"}, {31, 13, 30, "-Change Field"},
        {46, 21, 31, "Rgt/Lft/Del/Home/End"}, {66, 11, 30, "-Edit Field"},
    };
    const std::vector<item> page_items = {
        {1, 3, 31, "ESC"},           {4, 9, 30, "-Finished"},
        {15, 16, 31, "Up & Down Arrows"}, {31, 13, 30, "-Change Field"},
        {46, 9, 31, "PgUp/PgDn"},    {55, 20, 30, "-Change Order Screen"},
    };
    for (bool page : {false, true})
        for (bool blank22 : {false, true}) {
            reset_program_state();
            // Marks the row above the help line, so the two settings can be told apart: blanked
            // gives spaces in attribute 17, left alone gives '#' in 15.
            scr_print(0, 22, 15, 80, "%s", std::string(80, '#').c_str());
            if (page)
                show_page_help(blank22);
            else
                show_edit_help(blank22);
            for (const auto& it : page ? page_items : edit_items) {
                // Items are drawn in order; the edit help's fifth field is one
                // cell wider than its text and the sixth item covers that cell.
                const int n = static_cast<int>(std::strlen(it.text));
                EXPECT_EQ(m.text(it.col, 23, n), it.text);
                EXPECT_TRUE(m.attrs_are(it.col, 23, n, it.attr)) << it.text;
            }
            // Columns 0 and 79 hold no help text, so they show that the whole line was painted in
            // the background attribute.
            EXPECT_EQ(m.attr(0, 23), 17);
            EXPECT_EQ(m.attr(79, 23), 17);
            EXPECT_EQ(m.text(0, 22, 1), blank22 ? " " : "#");
            EXPECT_TRUE(m.attrs_are(0, 22, 80, blank22 ? 17 : 15));
        }
}

}  // namespace
