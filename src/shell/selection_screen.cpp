/*
 * Shows the image table in pages of 18 rows, moves the current row and turns marks on and off. The
 * position lives in prog.selection between calls: images are numbered from 1, and page_end is one
 * past the last image drawn. The movement functions settle cur_index first, then hand a first
 * image to draw_page, which stores the page bounds. A changed mark goes through rebuild_order,
 * which derives the order from the marks and redraws the page.
 */
#include "shell/selection_screen.h"

#include <cstring>

#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "shell/order_rebuild.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

constexpr int page_rows = 18;

// A width of 0 leaves the choice to show_help, because the add and remove texts differ in length.
struct help_item {
    int col, row, width, attr;
    const char* add;
    const char* remove;
};

// Key names in 31, texts in 30. "-Change Path" covers the blank that pads "F4".
const help_item help_items[] = {
    {1, 22, 2, text_attr::white_on_blue, "F1", "F1"},
    {3, 22, 0, text_attr::yellow_on_blue, "-Add Image to Order", "-Remove from Order "},
    {24, 22, 2, text_attr::white_on_blue, "F2", "F2"},
    {26, 22, 14, text_attr::yellow_on_blue, "-Preview Image", "-Preview Image"},
    {42, 22, 2, text_attr::white_on_blue, "F3", "F3"},
    {44, 22, 15, text_attr::yellow_on_blue, "-Transmit Order", "-Transmit Order"},
    {61, 22, 3, text_attr::white_on_blue, "F4", "F4"},
    {63, 22, 12, text_attr::yellow_on_blue, "-Change Path", "-Change Path"},
    {1, 23, 6, text_attr::white_on_blue, "Alt+F1", "Alt+F1"},
    {7, 23, 11, text_attr::yellow_on_blue, "-Select All", "-Remove All"},
    {20, 23, 2, text_attr::white_on_blue, "F7", "F7"},
    {22, 23, 21, text_attr::yellow_on_blue, "-Transmission Options", "-Transmission Options"},
    {45, 23, 2, text_attr::white_on_blue, "F8", "F8"},
    {47, 23, 11, text_attr::yellow_on_blue, "-Print TOFC", "-Print TOFC"},
    {61, 23, 3, text_attr::white_on_blue, "F10", "F10"},
    {64, 23, 12, text_attr::yellow_on_blue, "-End Program", "-End Program"},
};

void show_help(bool remove)
{
    scr_print(0, 22, text_attr::blue, 80, " ");
    scr_print(0, 23, text_attr::blue, 80, " ");
    for (const help_item& h : help_items) {
        // The add/remove text is 20 wide in add mode, 19 in remove mode.
        const int width = h.width ? h.width : (remove ? 19 : 20);
        scr_print(h.col, h.row, h.attr, width, "%s", remove ? h.remove : h.add);
    }
}

}  // namespace

// Draws the page that begins at image `start` and records its bounds. With 40 images, start 1
// gives last 18 and page_end 19; start 37 gives last 40 and page_end 41.
void draw_page(int start)
{
    const int last = prog.catalogue.last_index - start > page_rows - 1 ? start + page_rows - 1
                                                                       : prog.catalogue.last_index;
    const int new_end = last + 1;
    // A full page overwrites all 18 rows by itself. A short one blanks the list area first, unless
    // page_end already has its value, which spares the blanking on plain cursor moves.
    if (new_end - start < page_rows && new_end != prog.selection.page_end)
        for (int r = 2; r <= 19; ++r) scr_print(2, r, text_attr::white, 75, " ");
    for (int j = start; j <= last; ++j) {
        const int row = 2 + j - start;
        const image_entry& e = prog.catalogue.image_table[j];
        const int attr =
            j == prog.selection.cur_index ? text_attr::white_on_blue : text_attr::white;
        // The number is highlighted for a selected image, the description and size for the current
        // one, so both states can be seen on one row.
        scr_print(3, row, is_selected(j) ? text_attr::white_on_blue : text_attr::white, 3, "%3d",
                  j);
        scr_print(7, row, attr, 40, "%s", e.description);
        scr_print(49, row, attr, 9, "%6.1f Kb", static_cast<double>(e.size_kb));
    }
    prog.selection.page_end = static_cast<int16_t>(new_end);
    prog.selection.top_index = static_cast<int16_t>(start);
}

