// The real terminal behind the screen and keys seams: the cell buffer drawn
// with ncursesw, terminal input decoded to key codes, and the terminal put
// back as it was on every way out (exit, fatal signal, suspension).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/keys.h"
#include "platform/terminal/screen.h"

// How pictures are drawn: the best the terminal has, or the protocol named.
enum class picture_mode { best, kitty, iterm, sixel, symbols };

// Before terminal_start: the mode pictures are drawn in (best by default).
void terminal_set_picture_mode(picture_mode mode);

// Takes over the terminal on standard input and output. Monochrome
// (video mode 7) with force_mono, when NO_COLOR is set, or when the terminal
// has no colours; colour (mode 3) otherwise. On failure returns false with a
// message for standard error and leaves the terminal untouched.
bool terminal_start(bool force_mono, std::string& error);

// The seams; valid between terminal_start and terminal_stop.
screen_sink* terminal_screen();
key_source* terminal_keys();

// What else a fatal signal (SIGQUIT; SIGINT, SIGTERM and SIGHUP too when no
// end is set below, or at the second of them) must let go: called once the
// terminal is put back, before the program ends. It runs in a signal
// handler, so it must be async-signal-safe.
void terminal_on_fatal_exit(void (*release)());

// How the program ends on SIGINT, SIGTERM or SIGHUP, or when the terminal
// goes away (as SIGHUP): the handler only notes the signal and wakes the
// wait in progress, which calls `end` with it, outside the handler. `end`
// runs the program's exit path and does not return. Ctrl+C is a key, not
// a signal, while the terminal is ours.
void terminal_on_end_signal(void (*end)(int sig));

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

// Drops the parts of runs that lie inside `area` (cells a picture covers).
void runs_outside(std::vector<cell_run>& runs, const cell_area& area);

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

// ---- Pictures drawn by the terminal (pieces tested on their own) ----

// What a terminal can draw pictures with.
struct picture_caps {
    bool kitty = false;   // kitty's graphics protocol
    bool iterm = false;   // iTerm2's inline images
    bool sixel = false;
    int colours = 16;     // of symbol mosaics: 0 (monochrome), 8, 16, 256 or 1 << 24
    bool utf8 = true;     // block glyphs can be shown; otherwise blanks, or ASCII in monochrome
};

// What the environment (TERM, TERM_PROGRAM, COLORTERM...) says the terminal
// has; colours 0 on a monochrome screen.
picture_caps picture_caps_from_env(char** envp, bool mono, bool utf8);

// The mode used: the one forced, else kitty, iTerm2, sixel or symbols,
// whichever the terminal has first; symbols on a monochrome screen.
picture_mode choose_picture_mode(picture_mode forced, const picture_caps& caps);

// The cells a picture of width x height pixels takes inside `area` with its
// aspect kept, on cells of cell_w x cell_h pixels, centred; at least one.
cell_area picture_fit(int width, int height, const cell_area& area, int cell_w, int cell_h);

// The bytes that draw a picture fitted into `area` in `mode` (symbols in the
// colours of `caps`), with absolute cursor positions; `drawn` gets the cells
// it covers. The cell size in pixels is 0 when the terminal does not tell.
// False when the picture cannot be rendered.
bool render_picture(const picture_pixels& pic, const cell_area& area, picture_mode mode,
                    const picture_caps& caps, int cell_w, int cell_h, std::string& out,
                    cell_area& drawn);
