// The bureau's end of the line as one far end: the Hayes modem with the host
// dialogue as its data side, and the spool behind them. The same object runs
// at the far end of the simulated line, behind slidecast's --comN host, and
// in slidecast-host on a tty or pty (the drivers pace the line).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/hayes_modem.h"
#include "host/host_dialogue.h"

struct bureau_host : serial_far_end {
    host_dialogue dialogue;
    hayes_modem modem;

    explicit bureau_host(const host_settings& s = host_settings{}, clock_source* wall = nullptr);
    bureau_host(const bureau_host&) = delete;
    bureau_host& operator=(const bureau_host&) = delete;

    const host_settings& settings() const { return dialogue.set; }
    // Messages for the operator (calls, files, orders).
    void on_note(std::function<void(const std::string&)> f) { dialogue.note = std::move(f); }
    // The speed the line runs at now: the connection's while a call is up,
    // else the speed the near end set.
    unsigned line_bps() const { return modem.call_up ? modem.connect_bps() : near_bps; }
    // Ends a call in progress (the host is stopping): its order is kept as
    // incomplete.
    void shutdown(uint64_t at_us, const std::string& why = "the host was stopped");

    void dtr(bool on, uint64_t at_us) override;
    void speed(unsigned bps, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    void receive_break(uint64_t at_us) override { modem.receive_break(at_us); }
    uint64_t next_output_us() override { return modem.next_output_us(); }
    line_symbol take_output(uint64_t now_us) override { return modem.take_output(now_us); }
    uint64_t next_event_us() override { return modem.next_event_us(); }
    void advance(uint64_t now_us) override;

private:
    unsigned near_bps = 9600;
    void check(uint64_t t);
};
