// Text output straight into the cell buffer: formatted print-at with
// attribute translation, clearing, cursor, boxes and the console output.
// The video state is prog.video; scr_init sets it from the video mode.
#pragma once
#include <cstdint>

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

// Console character output: one character at the cursor in attribute 7,
// advancing it; the bell (7) rings instead of printing.
void con_putc(uint8_t ch);
void con_bell();
