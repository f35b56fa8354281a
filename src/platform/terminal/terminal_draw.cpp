// Drawing the cell buffer with ncursesw: only the cells that changed, the
// cursor and the bell, or a notice while the terminal is too small (and the
// whole screen again once it is large enough); a picture drawn by the
// terminal keeps its cells while it is up.
#include "platform/terminal/terminal_internal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace terminal_detail {

bool too_small() { return LINES < screen_rows || COLS < screen_cols; }

void set_cursor(int visibility)
{
    // cursor_set starts at -1, so the first call always reaches curs_set.
    if (visibility == T.cursor_set) return;
    // A terminal without a tall cursor gets the normal one. The requested value is remembered all
    // the same, so the failing call is not repeated on every frame.
    if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
    T.cursor_set = visibility;
}

namespace {

void ring_bells(uint32_t bells)
{
    if (bells < T.bells_seen) T.bells_seen = bells;   // the screen was reset
    // After a reset this is 0, so nothing rings. Going from 4 to 10 gives 6, cut to 3 below.
    uint32_t n = bells - T.bells_seen;
    T.bells_seen = bells;
    if (n > 3) n = 3;   // a burst is one alarm, not a concert
    while (n--) beep();
}

char notice[96];   // the request to enlarge, as last shown

void show_notice()
{
    std::snprintf(notice, sizeof notice, "Please enlarge the terminal to at least %dx%d (now %dx%d)",
                  screen_cols, screen_rows, COLS, LINES);
    picture_wiped();
    erase();
    attrset(A_NORMAL);
    mvaddnstr(0, 0, notice, COLS);
    wnoutrefresh(stdscr);
    doupdate();
    set_cursor(0);
    T.notice_shown = true;
    // The notice overwrote the cells, so the next frame cannot be drawn as a difference.
    T.shown_valid = false;
}

}  // namespace

void render()
{
    if (too_small()) {
        // Drawn once and kept until redraw_all clears the flag, which also brings the new size
        // into the text.
        if (!T.notice_shown) show_notice();
        if (T.have_latest) ring_bells(T.latest.bells);
        write_truth(notice, 0, 0);
        return;
    }
    if (T.notice_shown || !T.shown_valid) {
        erase();
        T.notice_shown = false;
    }
    // With no frame yet only the erased screen goes out, and shown_valid stays false so that the
    // first frame is drawn whole.
    if (!T.have_latest) {
        wnoutrefresh(stdscr);
        doupdate();
        return;
    }
    const screen_state& s = T.latest;
    bool whole_row[screen_rows] = {};
    // Must run before the runs are worked out, since it marks the rows a removed picture leaves
    // behind.
    const bool covered = picture_before_push(s, whole_row);
    if (T.shown_valid) {
        screen_diff(T.shown, s.cells, T.runs);
        for (int r = 0; r < screen_rows; ++r)
            if (whole_row[r]) {
                // The diff knows cells, not picture remains, so a marked row trades its partial
                // runs for one full run.
                std::erase_if(T.runs, [r](const cell_run& run) { return run.row == r; });
                T.runs.push_back({r, 0, screen_cols});
            }
    } else {
        T.runs.clear();
        for (int r = 0; r < screen_rows; ++r) T.runs.push_back({r, 0, screen_cols});
    }
    // Comes after the full rows are added, or they would write over the picture's cells.
    if (covered) runs_outside(T.runs, s.picture);
    cchar_t line[screen_cols];
    for (const cell_run& run : T.runs) {
        for (int i = 0; i < run.len; ++i) {
            const screen_cell& c = s.cells[run.row][run.col + i];
            make_cell(c.ch, c.attr, line[i]);
        }
        mvadd_wchnstr(run.row, run.col, line, run.len);
    }
    // Copies covered cells too, although they were not sent. That holds because taking the picture
    // down marks its rows to be drawn whole.
    std::memcpy(T.shown, s.cells, sizeof T.shown);
    T.shown_valid = true;
    int row = s.cursor_row, col = s.cursor_col;
    if (row < 0) row = 0;
    if (row >= screen_rows) row = screen_rows - 1;
    if (col < 0) col = 0;
    if (col >= screen_cols) col = screen_cols - 1;
    // Drawing the runs moved the cursor, so it is placed last, before the refresh.
    wmove(stdscr, row, col);
    wnoutrefresh(stdscr);
    doupdate();
    // The picture bypasses ncurses, so it must follow doupdate or the cells would be drawn over
    // it.
    picture_after_push(s);
    set_cursor(cursor_visibility(s.cursor_start, s.cursor_end, T.mono));
    ring_bells(s.bells);
    write_truth(nullptr, col, row);
}

void redraw_all()
{
    winsize ws{};
    // resizeterm updates LINES and COLS, which too_small reads in render.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    // Makes the next refresh repaint the whole terminal instead of trusting what ncurses thinks is
    // there.
    clearok(curscr, TRUE);
    picture_wiped();
    T.shown_valid = false;
    T.notice_shown = false;
    render();
}

namespace {

struct terminal_sink : screen_sink {
    int video_mode() override { return T.mono ? 7 : 3; }
    void present(const screen_state& s) override
    {
        if (!T.started) return;
        // Kept so that redraw_all can draw the frame again without the program pushing it.
        T.latest = s;
        T.have_latest = true;
        render();
    }
    bool prepare_picture(const picture_pixels& pic, const cell_area& area) override
    {
        return T.started && picture_prepare(pic, area);
    }
};

terminal_sink the_sink;

}  // namespace

}  // namespace terminal_detail

screen_sink* terminal_screen() { return &terminal_detail::the_sink; }
