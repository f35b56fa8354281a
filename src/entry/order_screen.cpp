/*
 * Shows the order's lines in a scrolling window and lets the user change quantities and comments
 * before choosing to send or quit. prog.order_window holds the state: draw_order_page sets
 * first_shown and last_shown, while the editing code moves cur_line. During editing, cur_line
 * equals first_shown plus the local window_row, and every move has to keep that true. Quantities
 * and comments go straight into prog.order.
 */
#include "entry/order_screen.h"

#include <cstdint>

#include "platform/terminal/keys.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "ui/editors.h"
#include "ui/furniture.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

constexpr int window_top = 5;     // screen row of the first line shown
constexpr int window_lines = 14;  // rows 5 to 18
constexpr int qty_columns = 4;

// Screen column of quantity column c (1 Slide, 2 Color, 3 B&W, 4 Overhead).
constexpr int qty_col[qty_columns + 1] = {0, 48, 55, 62, 69};

// Quantity column c of a line. The record is packed, so its fields are
// read and written by value, never through a pointer.
int16_t qty_get(const order_line& line, int column)
{
    switch (column) {
    case 1: return line.qty_slide;
    case 2: return line.qty_color;
    case 3: return line.qty_bw;
    default: return line.qty_overhead;
    }
}

void qty_set(order_line& line, int column, int16_t v)
{
    switch (column) {
    case 1: line.qty_slide = v; break;
    case 2: line.qty_color = v; break;
    case 3: line.qty_bw = v; break;
    default: line.qty_overhead = v; break;
    }
}

const char* description_of(const order_line& line)
{
    // Lines come from rebuild_order; a number outside the table shows no text.
    if (line.image_no < 1 || line.image_no >= image_rows) return "";
    return prog.catalogue.image_table[line.image_no].description;
}

void put_char_at(int col, int row, uint8_t ch)
{
    scr_goto(col, row);
    con_putc(ch);
}

void draw_screen()
{
    clear_rows();
    draw_box(0, 1, 79, 4);
    draw_box(0, 4, 79, 19);
    draw_box(0, 19, 79, 22);
    // These characters replace cells of the three boxes where their lines meet, so they must come
    // after draw_box.
    put_char_at(0, 4, 195);
    put_char_at(0, 19, 195);
    put_char_at(79, 4, 180);
    put_char_at(79, 19, 180);
    put_char_at(44, 1, 210);
    put_char_at(44, 19, 208);
    for (int row = 2; row <= 18; ++row) put_char_at(44, row, 186);
    scr_print(12, 2, text_attr::yellow, 17, "Image Description");
    scr_print(2, 3, text_attr::yellow, 20, "Total Selected = %3d", prog.order.selected_count);
    scr_print(46, 2, text_attr::yellow, 26, "Slide   Color   B&W   Over");
    scr_print(54, 3, text_attr::yellow, 18, "Print  Print  Head");
    // Starts at the top of the order and sets first_shown and last_shown, which edit_quantities
    // relies on.
    draw_order_page(0);
    scr_print(1, 20, text_attr::yellow, 9, "Comments:");
    scr_print(9, 21, text_attr::yellow, 1, ":");
}

// Down one line; window_row is the row of cur_line within the window.
void line_down(int& window_row)
{
    // Tested before cur_line moves: on the last line shown the cursor row stays and the page
    // scrolls instead. With 20 lines, 0-13 shown and cur_line 13, the row stays 13, cur_line
    // becomes 14 and the page is redrawn as 1-14. On the order's last line nothing moves.
    if (window_row < window_lines - 1 && prog.order_window.cur_line != prog.order_window.last_shown)
        ++window_row;
    if (prog.order_window.cur_line < prog.order.selected_count - 1) ++prog.order_window.cur_line;
    if (prog.order_window.cur_line > prog.order_window.last_shown) ++prog.order_window.first_shown;
    draw_order_page(prog.order_window.first_shown);
}

void line_up(int& window_row)
{
    if (prog.order_window.cur_line > 0) --prog.order_window.cur_line;
    // Moving above the page redraws it from the new line: at the top of a page starting at 5,
    // cur_line becomes 4 and the page starts at 4, with window_row still 0.
    draw_order_page(prog.order_window.cur_line < prog.order_window.first_shown
                        ? prog.order_window.cur_line
                        : prog.order_window.first_shown);
    if (window_row > 0) --window_row;
}

}  // namespace

