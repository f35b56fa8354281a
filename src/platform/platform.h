// The machine as the program sees it: one implementation of each seam,
// chosen by main() (real) or by a test (simulated), and the waits built on
// them. The screen is pushed to its sink at every wait and nowhere else.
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
