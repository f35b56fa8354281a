// Text output into the 80x25 cell buffer: print-at with attribute
// translation, window scrolling, cursor position and shape, boxes drawn
// through the console output.
#include "ui/video.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/terminal/screen.h"
#include "records/program_state.h"

namespace {

constexpr int screen_cells = screen_cols * screen_rows;

// The console position may lie off the screen, since con_putc lets it run on. Only the visible
// cursor is clamped; con_col and con_row keep their values.
void sync_cursor()
{
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    the_screen.cursor_col = clamp(prog.video.con_col, screen_cols - 1);
    the_screen.cursor_row = clamp(prog.video.con_row, screen_rows - 1);
}

// The adapter answers the EGA information call; always so on this machine.
bool ega_present() { return true; }

void build_attr_map(bool mono)
{
    for (int a = 0; a < 128; ++a) {
        if (!mono) {
            prog.video.scr_attr_map[a] = static_cast<uint8_t>(a);
            continue;
        }
        // The mono map looks only at foreground and background. On black, 1 to 7 become 7 and 8 to
        // 15 become 15; on any other background the result is 120 or 112. Attribute 30 has f = 14
        // and b = 1 and becomes 112.
        const int f = a % 16;
        const int b = (a / 16) % 8;
        uint8_t m;
        if (b == 0)
            m = f == 0 ? 0 : f < 8 ? 7 : 15;
        else
            m = (f >= 1 && f <= 7) ? 120 : 112;
        prog.video.scr_attr_map[a] = m;
    }
}

// Writes `count` cells starting at linear cell offset `at`, keeping only the
// ones that fall inside the buffer.
void put_cells(long at, const screen_cell* cells, int count)
{
    for (int i = 0; i < count; ++i) {
        const long p = at + i;
        // Cells are dropped one by one, not the whole run: a field starting at offset -3 still
        // shows its fourth cell in the top left corner.
        if (p < 0 || p >= screen_cells) continue;
        the_screen.cells[p / screen_cols][p % screen_cols] = cells[i];
    }
}

void scroll_whole_screen_up()
{
    // Source and destination overlap by 23 rows, hence memmove.
    std::memmove(&the_screen.cells[0][0], &the_screen.cells[1][0],
                 sizeof(screen_cell) * screen_cols * (screen_rows - 1));
    for (auto& c : the_screen.cells[screen_rows - 1]) c = {' ', text_attr::grey};
}

}  // namespace

// Sets the colour flag that cursor_mode reads and the map that scr_attr looks in, so it has to run
// before output can follow the video mode. Without a screen the mode counts as 3. Modes 0 and 2
// get the mono map although scr_colour stays true for them.
void scr_init()
{
    const int mode = plat.screen ? plat.screen->video_mode() : 3;
    prog.video.scr_colour = mode != 7;
    prog.video.scr_snow = prog.video.scr_colour && !ega_present();
    build_attr_map(!prog.video.scr_colour || mode == 0 || mode == 2);
}

// The map covers 128 attributes; the blink bit is taken off for the lookup and put back after it.
// With the mono map, 158 looks up 30 and gives 112 + 128 = 240.
uint8_t scr_attr(int attr)
{
    attr &= 0xFF;
    if (attr < 128) return prog.video.scr_attr_map[attr];
    return static_cast<uint8_t>(prog.video.scr_attr_map[attr - 128] + 128);
}

// Fills a field of exactly `width` cells, at most 80: longer text is cut and shorter text padded
// with blanks, so printing " " with width 80 blanks a row. The cursor does not move.
void scr_print(int col, int row, int attr, int width, const char* fmt, ...)
{
    if (width <= 0 || !fmt) return;
    if (width > screen_cols) width = screen_cols;
    char text[82];
    va_list ap;
    va_start(ap, fmt);
    int len = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (len < 0) len = 0;
    // vsnprintf returns the length of the uncut text, which can exceed the 81 characters stored.
    if (len > static_cast<int>(sizeof text) - 1) len = sizeof text - 1;

    const uint8_t a = scr_attr(attr);
    screen_cell cells[screen_cols];
    for (int i = 0; i < width; ++i)
        cells[i] = {static_cast<uint8_t>(i < len ? text[i] : ' '), a};
    // The field runs on in screen memory order: past column 79 it continues
    // on the next row; nothing outside the 80x25 buffer is touched.
    put_cells(static_cast<long>(row) * screen_cols + col, cells, width);
}

// Function 2 scrolls the window up and 3 scrolls it down; others do nothing. The window is clipped
// to the screen first, so the height is that of the visible part, and rows scrolled in are blanks
// in `attr`.
void scr_window(int function, int lines, int left, int top, int right, int bottom, int attr)
{
    if (function != 2 && function != 3) return;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > screen_cols - 1) right = screen_cols - 1;
    if (bottom > screen_rows - 1) bottom = screen_rows - 1;
    if (left > right || top > bottom) return;
    const int height = bottom - top + 1;
    if (lines < 0) lines = 0;
    if (lines == 0 || lines > height) lines = height;   // blank the whole window
    const screen_cell blank{' ', scr_attr(attr)};
    const int w = right - left + 1;
    if (function == 2) {
        // Going down the rows reads each source before it is overwritten: scrolling rows 2 to 5 up
        // by 1 copies 3 to 2, 4 to 3 and 5 to 4, then blanks 5.
        for (int r = top; r <= bottom; ++r) {
            const int src = r + lines;
            for (int c = 0; c < w; ++c)
                the_screen.cells[r][left + c] = src <= bottom ? the_screen.cells[src][left + c] : blank;
        }
    } else {
        // Scrolling down needs the reverse order; from the top, the first row would be repeated
        // through the window.
        for (int r = bottom; r >= top; --r) {
            const int src = r - lines;
            for (int c = 0; c < w; ++c)
                the_screen.cells[r][left + c] = src >= top ? the_screen.cells[src][left + c] : blank;
        }
    }
}

