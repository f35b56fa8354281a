// The machine as the program sees it: one implementation of each seam,
// chosen by main() (real) or by a test (simulated), and the waits built on
// them.
//
// When the screen reaches the terminal: the program only writes the cell
// buffer; the buffer is pushed to its sink at every wait, and before every
// call into a seam that can take time: the files, the printer's readiness
// and its jobs, the board, and the serial driver's requests that go to the
// device (open, close, options, control). So whatever the program shows
// before longer work (a copy, a print, a dial) is on the terminal while the
// work runs. The serial driver's reads and writes only move bytes between
// its queues and a line that never blocks, and the time a call takes is
// spent in its waits; between two pushes the program only computes.
#pragma once
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/devices/board.h"
#include "platform/devices/printer.h"
#include "platform/serial/serial.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/screen.h"

struct platform_seams {
    screen_sink* screen = nullptr;
    key_source* keys = nullptr;
    clock_source* clock = nullptr;
    serial_driver* serial = nullptr;     // may be null: no serial ports at all
    printer_port* printer = nullptr;     // may be null: no printer
    board_port* board = nullptr;         // may be null: no board
    waitable* extra = nullptr;           // another party to service during waits (built-in host)
};

extern platform_seams plat;

enum wake_flags : unsigned {
    wake_none = 0,
    wake_key = 1,      // a key is waiting
    wake_serial = 2,   // a received character is waiting
};

// Pushes the screen when it differs from what was last pushed: what a seam
// calls before work that can take time.
void plat_show();
// Push the screen, then sleep until deadline_us or one of the wake events.
void plat_wait(uint64_t deadline_us, unsigned wake);
// Sleep for a span of microseconds (no early wake).
void plat_sleep_us(uint64_t us);
// Push the screen and wait for a key; returns its code.
int plat_read_key();
// Is a key waiting? Services the machine first, without sleeping.
bool plat_key_waiting();
// Shows a picture over `area` from the next push on, until plat_end_picture.
// The cells there stay as they are in the buffer and are drawn again at the
// push after that. False when the screen cannot show the picture.
bool plat_show_picture(const picture_pixels& pic, const cell_area& area);
void plat_end_picture();
