// F2 with the terminal as the board, on the bare cell buffer: the picture
// handed to the screen for the frame's cells, the notice, any key to come
// back with every cell as it was; pictures that cannot be shown get the
// status message and nothing else changes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "platform/terminal/keys.h"
#include "preview/terminal_preview.h"
#include "records/program_state.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"
#include "support/tga_file.h"
#include "ui/furniture.h"
#include "ui/video.h"

namespace {

const cell_area frame_inside{2, 2, 75, 18};
const std::string not_available = " Preview not available for this picture";

// Rows from..to of two screens hold the same characters and attributes.
::testing::AssertionResult same_rows(const screen_state& a, const screen_state& b, int from, int to)
{
    for (int r = from; r <= to; ++r)
        for (int c = 0; c < screen_cols; ++c)
            if (a.cells[r][c].ch != b.cells[r][c].ch || a.cells[r][c].attr != b.cells[r][c].attr)
                return ::testing::AssertionFailure() << "cell (" << c << ", " << r << ") differs";
    return ::testing::AssertionSuccess();
}

struct terminal_preview_test : program_test {
    screen_watch watch;
    key_spy spy{m.keys};

    void SetUp() override
    {
        plat.screen = &watch;
        plat.keys = &spy;
        prog.session.terminal_preview = true;
    }
};

TEST_F(terminal_preview_test, f2_gives_the_picture_the_frame_until_a_key_then_every_cell_comes_back)
{
    const rgba_picture quad = quadrant_picture(64, 48);
    make_picture_folder(m, "", {{"P1.PIC", "A picture"}, {"QUAD.TGA", "Quadrants"}});
    m.write_file("QUAD.TGA", tga_file(quad, {2, 24}));
    // Picture 1 selected, so that the status row shows the transmission size too.
    m.press({key::enter, key::f1, key::f2, key::f1, key::down});
    EXPECT_EQ(run(""), -1);
    ASSERT_EQ(spy.screens.size(), 5u);
    const screen_state& before = spy.screens[2];   // as F2 is read
    const screen_state& during = spy.screens[3];   // waiting for the key
    const screen_state& after = spy.screens[4];

    ASSERT_EQ(watch.pictures_given.size(), 1u);
    const auto& given = watch.pictures_given[0];
    EXPECT_EQ(given.area, frame_inside);
    EXPECT_EQ(given.width, 64);
    EXPECT_EQ(given.height, 48);
    EXPECT_TRUE(given.rgba == quad.rgba);

    EXPECT_EQ(during.picture, frame_inside);
    EXPECT_EQ(text_of(during, 2, 20, 27), pad("Previewing Image", 27));
    EXPECT_EQ(during.cells[20][2].attr, 14);
    EXPECT_TRUE(same_rows(before, during, 0, 19));   // the list stays in the buffer under the picture
    EXPECT_TRUE(same_rows(before, during, 21, 24));

    // The key was the preview's own (F1 selected nothing more); the list,
    // status and help rows are back; the notice left row 20 as on the board.
    EXPECT_EQ(after.picture, cell_area{});
    EXPECT_TRUE(same_rows(before, after, 0, 19));
    EXPECT_TRUE(same_rows(before, after, 21, 24));
    EXPECT_EQ(text_of(after, 0, 21, 20), "   1 Images Selected");
    EXPECT_EQ(text_of(after, 1, 20, 29), std::string(29, ' '));
    EXPECT_TRUE(watch.alerts.empty());
}

TEST_F(terminal_preview_test, pictures_it_cannot_show_get_the_message_and_nothing_else_changes)
{
    const rgba_picture quad = quadrant_picture(8, 6);
    const std::string good = tga_file(quad, {2, 24});
    std::string huge = good;
    huge[12] = '\xFF', huge[13] = '\xFF';
    std::string bad_index = tga_file(quad, {1, 8, 24});
    bad_index.back() = 9;
    std::string overrun = good.substr(0, 18) + "\xBF\x01\x02\x03";   // a run of 64 of 48 pixels
    overrun[2] = 10;
    struct {
        const char* what;
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a PIC picture", "SLIDE.PIC", "PIC\x1a presentation software's own bytes"},
        {"a PIC picture named in lower case, blank-padded", "slide.pic   ", "PIC\x1a"},
        {"an empty TGA", "EMPTY.TGA", ""},
        {"a truncated TGA", "CUT.TGA", good.substr(0, good.size() - 1)},
        {"65535 pixels wide", "WIDE.TGA", huge},
        {"a colour map index outside the map", "INDEX.TGA", bad_index},
        {"a run past the last pixel", "RUN.TGA", overrun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_program_state();
        prog.session.terminal_preview = true;
        m.write_file(c.name, c.bytes);
        // What the list's screen has at the message's place: the transmission size.
        scr_print(0, 21, 14, 28, "%4d Images Selected", 1);
        scr_print(52, 21, 14, 28, "Transmission Size =  1.08 Kb");
        draw_frame();
        const screen_state before = the_screen;
        watch.clear();
        watch.pictures_given.clear();
        preview_on_terminal(c.name);
        EXPECT_EQ(watch.alert_texts(), std::vector<std::string>{not_available});
        EXPECT_TRUE(watch.pictures_given.empty());
        EXPECT_TRUE(same_rows(before, the_screen, 0, 24));
        EXPECT_EQ(the_screen.picture, cell_area{});
        EXPECT_EQ(files_open_count(), 0);
    }
}

TEST_F(terminal_preview_test, a_missing_picture_or_a_screen_without_pictures)
{
    // Missing: as on the board, the notice, the message, and the notice removed.
    preview_on_terminal("GONE.TGA");
    EXPECT_EQ(watch.alert_texts(), std::vector<std::string>{"Can't find picture file"});
    EXPECT_TRUE(watch.pictures_given.empty());
    EXPECT_EQ(m.text(1, 20, 29), std::string(29, ' '));

    // A screen that cannot draw pictures was asked, and said no.
    watch.clear();
    watch.shows_pictures = false;
    m.write_file("QUAD.TGA", tga_file(quadrant_picture(8, 6), {2, 24}));
    preview_on_terminal("QUAD.TGA");
    EXPECT_EQ(watch.alert_texts(), std::vector<std::string>{not_available});
    EXPECT_EQ(watch.pictures_given.size(), 1u);
    EXPECT_EQ(the_screen.picture, cell_area{});
    EXPECT_EQ(m.text(2, 20, 16), std::string(16, ' '));
}

}  // namespace
