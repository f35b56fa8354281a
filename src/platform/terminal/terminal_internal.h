// Inside the terminal seam: the state and functions that the signal handlers,
// colours and glyphs, drawing, input and start/stop share. Not for use
// outside src/platform/terminal/.
#pragma once
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/terminal/key_decode.h"
#include "platform/terminal/terminal.h"

namespace terminal_detail {

// ---- What the signal handlers may touch (set up before they are armed) ----

extern volatile sig_atomic_t sig_active;   // the terminal is ours and altered
extern pid_t sig_owner;                    // the process that took the terminal
extern termios sig_original;               // the terminal as we found it
extern termios sig_program;                // the terminal as we run it
extern char restore_seq[256];              // bytes that undo our screen modes
extern size_t restore_len;
extern int wake_pipe[2];                   // signals -> main loop
extern volatile sig_atomic_t end_signal;   // SIGINT, SIGTERM or SIGHUP noted, not yet served

void write_all(int fd, const char* p, size_t n);
// Runs what terminal_on_fatal_exit registered (async-signal-safe).
void run_fatal_exit_hook();
// Serves a noted end signal: calls what terminal_on_end_signal registered,
// once. Returns only when there is none to serve.
void serve_end_signal();
// The terminal is gone: ends as SIGHUP would.
[[noreturn]] void end_input_gone();
void install_signals();
void uninstall_signals();
// Appends a terminfo string without its padding marks ($<...>).
void add_restore(const char* cap);

// ---- The terminal as the rest of the seam sees it ----

struct glyph {
    wchar_t wc;
    attr_t extra;   // A_ALTCHARSET for ncurses' line-drawing fallbacks
};

// A picture the terminal draws over cells, outside ncurses.
struct picture_state {
    picture_mode forced = picture_mode::best;   // --preview-mode
    picture_mode mode = picture_mode::symbols;  // what this terminal gets
    picture_caps caps;
    std::string sc_seq;           // terminfo sc and rc: the cursor and attributes
    std::string rc_seq;           // as ncurses left them, kept around the picture
    std::string bytes;            // the picture, ready to go out
    cell_area area;               // the cells it was prepared for
    cell_area replaced;           // an earlier picture's cells, to be drawn again
    bool ready = false;           // prepared and not taken down yet
    bool up = false;              // on the terminal now
    bool kitty_up = false;        // a kitty image stays until deleted
};

struct terminal {
    bool started = false;
    SCREEN* scr = nullptr;
    bool mono = false;
    int colours = 0;           // 0 monochrome, 8 or 16
    bool pair_zero = false;    // 8-colour terminal short of pairs: white on black is pair 0
    bool xterm_meta = false;
    int timer_fd = -1;
    glyph glyphs[256];

    screen_state latest{};     // the last frame the program pushed
    bool have_latest = false;
    screen_cell shown[screen_rows][screen_cols]{};   // what the terminal shows
    bool shown_valid = false;
    bool notice_shown = false;
    int cursor_set = -1;
    uint32_t bells_seen = 0;
    std::vector<cell_run> runs;
    picture_state pic;
};

extern terminal T;

// ---- Colours and glyphs ----

void init_colours();
// Each code's glyph: its Unicode character where the locale can show it in
// one cell, else ncurses' line drawing, else '?'. Never a control character.
void init_glyphs();
void make_cell(uint8_t ch, uint8_t attr, cchar_t& out);

// ---- Drawing ----

// Below 80x25 the screen cannot show: a notice asks for more room, and keys
// are dropped with a bell until there is.
bool too_small();
void set_cursor(int visibility);
void render();
// The size may have changed: read it and draw everything again.
void redraw_all();
// For tests: what the terminal was told to show, written out where
// SLIDECAST_SCREEN_TRUTH says (nothing without it). notice: the notice's
// text, else the screen as shown.
void write_truth(const char* notice, int cursor_col, int cursor_row);

// ---- Pictures ----

// The sink's prepare_picture: renders it for this terminal.
bool picture_prepare(const picture_pixels& pic, const cell_area& area);

// Before the cells of a push are drawn: a picture whose cells the program
// took back (or that a full redraw wiped) is taken down, its rows marked in
// `repaint` to be drawn whole. True while the push must leave the picture's
// cells alone.
bool picture_before_push(const screen_state& s, bool (&repaint)[screen_rows]);
// After the cells went out: a picture not yet on the terminal goes out now.
void picture_after_push(const screen_state& s);
// The terminal was cleared (resize, resume, the too-small notice): a picture
// that was up must go out again.
void picture_wiped();

// ---- Start and stop ----

// Back from a stop: the terminal was put back for the shell, take it again.
void resume();

// ---- Input ----

struct terminal_input : key_source {
    key_decoder dec;
    std::deque<int> queue;
    std::vector<int> out;
    bool input_gone = false;

    void settle();
    void arm_timer(uint64_t at_us);
    void read_input();
    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    bool key_waiting() override;
    int take_key() override;
};

extern terminal_input the_input;

}  // namespace terminal_detail
