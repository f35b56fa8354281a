// The real terminal behind the screen and keys seams: the cell buffer drawn
// with ncursesw, terminal input decoded to key codes, and the terminal put
// back as it was on every way out (exit, fatal signal, suspension).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/keys.h"
#include "platform/terminal/screen.h"

// Takes over the terminal on standard input and output. Monochrome
// (video mode 7) with force_mono, when NO_COLOR is set, or when the terminal
// has no colours; colour (mode 3) otherwise. On failure returns false with a
// message for standard error and leaves the terminal untouched.
bool terminal_start(bool force_mono, std::string& error);

// The seams; valid between terminal_start and terminal_stop.
screen_sink* terminal_screen();
key_source* terminal_keys();

// What else a fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) or the loss of
// the terminal must let go: called once the terminal is put back, before the
// program ends. It runs in a signal handler, so it must be async-signal-safe.
void terminal_on_fatal_exit(void (*release)());

// Puts the terminal back. Safe to call twice, before start, and in a child
// after fork (it does nothing there); terminal_start registers it with atexit.
void terminal_stop();

// ---- Pieces of the renderer that need no terminal (tested on their own) ----

// A run of cells of one row that differ between two frames.
struct cell_run {
    int row;
    int col;
    int len;
};

// The runs of cells that changed from `before` to `after`, row by row, left
// to right. Only these are sent to the terminal.
void screen_diff(const screen_cell (&before)[screen_rows][screen_cols],
                 const screen_cell (&after)[screen_rows][screen_cols], std::vector<cell_run>& out);

// ncurses cursor visibility for BIOS cursor lines: 0 hidden (start line bit
// 5), 2 for the tall insert cursor, 1 for the normal one.
int cursor_visibility(uint8_t start, uint8_t end, bool mono);

// How one PC attribute byte looks on the terminal.
struct cell_style {
    int fg;          // curses colour number (0-15), -1 in monochrome
    int bg;          // curses colour number (0-7), -1 in monochrome
    bool bold;       // bright foreground on an 8-colour terminal, or mono intensity
    bool blink;
    bool reverse;    // monochrome: text on a light background
    bool underline;  // monochrome: foreground 1 or 9 on black
    bool hidden;     // monochrome: black on black shows nothing
};

// colours: 0 monochrome (the attributes are the monochrome set), 8 or 16.
cell_style attr_style(uint8_t attr, int colours);

// Monochrome when forced, when NO_COLOR has a value, or without colours.
bool want_mono(bool force_mono, const char* no_color_env, bool has_colours);
