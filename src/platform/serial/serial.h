// The serial seam: the serial communications driver, reached through a
// request block of eight 16-bit words (request codes 0 open .. 6 control).
#pragma once
#include <cstdint>

#include "platform/waitable.h"

struct com_req {
    uint16_t w[8];   // w[0] is "word 1" .. w[7] is "word 8"
};

struct serial_driver : waitable {
    // Carry out one request: words in, words refreshed on return.
    // Queue memory and data buffers travel as pointers beside the block,
    // standing for the segment:offset words 5 and 7.
    virtual void request(com_req& r, void* data) = 0;
    // True when a received character waits in any open port's receive queue.
    virtual bool rx_pending() = 0;
    // True when one waits in this port's receive queue (looks only: the
    // error word is left as it is).
    virtual bool rx_waiting(int /*port*/) { return rx_pending(); }
    // True when the line of an open port is known to be gone (the adapter or
    // the far end closed it). A line that only falls silent is not.
    virtual bool line_dropped(int /*port*/) const { return false; }
    // True when the port's line is a network call to a bureau host that
    // streams: blocks go without waiting for each answer, and the pauses a
    // modem line needs are not made.
    virtual bool link_streams(int /*port*/) const { return false; }
};

// Ports the drivers know: 1 to 4.
constexpr int serial_port_count = 4;

// Statuses the driver answers in the low byte of word 1.
namespace com_status {
constexpr uint8_t ok = 0;
constexpr uint8_t bad_port = 2;       // port number outside 1-4
constexpr uint8_t not_open = 3;
constexpr uint8_t invalid = 4;        // request, sub-code, option or value; not a serial line
constexpr uint8_t port_busy = 5;      // the device is held by another program (or port)
constexpr uint8_t no_port = 6;        // no device behind the port
constexpr uint8_t no_access = 12;     // the device exists but this user may not open it
constexpr uint8_t tx_full = 7;
constexpr uint8_t already_open = 9;
constexpr uint8_t rx_empty = 10;
constexpr uint8_t rx_inconsistent = 255;
}  // namespace com_status

// Bits of the line error word, returned and cleared by every read.
namespace line_err {
constexpr uint16_t overflow = 0x0001;
constexpr uint16_t inconsistent = 0x0002;
constexpr uint16_t parity = 0x0010;
constexpr uint16_t overrun = 0x0020;
constexpr uint16_t framing = 0x0040;
constexpr uint16_t brk = 0x0080;
constexpr uint16_t xoff_received = 0x1000;
constexpr uint16_t xon_received = 0x2000;
constexpr uint16_t xoff_sent = 0x4000;
constexpr uint16_t xon_sent = 0x8000;
constexpr uint16_t mask = 0x00F3;     // the bits that make a read fail
}  // namespace line_err

// Request codes of the driver.
namespace com_code {
constexpr uint8_t open = 0, close = 1, write = 2, read = 3, set_option = 4, get_option = 5,
                  control = 6;
}
