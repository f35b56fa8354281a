// A bad telephone line between the simulated serial line and the bureau's
// modem: bits flipped, characters dropped or doubled in either direction,
// NAK storms, stray 0x43 and CAN characters from the far side, spans of
// silence, and the carrier lost. A far end that wraps the host, driven by
// the same time as the line, so that a whole call runs through it in
// simulated time.
#pragma once
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "host/bureau_host.h"
#include "platform/serial/serial_far_end.h"

// What goes wrong during one call; moments are absolute microseconds.
struct line_faults {
    // Per character, towards the host (in) and towards the program (out).
    double flip_in = 0, drop_in = 0, double_in = 0;
    double flip_out = 0, drop_out = 0, double_out = 0;
    // Characters the line makes up on the way to the program.
    struct burst {
        uint64_t at;
        std::string bytes;
    };
    std::vector<burst> bursts;
    // Nothing gets through either way from silence_from until silence_to.
    uint64_t silence_from = never_us, silence_to = never_us;
    // The far modem loses its carrier (NO CARRIER, the host's call ends).
    uint64_t carrier_lost_at = never_us;
    std::string describe() const;
};

struct faulty_line : serial_far_end {
    bureau_host& host;
    line_faults faults;
    std::mt19937_64 rng;
    // What the line did, for the figures.
    uint64_t flipped = 0, dropped = 0, doubled = 0, made_up = 0, silenced = 0;

    faulty_line(bureau_host& h, uint64_t seed) : host(h), rng(seed) {}
    // A new call with its faults; what was in flight is dropped.
    void begin(const line_faults& f);

    void dtr(bool on, uint64_t at_us) override
    {
        host.dtr(on, at_us);
        stale = true;
    }
    void speed(unsigned bps, uint64_t at_us) override
    {
        host.speed(bps, at_us);
        stale = true;
    }
    void receive(uint8_t byte, uint64_t at_us) override;
    void receive_break(uint64_t at_us) override
    {
        host.receive_break(at_us);
        stale = true;
    }
    uint64_t next_output_us() override { return out.empty() ? never_us : out.front().ready; }
    line_symbol take_output(uint64_t now_us) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;
    bool cts() override { return host.cts(); }

private:
    struct pending {
        line_symbol sym;
        uint64_t ready;
    };
    std::deque<pending> out;
    size_t next_burst = 0;
    bool carrier_done = false;

    // The host's next moments, asked again only after something reached it
    // (they depend on nothing else, and the line asks for them often).
    bool stale = true;
    uint64_t host_event = never_us, host_output = never_us;
    void refresh()
    {
        if (!stale) return;
        host_event = host.next_event_us();
        host_output = host.next_output_us();
        stale = false;
    }

    bool silent(uint64_t t) const { return t >= faults.silence_from && t < faults.silence_to; }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    uint8_t flip(uint8_t b) { return static_cast<uint8_t>(b ^ (1u << (rng() % 8))); }
    // A character from the host on its way to the program.
    void pass_out(line_symbol s, uint64_t t);
};
