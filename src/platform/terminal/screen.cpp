/*
 * Resets the shared screen buffer to blank cells and copies stretches of it out as plain text,
 * with coordinates outside the screen tolerated.
 */
#include "platform/terminal/screen.h"

#include <cstring>

screen_state the_screen;

void screen_reset()
{
    for (auto& row : the_screen.cells)
        for (auto& c : row) c = {' ', 7};
    the_screen.cursor_col = 0;
    the_screen.cursor_row = 0;
    the_screen.cursor_start = 0x20;
    the_screen.cursor_end = 0;
    the_screen.bells = 0;
    the_screen.picture = {};
}

// Cells off the screen are skipped, so `out` needs at most `width` + 1 bytes.
void screen_text(int col, int row, int width, char* out)
{
    int n = 0;
    if (row >= 0 && row < screen_rows)
        for (int c = col; c < col + width && c < screen_cols; ++c)
            if (c >= 0) out[n++] = static_cast<char>(the_screen.cells[row][c].ch);
    out[n] = '\0';
}
