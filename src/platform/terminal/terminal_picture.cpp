// Pictures drawn by the terminal over a rectangle of cells: rendered when
// the program hands them over, written after the cells of the next push
// (bypassing ncurses, between the saved and restored cursor, so ncurses'
// idea of the cursor and attributes stays true), and taken down when the
// program takes the cells back: a kitty image is deleted, and the rows are
// drawn whole again, since ncurses does not know what the picture left.
#include "platform/terminal/terminal_internal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace terminal_detail {

namespace {

constexpr char kitty_delete_all[] = "\x1b_Ga=d,d=A\x1b\\";

// The size of a cell in pixels, where the terminal tells it (0 when not).
void cell_pixels(int& w, int& h)
{
    winsize ws{};
    w = h = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        w = ws.ws_xpixel / ws.ws_col;
        h = ws.ws_ypixel / ws.ws_row;
    }
}

void raw_out(const char* p, size_t n)
{
    std::fflush(stdout);
    write_all(STDOUT_FILENO, p, n);
}

void delete_kitty_image()
{
    if (!T.pic.kitty_up) return;
    raw_out(kitty_delete_all, sizeof kitty_delete_all - 1);
    T.pic.kitty_up = false;
}

void mark_rows(const cell_area& a, bool (&repaint)[screen_rows])
{
    if (a.rows <= 0) return;
    for (int r = a.row; r < a.row + a.rows; ++r)
        if (r >= 0 && r < screen_rows) repaint[r] = true;
    wredrawln(stdscr, a.row, a.rows);
}

}  // namespace

bool picture_prepare(const picture_pixels& pic, const cell_area& area)
{
    picture_state& p = T.pic;
    if (p.sc_seq.empty() || p.rc_seq.empty()) return false;
    int cw = 0, ch = 0;
    cell_pixels(cw, ch);
    std::string bytes;
    cell_area drawn;
    if (!render_picture(pic, area, p.mode, p.caps, cw, ch, bytes, drawn)) return false;
    if (p.ready) {
        delete_kitty_image();
        if (!(p.area == area)) p.replaced = p.area;
    }
    p.bytes = p.sc_seq + bytes + p.rc_seq;
    p.area = area;
    p.ready = true;
    p.up = false;
    return true;
}

bool picture_before_push(const screen_state& s, bool (&repaint)[screen_rows])
{
    picture_state& p = T.pic;
    mark_rows(p.replaced, repaint);
    p.replaced = {};
    if (!p.ready) return false;
    if (!(s.picture == p.area)) {
        delete_kitty_image();
        mark_rows(p.area, repaint);
        p.ready = p.up = false;
        std::string().swap(p.bytes);
        return false;
    }
    if (!p.up) {
        // The area is blanked through ncurses first, whole rows rewritten,
        // so nothing of an earlier picture stays beside this one.
        cchar_t blank[screen_cols];
        for (cchar_t& c : blank) make_cell(' ', 15, c);
        for (int r = p.area.row; r < p.area.row + p.area.rows; ++r)
            mvadd_wchnstr(r, p.area.col, blank, p.area.cols);
        wredrawln(stdscr, p.area.row, p.area.rows);
    }
    return true;
}

void picture_after_push(const screen_state& s)
{
    picture_state& p = T.pic;
    if (!p.ready || p.up || !(s.picture == p.area)) return;
    raw_out(p.bytes.data(), p.bytes.size());
    p.up = true;
    p.kitty_up = p.mode == picture_mode::kitty;
}

void picture_wiped()
{
    delete_kitty_image();
    T.pic.up = false;
}

}  // namespace terminal_detail

void terminal_set_picture_mode(picture_mode mode) { terminal_detail::T.pic.forced = mode; }
