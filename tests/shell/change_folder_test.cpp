/*
 * Plays scripted keys through the whole program to check what F4 does to the picture folder, the
 * list and the selection. The keys are queued first, then run starts the program on a folder, and
 * the checks read prog and the simulated screen as the last key left them. No script here quits
 * the program, and run gives -1 for them. A test that runs the program a second time has to call
 * restart_keys in between, so that the next script begins at the banner again.
 */
#include <gtest/gtest.h>

#include "platform/terminal/keys.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/selection_screen.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"

namespace {

struct change_folder_test : program_test {
    void SetUp() override
    {
        make_picture_folder(m, "first", numbered_pictures(3));
        make_picture_folder(m, "second", {{"X.PIC", "Other"}, {"Y.PIC", "Other 2"}});
        // The last argument leaves out the tofc, so this folder offers nothing but a TGA file.
        make_picture_folder(m, "tga", {{"T.TGA", ""}}, false);
        m.key(key::enter);   // past the banner
    }
    void restart_keys()
    {
        // Keys left over from the run before would otherwise be read ahead of the new script.
        m.keys.queue.clear();
        reset_program_state();
        m.key(key::enter);
    }
    // Works only while nothing is selected: with a selection, F4 first asks whether to abandon it,
    // and the text would go to that question.
    void go(const char* text)
    {
        m.key(key::f4);
        m.type(text);
        m.key(key::enter);
    }
};

TEST_F(change_folder_test, a_new_folder_replaces_the_list)
{
    go("second");
    ASSERT_EQ(run("first"), -1);
    EXPECT_STREQ(prog.session.picture_dir, "second\\");
    EXPECT_EQ(prog.catalogue.last_index, 2);
    EXPECT_EQ(m.text(7, 2, 5), "Other");
    // The list starts on row 2, so row 4 held the third picture of "first"; "second" has only two.
    EXPECT_EQ(m.text(2, 4, 75), std::string(75, ' '));   // nothing left of the longer list
    EXPECT_EQ(m.text(0, 21, 20), "   0 Images Selected");
    EXPECT_EQ(prog.selection.cur_index, 1);
}

TEST_F(change_folder_test, tga_only_folder_is_refused_and_the_text_emptied)
{
    go("tga");
    ASSERT_EQ(run("first"), -1);
    // The prompt is back with an empty field after the message.
    EXPECT_EQ(m.text(2, 22, 44), "Enter new file location (i.e. a:, \\vadazov) ");
    EXPECT_EQ(m.attr(2, 22), 14);
    EXPECT_EQ(m.text(47, 22, 30), std::string(30, '_'));

    restart_keys();
    go("tga");
    // If "tga" were still in the field, the text entered would not be plain "second" and the
    // folder check below would fail.
    m.type("second");   // typed into the emptied field
    m.key(key::enter);
    ASSERT_EQ(run("first"), -1);
    EXPECT_STREQ(prog.session.picture_dir, "second\\");
}

TEST_F(change_folder_test, messages_of_the_prompts)
{
    screen_watch watch;
    plat.screen = &watch;
    m.key(key::f1);
    m.key(key::f4);
    // The keys end while the question is up, so it is still on row 22 to be read.
    ASSERT_EQ(run("first"), -1);
    EXPECT_EQ(m.text(2, 22, 26), "Abandon current selections");
    restart_keys();
    m.key(key::f1);
    m.key(key::f4);
    m.key(key::enter);       // Yes
    m.type("tga");
    m.key(key::enter);
    ASSERT_EQ(run("first"), -1);
    // The watch is not cleared between the two runs, so this also shows that the first run raised
    // no alert.
    EXPECT_EQ(watch.alert_texts(), (std::vector<std::string>{"Cannot find PIC files at that location"}));

    // The start-up prompt names TGA files too.
    restart_keys();
    watch.clear();
    m.type("nowhere");
    m.key(key::enter);
    // Neither folder exists: the first message is for "nothing-here", the second for the "nowhere"
    // typed at the prompt.
    ASSERT_EQ(run("nothing-here"), -1);
    EXPECT_EQ(watch.alert_texts(), (std::vector<std::string>{"ERROR: UNABLE TO FIND TOFC, PIC OR TGA FILES",
                                                "Cannot find PIC or TGA files at that location"}));
}

TEST_F(change_folder_test, esc_restores_the_folder_and_reloads_it_clearing_marks)
{
    m.key(key::f1);
    m.key(key::f4);
    m.key(key::enter);   // Yes: abandon the selection
    m.type("somewhere");
    m.key(key::esc);
    ASSERT_EQ(run("first"), -1);
    EXPECT_STREQ(prog.session.picture_dir, "first\\");
    EXPECT_EQ(prog.order.selected_count, 0);
    EXPECT_FALSE(is_selected(1));
}

TEST_F(change_folder_test, no_to_abandon_keeps_folder_table_and_marks)
{
    m.key(key::f1);
    m.key(key::f1);      // pictures 1 and 2 selected, cursor on 3
    m.key(key::f4);
    // Yes is highlighted at first, since Enter alone accepts it in the tests above.
    m.key(key::right);   // No
    m.key(key::enter);
    ASSERT_EQ(run("first"), -1);
    EXPECT_STREQ(prog.session.picture_dir, "first\\");
    EXPECT_EQ(prog.order.selected_count, 2);
    EXPECT_EQ(prog.selection.cur_index, 1);                  // redrawn from picture 1
    EXPECT_EQ(m.text(1, 22, 21), "F1-Remove from Order ");   // picture 1 is selected
}

TEST_F(change_folder_test, an_empty_entry_searches_the_current_folder)
{
    make_picture_folder(m, "", {{"HERE.PIC", "In the current folder"}});
    go("");
    ASSERT_EQ(run("first"), -1);
    EXPECT_STREQ(prog.session.picture_dir, "");
    EXPECT_EQ(m.text(7, 2, 21), "In the current folder");
}

}  // namespace
