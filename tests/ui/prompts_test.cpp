// Keys, the menu bar and its questions, timed messages and the status line,
// with scripted keys and simulated time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// A screen sink that keeps what one row looked like at each push, with the time.
struct row_recorder : null_screen_sink {
    // Points at the machine's simulated time and is read at each push, so it must be set before
    // the recorder becomes the platform's screen.
    const uint64_t* now = nullptr;
    int row = 0;
    // One push of the recorded row. The text has one character per cell, so an index into it is
    // also a screen column.
    struct shot {
        uint64_t at;
        std::string text;
        uint8_t attr;   // at column 22
    };
    std::vector<shot> shots;
    void present(const screen_state& s) override
    {
        // The base class still gets the frame; the recorder only adds its own copy of the row.
        null_screen_sink::present(s);
        std::string t;
        for (const auto& c : s.cells[row]) t += static_cast<char>(c.ch);
        shots.push_back({*now, t, s.cells[row][22].attr});
    }
};

struct prompts : ::testing::Test {
    sim_machine m;
    // Moves the clock so that the time of day is `cs` hundredths past midnight
    // plus `extra_us` (on the same or the next day).
    void set_time_of_day(uint32_t cs, uint64_t extra_us = 0)
    {
        // Rounds up to the next whole hundredth, which is 10000 microseconds. From 12345 the
        // remainder is 2345, so 7655 is added and the clock stands at 20000. The outer remainder
        // turns a full 10000 into 0 when the clock is on a boundary already.
        m.clock.now += (10000 - m.clock.now % 10000) % 10000;   // on a hundredth
        const uint32_t now_cs = m.clock.time_of_day_cs();
        // The clock only goes forward: a time earlier than now is reached on the next day. Adding
        // a day's 8640000 hundredths before subtracting keeps the unsigned difference from going
        // below zero, and the widening to 64 bits is needed because most of a day in microseconds
        // does not fit in 32.
        m.clock.now += uint64_t((cs + 8640000 - now_cs) % 8640000) * 10000 + extra_us;
    }
};

// Each choice ends with a slash, the last one too, and answers to its first letter. After the
// prompt "Select:" the choices start at columns 11, 31, 47 and 60.
const char* const order_menu = "Create Floppy Disk/Transmit Order/Print Order/Main Menu/";

TEST_F(prompts, get_key_passes_codes_through)
{
    m.press({key::f1, key::shift_tab, 'a', key::alt_f1});   // the codes themselves
    EXPECT_EQ(get_key(), 315);
    EXPECT_EQ(get_key(), 271);
    // Asking whether a key is waiting must not take it: the 'a' is still returned by the next
    // call.
    EXPECT_TRUE(key_hit());
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(get_key(), 360);
    EXPECT_FALSE(key_hit());
    EXPECT_THROW(get_key(), sim_stalled);
}

TEST_F(prompts, menu_bar_layout_and_default_highlight)
{
    // Fills the row first, so the blanks expected in the gaps and after the last choice must come
    // from the menu bar itself.
    scr_print(0, 23, 30, 80, "%s", std::string(80, '#').c_str());
    EXPECT_THROW(menu_bar("Select:", order_menu, 23, 'T'), sim_stalled);
    // Two blanks stand before the prompt and before each choice: 2 + 7 + 2 puts the first choice
    // at column 11, and its 18 letters and two more blanks put the next at 31. The last one ends
    // at column 68, leaving 11 blank cells.
    EXPECT_EQ(m.text(0, 23, 80),
              "  Select:  Create Floppy Disk  Transmit Order  Print Order  Main Menu" +
                  std::string(11, ' '));
    EXPECT_TRUE(m.attrs_are(0, 23, 11, 15));
    EXPECT_TRUE(m.attrs_are(11, 23, 18, 14));
    EXPECT_TRUE(m.attrs_are(31, 23, 14, 244));
    EXPECT_TRUE(m.attrs_are(47, 23, 11, 14));
    EXPECT_TRUE(m.attrs_are(60, 23, 9, 14));
    EXPECT_EQ(m.attr(29, 23), 15);   // the gaps keep the blanking attribute
    EXPECT_TRUE(m.attrs_are(69, 23, 11, 15));
}