void page_list(bool forward)
{
    if (forward) {
        // page_end beyond last_index means that the last image is already on the screen.
        if (prog.selection.page_end > prog.catalogue.last_index) return;
        const int top = prog.selection.page_end;
        prog.selection.cur_index =
            static_cast<int16_t>(prog.selection.cur_index + page_rows < prog.catalogue.last_index
                                     ? prog.selection.cur_index + page_rows
                                     : prog.catalogue.last_index);
        draw_page(top);
    } else {
        // Two pages before page_end is one page before a full page: 37 - 36 = 1. From a short last
        // page ending at 41 the top becomes 5, and current images 37 to 40 become 19 to 22, still
        // inside the new page.
        const int top = prog.selection.page_end - 2 * page_rows >= 1
                            ? prog.selection.page_end - 2 * page_rows
                            : 1;
        prog.selection.cur_index = static_cast<int16_t>(
            prog.selection.cur_index - page_rows > 1 ? prog.selection.cur_index - page_rows : 1);
        draw_page(top);
    }
}

void show_add_help() { show_help(false); }
void show_remove_help() { show_help(true); }

// The page moves on by one row when the current image reaches page_end: with 1 to 18 shown, going
// from 18 to 19 makes top_index 2.
void list_down()
{
    if (prog.selection.cur_index < prog.catalogue.last_index) ++prog.selection.cur_index;
    // An empty list has no page to scroll.
    if (prog.catalogue.last_index > 0 && prog.selection.cur_index >= prog.selection.page_end)
        ++prog.selection.top_index;
    draw_page(prog.selection.top_index);
}

void list_up()
{
    if (prog.selection.cur_index > 1) --prog.selection.cur_index;
    draw_page(prog.selection.cur_index < prog.selection.top_index ? prog.selection.cur_index
                                                                  : prog.selection.top_index);
}

// The order of the tests matters: a selected image is unmarked before the room is checked, so a
// full order can still be reduced.
void toggle_current()
{
    // With an empty list the current number names no picture.
    if (prog.catalogue.last_index == 0) return;
    image_entry& e = prog.catalogue.image_table[prog.selection.cur_index];
    if (is_selected(prog.selection.cur_index)) {
        std::strcpy(e.mark, "  ");
        rebuild_order();
    } else if (prog.order.selected_count >= order_lines) {
        show_msg(msg_row::status, "  No More Room In Order  ");
        // A full order keeps the current row in place; the other outcomes move on to the next
        // image.
        return;
    } else if (e.size_kb == 0.0f) {
        show_msg(msg_row::status, "No Data in Order");
    } else {
        std::strcpy(e.mark, "DE");
        rebuild_order();
    }
    list_down();
}

// The current image decides for the whole list: if it is selected all marks are cleared, otherwise
// all are set, so a mixed list becomes uniform.
void toggle_all()
{
    if (prog.catalogue.last_index == 0) return;
    const char* mark = is_selected(prog.selection.cur_index) ? "  " : "DE";
    for (int i = 1; i <= prog.catalogue.last_index; ++i)
        std::strcpy(prog.catalogue.image_table[i].mark, mark);
    rebuild_order();
    draw_page(prog.selection.top_index);
}

void apply_help_rule()
{
    // The remove help is drawn again on each call, because rebuild_order puts the add help on the
    // rows without touching remove_mode.
    if (prog.catalogue.last_index > 0 && is_selected(prog.selection.cur_index)) {
        show_remove_help();
        prog.selection.remove_mode = true;
    } else if (prog.selection.remove_mode) {
        show_add_help();
        prog.selection.remove_mode = false;
    }
}
