// Serial port services: one operation per request of the serial driver,
// port opening and closing with ownership of the queue memory, a checked
// record of line settings, and waits counted in BIOS timer ticks. All but
// tick_wait return a status, 0 for success (codes 1-255).
#pragma once
#include <cstdint>
#include <functional>

#include "comm/status_codes.h"
#include "platform/serial/serial.h"

// Line settings, in the driver's option order 1-10.
struct line_parm {
    int16_t baud;        // one of baud_table
    int16_t parity;      // 0 none, 1 odd, 2 even
    int16_t data_bits;   // 5-8
    int16_t stop_bits;   // 1-2
    int16_t xon_out;     // obey XOFF/XON from the far end
    int16_t xon_in;      // send XOFF/XON as the receive queue fills and drains
    int16_t strip_hi;    // clear bit 7 of every character received and sent
    int16_t force_hi;    // set bit 7 of every character sent
    int16_t cts_flow;    // send only while CTS is up
    int16_t break_ms;    // 1-255
};
static_assert(sizeof(line_parm) == 20);

// The speeds in the driver's code order 0-8.
extern const int16_t baud_table[9];

// Hands a request block to the driver (codes 0-6 and 135 up), or reads the
// BIOS tick count (code 8: words 3 and 4 the count, high and low, low byte
// of word 1 the midnight flag). There is no BIOS serial service here: codes
// 7 and 9-134 answer status 4.
void com_request(com_req& r, void* data = nullptr);

uint16_t com_open(int port, uint16_t rx_size, uint16_t tx_size, int irq, int base, void* memory);
uint16_t com_close(int port);
uint16_t com_putc(int port, uint8_t ch);
uint16_t com_write(int port, uint16_t count, const void* data, uint16_t& sent);
uint16_t com_getc(int port, uint8_t& ch, uint16_t& waiting, uint16_t& errors);
uint16_t com_read(int port, uint16_t count, void* buf, uint16_t& got, uint16_t& waiting,
                  uint16_t& errors);
uint16_t com_rx_status(int port, uint16_t& waiting, uint16_t& errors);
uint16_t com_set_option(int port, int option, int value);
uint16_t com_get_option(int port, int option, int& value);
uint16_t com_flush_rx(int port);
uint16_t com_flush_tx(int port);

// Returns after at least `ticks` BIOS ticks (18.2 a second) have passed,
// counted on the tick counter across midnight. Sleeps; never spins.
void tick_wait(uint16_t ticks);
// The same wait, ended early when a received character is waiting in the
// port's receive queue. Returns true when a character ended it.
bool tick_wait_or_rx(int port, uint16_t ticks);
// The same wait, ended early when `done` says so. `done` is asked whenever
// a received character waits in the port's receive queue and should take
// what waits (what it leaves there is looked at again a tick later).
// Returns true when `done` ended it.
bool tick_wait_until(int port, uint16_t ticks, const std::function<bool()>& done);

// True when the port's line is a network call that streams (see
// serial_driver::link_streams).
bool link_streams(int port);
// A pause that a modem line needs (for the modem to settle, for the host to
// be ready to listen): tick_wait, except on a streaming link, where nothing
// is waited for.
void line_pause(int port, uint16_t ticks);

uint16_t port_open(int port, uint16_t rx_size, uint16_t tx_size, int irq, int base);
uint16_t port_close(int port);
uint16_t line_set(int port, const line_parm& lp);
uint16_t line_get(int port, line_parm& lp);