TEST_F(prompts, menu_bar_keys)
{
    struct tc {
        const char* name;
        char def;
        std::vector<int> keys;
        char answer;
        int highlight_col;   // the chosen choice stays highlighted
    };
    const tc cases[] = {
        {"enter takes the default", 'T', {key::enter}, 'T', 31},
        {"lower-case letter", 'T', {'p'}, 'P', 47},
        {"upper-case letter", 'T', {'P'}, 'P', 47},
        {"left wraps to the last", 'C', {key::left, key::enter}, 'M', 60},
        {"ctrl+s goes back", 'P', {key::ctrl_s, key::enter}, 'T', 31},
        {"right, tab, space, ctrl+d go on", 'C', {key::right, key::tab, key::space, key::enter},
         'M', 60},
        {"right wraps to the first", 'M', {key::ctrl_d, key::enter}, 'C', 11},
        {"ignored keys", 'T',
         {'x', key::esc, key::up, key::down, key::f1, key::alt_f1, '1', key::enter}, 'T', 31},
        {"no matching default", 'Z', {key::enter}, 'C', 11},
        {"default is case-sensitive", 't', {key::enter}, 'C', 11},
    };
    for (const auto& c : cases) {
        reset_program_state();
        for (int k : c.keys) m.key(k);
        EXPECT_EQ(menu_bar("Select:", order_menu, 23, c.def), c.answer) << c.name;
        EXPECT_EQ(m.attr(c.highlight_col, 23), 244) << c.name;
        // The start columns of the four choices; those not chosen must be back in the plain
        // attribute, so a moved highlight leaves no trace.
        for (int col : {11, 31, 47, 60})
            if (col != c.highlight_col) {
                EXPECT_EQ(m.attr(col, 23), 14) << c.name << " " << col;
            }
        EXPECT_TRUE(m.keys.queue.empty()) << c.name;
    }
}

TEST_F(prompts, menu_bar_duplicate_hotkeys_and_literal_texts)
{
    m.type("s");
    // The prompt holds percent signs and is seven characters long, so the first choice starts at 2
    // + 7 + 2 = 11 and the second, after "Send" and two blanks, at 17.
    EXPECT_EQ(menu_bar("100% %s", "Send/Save/Stop/", 22, 'X'), 'S');
    EXPECT_EQ(m.text(2, 22, 7), "100% %s");
    EXPECT_EQ(m.attr(11, 22), 244);   // the first of the S choices
    EXPECT_EQ(m.attr(17, 22), 14);
    // Text after the last slash is not a choice; a menu without choices
    // returns at once instead of waiting forever.
    m.key(key::left);
    m.key(key::enter);
    // Left from Yes wraps to the last real choice. That it is No, and not Maybe, shows that the
    // unterminated text was left out.
    EXPECT_EQ(menu_bar("Q", "Yes/No/Maybe", 22, 'Y'), 'N');
    EXPECT_EQ(m.text(5, 22, 14), "Yes  No       ");
    // The key queue is empty here, so a wait for input would leave with sim_stalled instead of
    // returning.
    EXPECT_EQ(menu_bar("Q", "nothing", 22, 'Y'), '\0');
}

TEST_F(prompts, ask_yes_no_and_ask_continue)
{
    struct tc {
        bool yes_no;
        std::vector<int> keys;
        bool answer;
    };
    // The first question starts on yes and the second on stop, so a bare Enter gives true for one
    // and false for the other. From Stop, left moves to Continue.
    const tc cases[] = {
        {true, {key::enter}, true},
        {true, {'n'}, false},
        {true, {key::right, key::enter}, false},
        {true, {'Y'}, true},
        {false, {key::enter}, false},
        {false, {'c'}, true},
        {false, {key::left, key::enter}, true},
    };
    for (const auto& c : cases) {
        // Attribute 79 is used by neither question's clearing, so a cell that was missed would
        // show up.
        scr_print(0, 21, 79, 80, "%s", std::string(80, '#').c_str());
        for (int k : c.keys) m.key(k);
        const bool got = c.yes_no ? ask_yes_no("Billing info OK?", 21)
                                  : ask_continue("Continue?", 21);
        EXPECT_EQ(got, c.answer);
        if (c.yes_no) {
            // The two questions clean up differently: this one blanks 50 cells in attribute 15,
            // the other 78 cells in 14, which leaves the last two as the menu bar painted them.
            EXPECT_EQ(m.text(0, 21, 50), std::string(50, ' '));
            EXPECT_TRUE(m.attrs_are(0, 21, 50, 15));
        } else {
            EXPECT_EQ(m.text(0, 21, 78), std::string(78, ' '));
            EXPECT_TRUE(m.attrs_are(0, 21, 78, 14));
            EXPECT_EQ(m.attr(78, 21), 15);   // from the menu's own blanking
        }
    }
}

TEST_F(prompts, ask_continue_starts_on_stop)
{
    EXPECT_THROW(ask_continue("Go on", 23), sim_stalled);
    // "Go on" is five long, so Continue starts at 2 + 5 + 2 = 9 and Stop at 19.
    EXPECT_EQ(m.text(9, 23, 13), "Continue  Sto");
    EXPECT_EQ(m.attr(9, 23), 14);
    EXPECT_EQ(m.attr(19, 23), 244);
}

