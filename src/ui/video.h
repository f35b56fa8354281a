// Text output straight into the cell buffer: formatted print-at with
// attribute translation, clearing, cursor, boxes and the console output.
// The video state is prog.video; scr_init sets it from the video mode.
#pragma once
#include <cstdint>

#include "platform/terminal/screen.h"

// Text attributes as the PC stores them: blink bit, background, foreground.
namespace text_attr {
constexpr int grey = 7;                     // console output
constexpr int yellow = 14;                  // labels, prompts, menu choices
constexpr int white = 15;                   // values, and the blank screen
constexpr int blue = 17;                    // blank help rows
constexpr int yellow_on_blue = 30;          // title bar, help texts, the call's figures
constexpr int white_on_blue = 31;           // key names, the status row, the current line
constexpr int white_on_red = 79;            // messages
constexpr int blinking_yellow = 142;        // warnings: an order over size, "Sending"
constexpr int blinking_red_on_cyan = 180;   // "working ... "
constexpr int red_on_grey = 244;            // the chosen menu item
}   // namespace text_attr

void scr_init();
uint8_t scr_attr(int attr);          // an attribute after translation

// Formats (printf rules), cuts or pads to exactly `width` cells, writes at (col, row).
void scr_print(int col, int row, int attr, int width, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
void scr_clear();
void scr_window(int function, int lines, int left, int top, int right, int bottom, int attr);
void scr_goto(int col, int row);
void cursor_lines(int start, int end);
void cursor_mode(bool insert);
void cursor_on();
void cursor_off();
void draw_box(int left, int top, int right, int bottom);
void draw_dbox(int left, int top, int right, int bottom);
void clear_prompt_area();
void clear_work_area();

// Cells of one row kept as they stand, to be put back as they were.
struct saved_cells {
    int col = 0;
    int row = 0;
    int width = 0;
    screen_cell cells[screen_cols] = {};
};
void scr_save(int col, int row, int width, saved_cells& out);
void scr_restore(const saved_cells& saved);

// Console character output: one character at the cursor in attribute 7,
// advancing it; the bell (7) rings instead of printing.
void con_putc(uint8_t ch);
void con_bell();
