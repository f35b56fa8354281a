// A serial driver whose lines end inside the program: each port is attached
// to a far end (a serial_far_end, such as the virtual modem of a network
// port) that the driver drives itself, with no device and no system call
// between them. Characters move whenever the program calls the driver or
// waits: at once, or paced at the line's speed (one character each 10 bit
// times each way) when the link asks for it.
//
// The far end holds the line: while it says CTS is down (it has no room for
// more) the transmit queue waits; what it has to send goes into the receive
// queue only as far as there is room, the rest waits with the far end.
//
// A waitable in both worlds: in simulated time through next_event_us and
// advance, on the real machine through a timer that wakes the sleep when the
// far end's next moment or the next paced character is due.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/serial_core.h"
#include "platform/serial/serial_far_end.h"

// The longest run handed to a far end at once.
constexpr uint16_t direct_run_max = 1024;

// What stands behind an attached port.
struct direct_link {
    serial_far_end* far = nullptr;        // must outlive its use
    std::function<unsigned()> pace_bps;   // the speed to pace at; empty or 0: not paced
    std::function<bool()> dropped;        // the far end has let the line go for this call
    std::function<bool()> streams;        // the link carries a streaming call
};

struct direct_serial : serial_core {
    explicit direct_serial(clock_source& clock);
    ~direct_serial() override;
    direct_serial(const direct_serial&) = delete;
    direct_serial& operator=(const direct_serial&) = delete;

    // Puts the link behind the port (1-4); a port without one has no device.
    void attach(int port, const direct_link& link);
    bool attached(int port) const;

    bool rx_pending() override;
    bool rx_waiting(int port) override;
    bool line_dropped(int port) const override;
    bool link_streams(int port) const override;

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

protected:
    uint8_t line_open(int port) override;
    void line_close(int port, bool tx_was_empty) override;
    uint8_t line_set_format(int port, int option, int value) override;
    int line_get_format(int port, int option) override;
    void line_pump(int port) override;
    void line_send_now(int port, uint8_t ch) override;
    void line_break(int port, int ms) override;
    void line_modem(int port, bool dtr_rts) override;

private:
    struct line {
        direct_link link;
        bool up = false;
        int format[5] = {0, 7, 0, 3, 0};   // options 1-4: 9600 bit/s, no parity, 8 data, 1 stop
        // Paced only: the character on the wire each way and when it has arrived.
        uint64_t tx_arrive_at = never_us;
        uint64_t rx_arrive_at = never_us;
        uint64_t rx_free_at = 0;
        line_symbol rx_sym;
    };
    clock_source& clock;
    line lines[serial_port_count + 1];
    int timer = -1;
    uint64_t timer_at = never_us;

    unsigned pace(int port) const;
    uint64_t char_us(int port) const;
    void pump(int port, uint64_t now);
    void pump_all(uint64_t now);
};
