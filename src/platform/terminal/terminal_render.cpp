// The parts of the terminal renderer that are plain computation: which cells
// changed, which cursor to show, how an attribute byte looks.
#include "platform/terminal/terminal.h"

void screen_diff(const screen_cell (&before)[screen_rows][screen_cols],
                 const screen_cell (&after)[screen_rows][screen_cols], std::vector<cell_run>& out)
{
    out.clear();
    for (int r = 0; r < screen_rows; ++r) {
        int c = 0;
        while (c < screen_cols) {
            const auto differs = [&](int col) {
                return before[r][col].ch != after[r][col].ch || before[r][col].attr != after[r][col].attr;
            };
            if (!differs(c)) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < screen_cols && differs(c)) ++c;
            out.push_back({r, start, c - start});
        }
    }
}

void runs_outside(std::vector<cell_run>& runs, const cell_area& area)
{
    std::vector<cell_run> kept;
    const int area_end = area.col + area.cols;
    for (const cell_run& run : runs) {
        const int end = run.col + run.len;
        if (area.cols <= 0 || run.row < area.row || run.row >= area.row + area.rows ||
            end <= area.col || run.col >= area_end) {
            kept.push_back(run);
            continue;
        }
        if (run.col < area.col) kept.push_back({run.row, run.col, area.col - run.col});
        if (end > area_end) kept.push_back({run.row, area_end, end - area_end});
    }
    runs.swap(kept);
}

int cursor_visibility(uint8_t start, uint8_t end, bool mono)
{
    if (start & 0x20) return 0;
    // Normal cursors are 2 lines (colour, 6-7) or 3 (mono, 10-12); the insert
    // cursor is one line taller. A start below the end wraps: a big cursor.
    const int lines = start <= end ? end - start + 1 : 16;
    return lines > (mono ? 3 : 2) ? 2 : 1;
}

cell_style attr_style(uint8_t attr, int colours)
{
    // PC colour numbers 0-7 in curses order (curses has red and blue swapped).
    static constexpr int pc_to_curses[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    cell_style s{};
    s.blink = (attr & 0x80) != 0;
    if (colours == 0) {
        s.fg = s.bg = -1;
        if (bg != 0) s.reverse = true;
        else if (fg == 0) s.hidden = true;
        else {
            s.bold = (fg & 0x08) != 0;
            s.underline = (fg & 0x07) == 1;
        }
        return s;
    }
    s.bg = pc_to_curses[bg];
    if (colours >= 16) {
        s.fg = pc_to_curses[fg & 7] + (fg & 8);
    } else {
        s.fg = pc_to_curses[fg & 7];
        s.bold = (fg & 0x08) != 0;
    }
    return s;
}

bool want_mono(bool force_mono, const char* no_color_env, bool has_colours)
{
    return force_mono || (no_color_env && *no_color_env) || !has_colours;
}
