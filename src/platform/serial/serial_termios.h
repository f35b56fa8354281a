// The serial driver over termios: each port is a tty device (a UART, a USB
// adapter or a pty), opened in raw mode and locked so that no other program
// can share it. Characters move between the device and the port's queues
// whenever the program calls the driver or waits (the driver is a waitable
// party of plat_wait).
//
// Open answers 6 when there is no device (ENOENT, ENODEV, ENXIO, EIO, no
// permission), 4 when the path is not a serial line (a regular file,
// /dev/null, a folder, a FIFO), and 5 when another program (or another port
// of this one) holds the device's lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/serial_core.h"

// The device of each port: /dev/ttyS0 to /dev/ttyS3 until set.
bool serial_set_device(int port, const std::string& path);   // false for a port outside 1-4
const std::string& serial_device(int port);
void serial_devices_reset();

// The driver's speed codes 0-8 and their bits per second.
extern const unsigned serial_speeds[9];
// Bits on the wire per character (start, data, parity, stop).
inline unsigned serial_char_bits(int data_bits, bool parity, int stop_bits)
{
    return 1u + static_cast<unsigned>(data_bits) + (parity ? 1u : 0u) + static_cast<unsigned>(stop_bits);
}

// Input marking of line errors (termios PARMRK without ISTRIP): 0xFF 0xFF is
// the character 0xFF, 0xFF 0x00 c a character c received with a parity or
// framing error, 0xFF 0x00 0x00 a break.
struct parmrk_decoder {
    enum result { none, plain, error_char, break_char };
    int state = 0;
    // Feeds one byte; when a character is complete, returns its kind and sets out.
    result feed(uint8_t in, uint8_t& out);
};

struct termios_serial : serial_core {
    termios_serial() = default;
    ~termios_serial() override;
    termios_serial(const termios_serial&) = delete;
    termios_serial& operator=(const termios_serial&) = delete;

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;

    // The far end or the adapter went away (a read gave 0 or EIO, or the
    // device hung up). The port stays open until closed; nothing more moves.
    bool line_dropped(int port) const override { return lines[port].dropped; }

protected:
    uint8_t line_open(int port) override;
    void line_close(int port, bool tx_was_empty) override;
    uint8_t line_set_format(int port, int option, int value) override;
    int line_get_format(int port, int option) override;
    void line_pump(int port) override;
    void line_flush(int port, bool rx, bool tx) override;
    void line_send_now(int port, uint8_t ch) override;
    void line_cts_flow(int port, bool on) override;
    void line_paused(int port, bool paused) override;
    void line_break(int port, int ms) override;
    void line_modem(int port, bool dtr_rts) override;

private:
    struct line {
        int fd = -1;
        bool dropped = false;
        parmrk_decoder decoder;
        int speed_code = 7;              // the last speed known to be set
        bool icount_ok = false;          // the device keeps error counters
        int icount[5] = {};              // frame, overrun, parity, brk, buf_overrun
        std::vector<uint8_t> urgent;     // flow-control characters not yet written
    };
    line lines[serial_port_count + 1];

    // Moves characters now; reports whether anything moved.
    bool pump(int port);
    // Error bits from the device's counters that rose since the last look.
    uint16_t counter_errors(int port);
};
