// The 80x25 text screen as a cell buffer: code page 437 character and PC
// attribute byte per cell, plus the hardware cursor and the bell. Program
// code writes only here; a screen sink pushes it to a terminal.
#pragma once
#include <cstdint>

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

struct screen_cell {
    uint8_t ch;
    uint8_t attr;
};

// A rectangle of cells; no cells when cols or rows is 0.
struct cell_area {
    int col = 0;
    int row = 0;
    int cols = 0;
    int rows = 0;
    bool operator==(const cell_area&) const = default;
};

// A picture's pixels, 4 bytes each (red, green, blue, alpha), top row first.
struct picture_pixels {
    const uint8_t* rgba;
    int width;
    int height;
};

struct screen_state {
    screen_cell cells[screen_rows][screen_cols];
    int cursor_col;
    int cursor_row;
    uint8_t cursor_start;   // BIOS cursor start line; bit 5 set hides the cursor
    uint8_t cursor_end;     // BIOS cursor end line
    uint32_t bells;         // bells rung so far; a sink rings the ones it has not seen
    // Cells that a picture drawn by the terminal covers. While set, a push
    // leaves them to the picture; the push after it is cleared draws them
    // all again, changed or not.
    cell_area picture;
};

extern screen_state the_screen;

// Blank cells in attribute 7, cursor at (0, 0) hidden: the screen as DOS leaves it.
void screen_reset();

// Text of row `row` from `col`, `width` cells (CP437 bytes), for tests and tools.
void screen_text(int col, int row, int width, char* out);

// Where the cell buffer goes. The real sink renders it with ncursesw; the test
// sink keeps it for the test to read.
struct screen_sink {
    virtual ~screen_sink() = default;
    // BIOS video mode the program should see: 3 colour text, 7 monochrome.
    virtual int video_mode() = 0;
    // Push the cell buffer (only what changed) and ring pending bells.
    virtual void present(const screen_state& s) = 0;
    // Readies a picture for the cells of `area`, drawn by the terminal itself:
    // fitted with its aspect kept and centred, the rest of the area blank. It
    // shows from the next push on while the cell buffer's `picture` is that
    // area. False when this sink cannot show it.
    virtual bool prepare_picture(const picture_pixels&, const cell_area&) { return false; }
};

// A sink that only counts pushes and pictures: the bare cell buffer of the tests.
struct null_screen_sink : screen_sink {
    int mode = 3;
    unsigned presents = 0;
    unsigned pictures = 0;
    bool shows_pictures = true;
    int video_mode() override { return mode; }
    void present(const screen_state&) override { ++presents; }
    bool prepare_picture(const picture_pixels&, const cell_area&) override
    {
        ++pictures;
        return shows_pictures;
    }
};