void draw_order_page(int first)
{
    // At most 14 lines, and never past the last line of the order.
    const int count = prog.order.selected_count;
    // Index of the last line to show. With 20 lines, a page from 0 ends at 13 and one from 10 ends
    // at 19; an empty order gives -1, and the loop below draws nothing.
    const int last = count - first > window_lines - 1 ? first + window_lines - 1 : count - 1;
    // Clears rows that a shorter page would not overwrite. The two blank strips cover columns 1-42
    // and 48-70, which leaves the divider in column 44 standing.
    if (last != prog.order_window.last_shown) {
        for (int row = window_top; row < window_top + window_lines; ++row) {
            scr_print(1, row, text_attr::white, 42, " ");
            scr_print(48, row, text_attr::white, 23, " ");
        }
    }
    for (int i = first; i <= last; ++i) {
        const order_line& line = prog.order.order_table[i];
        const int row = window_top + i - first;
        scr_print(1, row, text_attr::yellow, 42, "%3d-%38.40s", line.image_no,
                  description_of(line));
        scr_print(48, row, text_attr::white, 23, "%2d     %2d     %2d     %2d", line.qty_slide,
                  line.qty_color, line.qty_bw, line.qty_overhead);
    }
    prog.order_window.first_shown = first;
    prog.order_window.last_shown = last;
}

// Going forward, the old last line becomes the new first, so one line stays in sight: 0-13 is
// followed by 13-26. Nothing happens when the order's end is already shown. Going back starts 28
// lines before the last one shown, but not before 0: from 26 the result is 0.
void page_order_lines(bool forward)
{
    if (forward) {
        if (prog.order.selected_count - 1 > prog.order_window.last_shown)
            draw_order_page(prog.order_window.last_shown);
    } else {
        draw_order_page(prog.order_window.last_shown - 28 > 0 ? prog.order_window.last_shown - 28
                                                              : 0);
    }
}

void edit_quantities()
{
    // The loop below reads an order line at once, so it needs at least one.
    if (prog.order.selected_count <= 0) return;
    show_page_help(false);
    int column = 1;
    int window_row = 0;
    // Editing starts on the first line of the page in view, which need not be the first of the
    // order.
    prog.order_window.cur_line = prog.order_window.first_shown;
    for (;;) {
        const int row = window_top + window_row;
        int16_t qty = qty_get(prog.order.order_table[prog.order_window.cur_line], column);
        const int k = edit_number(qty_col[column], row, &qty, 0, 99);
        // Stored before the key is looked at, so a number typed before Esc is kept as well.
        qty_set(prog.order.order_table[prog.order_window.cur_line], column, qty);
        scr_print(qty_col[column], row, text_attr::white, 2, "%2d", qty);
        switch (k) {
        case key::enter:
        case key::tab:
            if (column < qty_columns) {
                ++column;
            } else {
                // After the Overhead column comes the Slide column of the next line, or of the
                // same line at the order's end.
                column = 1;
                line_down(window_row);
            }
            break;
        case key::down:
        case key::ctrl_x:
            line_down(window_row);
            break;
        case key::up:
        case key::ctrl_e:
            line_up(window_row);
            break;
        case key::pgdn:
        case key::pgup:
            page_order_lines(k == key::pgdn);
            // Paging moves first_shown, so line and row both return to the top of the page;
            // changing one alone would put the cursor beside a different line from the one being
            // edited.
            prog.order_window.cur_line = prog.order_window.first_shown;
            window_row = 0;
            break;
        case key::esc:
            return;
        default:
            break;   // the same field again
        }
    }
}

void edit_comments()
{
    show_edit_help(false);
    int line = 1;
    for (;;) {
        char* text = line == 1 ? prog.order.comment1 : prog.order.comment2;
        const int k = edit_field(11, 19 + line, text, "", 60);
        switch (k) {
        case key::esc:
            return;
        case key::enter:
        case key::tab:
            // Enter or Tab on the second comment ends the edit just as Esc does.
            if (line == 2) return;
            line = 2;
            break;
        case key::down:
        case key::up:
        case key::ctrl_x:
        case key::ctrl_e:
            // Swaps 1 and 2, so up and down do the same with only two lines.
            line = 3 - line;
            break;
        default:
            break;   // PgUp and PgDn edit the same line again
        }
    }
}

// Loops until the user decides: true asks the caller to send the order, false means quit. Nothing
// is sent here, and both edits return to the menu.
bool order_screen()
{
    draw_screen();
    for (;;) {
        const char c = menu_bar("Select:", "Change Quantities/Edit Comments/Send Order/Quit/", 23, 'S');
        switch (c) {
        case 'C': edit_quantities(); break;
        case 'E': edit_comments(); break;
        case 'S': return true;
        case 'Q': return false;
        default: break;
        }
    }
}
