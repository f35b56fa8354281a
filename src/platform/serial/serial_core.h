// The serial driver's request logic, shared by the termios driver and the
// simulated line: port numbers, open and close, the receive and transmit
// queues in the memory given at open, the option switches, XON/XOFF, bit 7
// stripping and forcing, and the line error word. What happens on the wire is
// left to the subclass, which moves characters between its line and the
// queues with rx_put and tx_peek/tx_consume.
#pragma once
#include <cstdint>

#include "platform/serial/serial.h"

// One port as the driver keeps it.
struct serial_port_state {
    bool open = false;
    // Queues: rings over the memory given at open (receive first).
    uint8_t* rx_buf = nullptr;
    uint8_t* tx_buf = nullptr;
    uint16_t rx_size = 0, rx_head = 0, rx_count = 0;
    uint16_t tx_size = 0, tx_head = 0, tx_count = 0;
    uint16_t errors = 0;          // accumulated since the last read
    // Switches, reset at every open (the break length is kept).
    uint8_t xon_out = 0, xon_in = 0, strip_hi = 0, force_hi = 0, cts_flow = 1;
    uint8_t break_ms = 250;
    bool xoff_in_force = false;   // the far end sent XOFF and xon_out is on
    bool xoff_sent = false;       // we sent XOFF and owe the far end an XON
};

struct serial_core : serial_driver {
    void request(com_req& r, void* data) final;
    bool rx_pending() override;
    bool rx_waiting(int port) override;
    const serial_port_state& port_state(int port) const { return ports[port]; }

protected:
    serial_port_state ports[serial_port_count + 1];   // 1..4

    // The line of one port. Open answers 0 or a status (4, 5, 6); on success
    // DTR and RTS are up.
    virtual uint8_t line_open(int port) = 0;
    // Close: when tx_was_empty the last characters are let out first; then
    // DTR and RTS go down and the line is released.
    virtual void line_close(int port, bool tx_was_empty) = 0;
    // Options 1-4 (speed code, parity, data-bit code, stop-bit code), which
    // live on the line. Values are already range-checked.
    virtual uint8_t line_set_format(int port, int option, int value) = 0;
    virtual int line_get_format(int port, int option) = 0;
    // Move characters between the line and the queues, now.
    virtual void line_pump(int port) = 0;
    // Drop what the line itself still holds, in each direction asked.
    virtual void line_flush(int /*port*/, bool /*rx*/, bool /*tx*/) {}
    // Send one flow-control character ahead of the transmit queue.
    virtual void line_send_now(int port, uint8_t ch) = 0;
    // The switches that the line may have to follow.
    virtual void line_cts_flow(int /*port*/, bool /*on*/) {}
    virtual void line_paused(int /*port*/, bool /*paused*/) {}
    virtual void line_break(int /*port*/, int /*ms*/) {}
    virtual void line_modem(int /*port*/, bool /*dtr_rts*/) {}

    // For the line: a character has come in (errors: line error bits that
    // came with it). Applies stripping, XON/XOFF and the overflow rule.
    void rx_put(int port, uint8_t ch, uint16_t errors);
    // Free room in the receive queue.
    uint16_t rx_space(int port) const { return ports[port].rx_size - ports[port].rx_count; }
    // The next contiguous run of the transmit queue (none while an XOFF holds).
    uint16_t tx_peek(int port, const uint8_t** run) const;
    void tx_consume(int port, uint16_t n);
    // Adds line error bits (for errors the line learns of on its own).
    void add_errors(int port, uint16_t bits) { ports[port].errors |= bits; }

private:
    void do_open(int port, com_req& r, void* data);
    void do_write(int port, com_req& r, const void* data);
    void do_read(int port, com_req& r, void* data);
    void do_set_option(int port, com_req& r);
    void do_get_option(int port, com_req& r);
    void do_control(int port, com_req& r);
    void after_rx_drain(int port);
};
