// Status codes of the transmission layers above the driver. Each layer has
// its own range and passes the codes of the layers below upward unchanged
// (the driver's own codes, 1-10 and 255, are com_status).
#pragma once
#include <cstdint>

// The port and line services: the checks made before the driver is asked.
namespace port_status {
constexpr uint16_t no_memory = 11;     // also the modem and block records
constexpr uint16_t bad_speed = 14;     // not in baud_table
constexpr uint16_t bad_rx_size = 114;  // receive queue smaller than 8
constexpr uint16_t bad_tx_size = 124;  // transmit queue smaller than 8
constexpr uint16_t bad_irq = 134;      // interrupt line outside 0-7
// A line setting outside its range: 24 for option 2 (parity) up to 104 for
// option 10 (break length), in the option order of line_parm.
constexpr uint16_t bad_option(int option) { return static_cast<uint16_t>(10 * option + 4); }
constexpr bool is_bad_option(uint16_t st) { return st >= 24 && st <= 104 && st % 10 == 4; }
}  // namespace port_status

// The modem command layer.
namespace md_status {
constexpr uint16_t no_block = 266;     // no current modem record
constexpr uint16_t prefix_lost = 267;  // the driver did not take the prefix
constexpr uint16_t text_lost = 268;    // ... the command text
constexpr uint16_t suffix_lost = 269;  // ... the suffix
constexpr uint16_t read_failed = 270;  // a line error, or the port could not be read
constexpr uint16_t short_answer = 271; // fewer characters than asked within three tries
}  // namespace md_status

// The block protocol.
namespace pk_status {
constexpr uint16_t no_block = 256;      // no current block record
constexpr uint16_t no_answer = 257;     // the awaited character did not come
constexpr uint16_t retries_spent = 258; // resending after NAKs, or a full transmit queue
}  // namespace pk_status

// The file sender.
namespace send_status {
constexpr uint16_t open_failed = 300;   // the file cannot be opened for reading
constexpr uint16_t read_failed = 301;
constexpr uint16_t no_start = 302;      // the receiver never asked for the first block
constexpr uint16_t no_eot_ack = 303;    // the end of transmission was not acknowledged
constexpr uint16_t not_8_bits = 306;    // the port is not set to 8 data bits
constexpr uint16_t xon_xoff_on = 307;   // XON/XOFF flow control is on
}  // namespace send_status
