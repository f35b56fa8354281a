// The simulated serial line: the driver's requests in simulated time, with a
// far end that a test scripts (sim_script) or a model of the other side (any
// serial_far_end, such as the bureau host). Characters take their time on the
// wire in both directions: start bit, data bits, parity and stop bits at the
// port's speed (10 bits at 2400 bit/s: 4167 us). The transmit queue drains
// one character at a time onto the wire (while CTS is up when cts_flow is on,
// and while no XOFF holds); the receive queue fills as characters arrive and
// loses them with the overflow bit when full.
//
// Use with a sim_clock: the line is a waitable party of plat_wait (set
// plat.serial), and every request first brings the line up to the clock.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/serial_core.h"
#include "platform/serial/serial_far_end.h"

// A character that crossed the line, and the moment it had fully arrived.
struct sim_byte {
    uint8_t byte;
    uint64_t at_us;
};

// What stands behind a port of the simulated machine.
enum class sim_port_kind {
    none,        // no device: open answers 6
    line,        // a serial line
    not_a_line,  // a device that is not a serial line: open answers 4
    busy,        // held by another program: open answers 5
    no_access,   // not this user's to open: open answers 12
};

struct sim_serial : serial_core {
    explicit sim_serial(clock_source& clock);

    // A line behind the port, with far at its other end (null: nobody
    // there, the line stays silent). The far end must outlive its use.
    void connect(int port, serial_far_end* far);
    void set_kind(int port, sim_port_kind kind);

    // Everything the program put on the port's line (before any corruption
    // on the way), with the moment each character reached the far end.
    const std::vector<sim_byte>& sent(int port) const { return lines[port].sent; }
    std::string sent_text(int port) const;
    // Lets that record go (a long run would keep every character of it).
    void forget_sent(int port) { lines[port].sent.clear(); }
    // A fault on the way out: the nth character still to reach the far end
    // (0: the next one) arrives there with its bits xor'ed with mask.
    void corrupt_sent(int port, size_t nth, uint8_t mask);

    bool dtr(int port) const { return lines[port].dtr; }
    unsigned bps(int port) const;
    uint64_t char_time_us(int port) const;   // one character at the current format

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
    struct sim_line {
        sim_port_kind kind = sim_port_kind::none;
        serial_far_end* far = nullptr;
        int format[5] = {0, 7, 0, 3, 0};   // options 1-4: 9600 bit/s, no parity, 8 data, 1 stop
        bool dtr = false;
        // Near end to far end.
        uint64_t tx_free_at = 0;
        bool tx_busy = false;
        bool tx_is_break = false;
        uint8_t tx_char = 0;
        uint64_t tx_arrival = 0;
        std::deque<uint8_t> urgent;        // XON/XOFF ahead of the queue
        int break_pending_ms = 0;
        std::vector<sim_byte> sent;
        size_t delivered = 0;              // characters that reached the far end
        std::map<size_t, uint8_t> corrupt; // delivery index -> xor mask
        // Far end to near end.
        uint64_t rx_free_at = 0;
        bool rx_busy = false;
        line_symbol rx_sym;
        uint64_t rx_arrival = 0;
        bool far_events_stuck = false;     // a far end that broke the advance contract
        uint64_t processed_to = 0;         // the line has been brought up to this moment
    };
    clock_source& clock;
    sim_line lines[serial_port_count + 1];
    uint64_t last_now = 0;

    enum event { ev_none, ev_tx_arrive, ev_rx_arrive, ev_far, ev_rx_start, ev_tx_start };
    event next_of(int port, uint64_t& at);
    bool can_start_tx(int port);
    void run_port(int port, uint64_t now_us);
    void catch_up() { advance(clock.now_us()); }
};

// A far end that a test scripts as a list of steps, each begun when the one
// before it has ended:
//   at(t)          wait until the moment t
//   wait(us)       wait a span
//   hear(n)        wait until n more characters have arrived (counted on from
//                  the characters taken by the hear steps before)
//   hear_byte(b)   wait until the character b has arrived (searching on from
//                  there), taking it and all before it
//   send(...)      put characters on the line, ready now (the line carries
//                  them one after the other at its speed)
//   send_error(b, errors)  a character that arrives with line error bits
//   cts(on)        raise or drop CTS (drop it to fill the transmit queue)
// After the last step the far end stays silent. A step added to a script
// that has run out begins at the clock's time (when the script was given the
// clock), so a test can go on scripting as it goes.
struct sim_script : serial_far_end {
    explicit sim_script(const uint64_t* clock_now = nullptr) : now(clock_now) {}
    sim_script& at(uint64_t t_us);
    sim_script& wait(uint64_t us);
    sim_script& hear(size_t n);
    sim_script& hear_byte(uint8_t b);
    sim_script& send(std::string_view bytes);
    sim_script& send(uint8_t b) { return send_error(b, 0); }
    sim_script& send_error(uint8_t b, uint16_t errors);
    sim_script& cts(bool on);

    bool done() const { return step >= steps.size(); }
    std::vector<sim_byte> heard;              // every character that arrived
    std::string heard_text() const;
    std::vector<std::pair<bool, uint64_t>> dtr_changes;

    void dtr(bool on, uint64_t at_us) override { dtr_changes.push_back({on, at_us}); }
    void receive(uint8_t byte, uint64_t at_us) override;
    uint64_t next_output_us() override;
    line_symbol take_output(uint64_t now_us) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override { run(now_us); }
    bool cts() override { return cts_up; }

private:
    enum kind { k_at, k_wait, k_hear, k_hear_byte, k_send, k_cts };
    struct item {
        kind k;
        uint64_t t = 0;         // at: moment; wait: span
        size_t n = 0;           // hear
        std::string bytes;      // send, hear_byte
        uint16_t errors = 0;
        bool on = false;
    };
    struct pending {
        line_symbol sym;
        uint64_t ready;
    };
    const uint64_t* now;
    std::vector<item> steps;
    size_t step = 0;
    uint64_t step_since = 0;    // when the current step began
    size_t cursor = 0;          // characters taken by hear steps
    std::deque<pending> out;
    bool cts_up = true;
    void run(uint64_t now_us);
    void add(const item& i);
};