void scr_clear() { scr_window(2, 0, 0, 0, screen_cols - 1, screen_rows - 1, text_attr::white); }

void scr_goto(int col, int row)
{
    prog.video.con_col = col;
    prog.video.con_row = row;
    sync_cursor();
}

void cursor_lines(int start, int end)
{
    the_screen.cursor_start = static_cast<uint8_t>(start);
    the_screen.cursor_end = static_cast<uint8_t>(end);
}

void cursor_mode(bool insert)
{
    // Insert mode starts the cursor one scan line higher, which makes it taller.
    if (prog.video.scr_colour)
        cursor_lines(insert ? 5 : 6, 7);
    else
        cursor_lines(insert ? 9 : 10, 12);
}

void cursor_on() { cursor_mode(false); }

// A start line of 32 is the PC's way of hiding the cursor.
void cursor_off() { cursor_lines(32, 0); }

// Nothing sounds here: the bell is a count in the_screen.
void con_bell() { ++the_screen.bells; }

// Writes in grey at the console position and advances it, wrapping after column 79, unlike
// scr_print, which takes a position and leaves the cursor alone.
void con_putc(uint8_t ch)
{
    if (ch == 7) {
        con_bell();
        return;
    }
    const bool on_screen = prog.video.con_col >= 0 && prog.video.con_col < screen_cols &&
                           prog.video.con_row >= 0 && prog.video.con_row < screen_rows;
    if (!on_screen) {
        ++prog.video.con_col;   // off the screen nothing is written, the cursor still moves on
        sync_cursor();
        return;
    }
    the_screen.cells[prog.video.con_row][prog.video.con_col] = {ch, text_attr::grey};
    if (++prog.video.con_col >= screen_cols) {
        prog.video.con_col = 0;
        if (++prog.video.con_row >= screen_rows) {
            // A character in the last cell scrolls the screen up, as on the PC.
            scroll_whole_screen_up();
            prog.video.con_row = screen_rows - 1;
        }
    }
    sync_cursor();
}

namespace {

// `g` holds top left, horizontal, top right, vertical, bottom left and bottom right, in that
// order. The box goes through con_putc, so it is grey and moves the cursor; a corner in the last
// cell of the screen would scroll everything up.
void box(int left, int top, int right, int bottom, const uint8_t g[6])
{
    // The coordinates are byte-sized, as the BIOS calls take them.
    const int l = static_cast<int8_t>(left), t = static_cast<int8_t>(top);
    const int r = static_cast<int8_t>(right), b = static_cast<int8_t>(bottom);
    scr_goto(l, t);
    con_putc(g[0]);
    for (int c = l + 1; c <= r - 1; ++c) con_putc(g[1]);
    con_putc(g[2]);
    for (int row = t + 1; row <= b - 1; ++row) {
        scr_goto(l, row);
        con_putc(g[3]);
        scr_goto(r, row);
        con_putc(g[3]);
    }
    scr_goto(l, b);
    con_putc(g[4]);
    for (int c = l + 1; c <= r - 1; ++c) con_putc(g[1]);
    con_putc(g[5]);
}

}  // namespace

void draw_box(int left, int top, int right, int bottom)
{
    static const uint8_t g[6] = {218, 196, 191, 179, 192, 217};
    box(left, top, right, bottom, g);
}

void draw_dbox(int left, int top, int right, int bottom)
{
    static const uint8_t g[6] = {201, 205, 187, 186, 200, 188};
    box(left, top, right, bottom, g);
}

void clear_prompt_area()
{
    scr_print(1, 20, text_attr::white, 29, " ");
    // scr_print does not move the cursor, so it is placed at the start of the blanked cells here.
    scr_goto(1, 20);
}

// Saves a piece of a single row. `out` is reset first, so nothing of an earlier save remains when
// the position is off the screen. The width is cut at the row's end: column 70 with width 20 saves
// 10 cells.
void scr_save(int col, int row, int width, saved_cells& out)
{
    out = saved_cells{};
    if (row < 0 || row >= screen_rows || col < 0 || col >= screen_cols || width <= 0) return;
    if (width > screen_cols - col) width = screen_cols - col;
    out.col = col;
    out.row = row;
    out.width = width;
    std::memcpy(out.cells, &the_screen.cells[row][col], sizeof(screen_cell) * width);
}

// Relies on scr_save having cut the position and width to one row.
void scr_restore(const saved_cells& saved)
{
    if (saved.width > 0)
        std::memcpy(&the_screen.cells[saved.row][saved.col], saved.cells,
                    sizeof(screen_cell) * saved.width);
}

// Columns 2 to 76 are blanked, so the frame's sides in columns 1 and 77 stay.
void clear_work_area()
{
    for (int r = 2; r <= 19; ++r) scr_print(2, r, text_attr::white, 75, " ");
}
