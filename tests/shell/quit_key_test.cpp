// Ctrl+C asks the quit question wherever keys are read: in the main loop,
// inside a field editor, at a key test during a wait. No gives back the
// screen and the program goes on as before the key; Yes takes the way out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/terminal/keys.h"
#include "records/program_state.h"
#include "shell/main_program.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"
#include "ui/prompts.h"

namespace {

struct quit_taken {};

int quits = 0;

// The program's way out on Yes, which must not come back: here it throws.
void quit_for_test()
{
    ++quits;
    exit_path();
    throw quit_taken{};
}

struct control_board : board_port {
    std::string control_bytes;
    bool open() override { return true; }
    bool write(const void*, size_t) override { return true; }
    bool control(const void* data, size_t n) override
    {
        control_bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    void close() override {}
};

bool same_cells(const screen_state& a, const screen_state& b)
{
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursor_col == b.cursor_col &&
           a.cursor_row == b.cursor_row && a.cursor_start == b.cursor_start && a.cursor_end == b.cursor_end;
}

struct quit_key_test : program_test {
    key_spy spy{m.keys};
    control_board board;

    void SetUp() override
    {
        plat.keys = &spy;
        plat.board = &board;
        quits = 0;
        set_quit_action(quit_for_test);
    }
    void TearDown() override
    {
        set_quit_action(nullptr);
        program_test::TearDown();
    }
    // Runs the program until Yes was answered (true) or the keys ran out.
    bool run_to_quit(const char* arg)
    {
        try {
            run_slidecast(arg);
        } catch (const quit_taken&) {
            return true;
        } catch (const sim_stalled&) {
        }
        return false;
    }
    const screen_state& at(size_t read) const { return spy.screens.at(read); }
};

TEST_F(quit_key_test, in_the_main_loop_no_gives_the_screen_back_and_yes_takes_the_way_out)
{
    make_picture_folder(m, "", numbered_pictures(3));
    // Reads: 0 banner, 1 Ctrl+C, 2 the answer No, 3 F1, 4 Ctrl+C, 5 Ctrl+C
    // while asked (not asked again), 6 Yes.
    m.press({key::enter, key::ctrl_c, 'n', key::f1, key::ctrl_c, key::ctrl_c, 'y'});
    EXPECT_TRUE(run_to_quit(""));
    EXPECT_EQ(quits, 1);

    // Asked as F10 asks: the help rows blank, the question on row 23.
    EXPECT_EQ(text_of(at(2), 2, 23, 16), "Quit the Program");
    EXPECT_EQ(trimmed(text_of(at(2), 0, 22, 80)), "");
    EXPECT_TRUE(same_cells(at(3), at(1)));             // No: as it was, and F1 still works
    EXPECT_EQ(text_of(at(4), 0, 21, 20), "   1 Images Selected");
    EXPECT_EQ(text_of(at(5), 2, 23, 16), "Quit the Program");
    EXPECT_TRUE(same_cells(at(6), at(5)));             // the second Ctrl+C drew nothing

    // The exit path: the board let go, cust.dat closed, the screen cleared.
    EXPECT_EQ(board.control_bytes, "PC");
    EXPECT_LT(prog.cust.cust_handle, 0);
    EXPECT_EQ(trimmed(m.text(0, 0, 80)), "");
    EXPECT_EQ(trimmed(m.text(0, 21, 80)), "");
}

TEST_F(quit_key_test, inside_a_field_the_text_typed_so_far_is_kept)
{
    make_picture_folder(m, "pics", numbered_pictures(2));
    make_picture_folder(m, "", numbered_pictures(1));
    m.press({key::enter, key::f4});
    m.type("pi");
    // Reads: 0 banner, 1 F4, 2 'p', 3 'i', 4 Ctrl+C, 5 No, 6 'c'.
    m.press({key::ctrl_c, 'n'});
    m.type("cs");
    m.key(key::enter);
    EXPECT_FALSE(run_to_quit(""));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(text_of(at(5), 2, 23, 16), "Quit the Program");
    EXPECT_TRUE(same_cells(at(6), at(4)));             // the prompt, the field and its cursor back
    EXPECT_EQ(text_of(at(6), 47, 22, 4), "pi__");
    EXPECT_STREQ(prog.session.picture_dir, "pics\\");   // "pics" was typed whole
    EXPECT_EQ(prog.catalogue.last_index, 2);
}

TEST_F(quit_key_test, a_key_test_answers_ctrl_c_itself)
{
    // No: no key counts as waiting.
    m.press({key::ctrl_c, 'n'});
    EXPECT_FALSE(key_hit());
    EXPECT_EQ(text_of(spy.screens.at(1), 2, 23, 16), "Quit the Program");
    EXPECT_TRUE(m.keys.queue.empty());
    // A key behind it counts, and is the next one read.
    m.press({key::ctrl_c, 'n', 'x'});
    EXPECT_TRUE(key_hit());
    EXPECT_TRUE(key_hit());
    EXPECT_EQ(get_key(), 'x');
    EXPECT_FALSE(key_hit());
    // Yes during a wait takes the way out there.
    m.press({key::ctrl_c, 'y'});
    EXPECT_THROW(key_hit(), quit_taken);
    EXPECT_EQ(quits, 1);
}

TEST_F(quit_key_test, without_a_quit_action_ctrl_c_is_an_ordinary_key)
{
    set_quit_action(nullptr);
    m.press({key::ctrl_c, key::ctrl_c});
    EXPECT_TRUE(key_hit());
    EXPECT_EQ(get_key(), key::ctrl_c);
    EXPECT_EQ(get_key(), key::ctrl_c);
    EXPECT_EQ(spy.screens.size(), 2u);
}

}  // namespace