TEST_F(prompts, show_msg_two_seconds_of_the_time_of_day_then_blank)
{
    struct tc {
        uint32_t start_cs;     // time of day when the message appears
        uint64_t extra_us;     // part of a hundredth already gone
        uint64_t lasts_us;
    };
    // The message ends two seconds on, at the same hundredth, with hundredths above 90 taken as
    // 90. Starting at .95 it ends at .90 two seconds later, which is 1.95 s. Starting 50
    // hundredths before midnight, the end falls at 1.50 s of the next day, so the comparison has
    // to survive the time of day going back to zero.
    const tc cases[] = {
        {36000 * 100 + 0, 0, 2000000},
        {36000 * 100 + 37, 4000, 2000000},
        {36000 * 100 + 90, 0, 2000000},
        {36000 * 100 + 95, 0, 1950000},        // above 90 counts as 90
        {8640000 - 50, 0, 2000000},            // across midnight
        {8640000 - 150, 2500, 2000000},
    };
    row_recorder rec;
    rec.now = &m.clock.now;
    rec.row = 22;
    plat.screen = &rec;
    for (const auto& c : cases) {
        set_time_of_day(c.start_cs, c.extra_us);
        scr_print(0, 22, 30, 80, "%s", std::string(80, '#').c_str());
        // Drops the pushes of earlier cases, so front() is the first frame of this message.
        rec.shots.clear();
        const uint64_t t0 = m.clock.now, waits0 = m.clock.waits;
        const uint32_t bells0 = the_screen.bells;
        show_msg(22, "Invalid Paramater");
        const uint64_t took = m.clock.now - t0;
        EXPECT_EQ(took, c.lasts_us) << c.start_cs;
        // Two seconds in at most four waits means that the code sleeps towards its end time; a
        // loop that polls the clock would need far more.
        EXPECT_LE(m.clock.waits - waits0, 4u) << "sleeps, not polls";
        EXPECT_EQ(the_screen.bells, bells0 + 1);
        ASSERT_FALSE(rec.shots.empty());
        // While it waits the message is up, white on red, at columns 22-38.
        EXPECT_EQ(rec.shots.front().at, t0);
        // Twenty cells from column 20: two old marks, the 17 letters of the message, and one old
        // mark at column 39. The message does not blank the rest of its row.
        EXPECT_EQ(rec.shots.front().text.substr(20, 20), "##Invalid Paramater#");
        EXPECT_EQ(rec.shots.front().attr, 79);
        // Then the same cells are blank in attribute 15, the rest untouched.
        EXPECT_EQ(m.text(20, 22, 20), "##" + std::string(17, ' ') + "#");
        EXPECT_TRUE(m.attrs_are(22, 22, 17, 15));
        EXPECT_EQ(m.attr(39, 22), 30);
    }
}

TEST_F(prompts, show_msg_texts_are_literal_and_stay_on_the_row)
{
    row_recorder rec;
    rec.now = &m.clock.now;
    rec.row = 21;
    plat.screen = &rec;
    // Seven characters that look like format directives and 70 letters make 77, but from column 22
    // only 58 cells are left on the row, so the text is cut there instead of wrapping.
    const std::string long_msg = "%s%n%d " + std::string(70, 'z');
    show_msg(21, long_msg.c_str());
    EXPECT_EQ(rec.shots.front().text.substr(22), long_msg.substr(0, 58));
    EXPECT_EQ(m.text(0, 22, 10), std::string(10, ' '));
    EXPECT_EQ(m.attr(0, 22), 7);   // the next row was never written
}

TEST_F(prompts, wait_seconds_waits_whole_seconds)
{
    for (int n : {1, 3}) {
        // Starts part of the way through both a second and a hundredth, so a wait that ran to the
        // next full second would come out short.
        set_time_of_day(36000 * 100 + 42, 1234);
        const uint64_t t0 = m.clock.now;
        wait_seconds(n);
        EXPECT_EQ(m.clock.now - t0, uint64_t(n) * 1000000);
    }
    const uint64_t t0 = m.clock.now;
    wait_seconds(0);
    EXPECT_EQ(m.clock.now, t0);
}

TEST_F(prompts, status_line_cuts_at_40_and_shows_text_literally)
{
    scr_print(0, 23, 15, 80, "%s", std::string(80, '#').c_str());
    status_line("All existing files successfully copied, 100% of them");
    EXPECT_EQ(m.text(0, 23, 20), std::string(20, ' '));
    // The text gets a field of 40 cells from column 20, so it ends after "copied, " and the
    // percent sign further on is never reached. The second call below covers the percent sign.
    EXPECT_EQ(m.text(20, 23, 40), "All existing files successfully copied, ");
    EXPECT_EQ(m.text(60, 23, 18), std::string(18, ' '));
    // The line is painted up to column 77; the last two cells keep their old marks and attribute.
    EXPECT_TRUE(m.attrs_are(0, 23, 78, 31));
    EXPECT_EQ(m.text(78, 23, 2), "##");
    EXPECT_EQ(m.attr(78, 23), 15);
    status_line("50% done");
    // The shorter text is padded to the full 40 cells, otherwise the end of the earlier message
    // would remain behind it.
    EXPECT_EQ(m.text(20, 23, 40), "50% done" + std::string(32, ' '));
}

}  // namespace
