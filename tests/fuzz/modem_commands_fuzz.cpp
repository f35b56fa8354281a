// The host's modem fed a timed byte stream (fuzz_support.h): command lines,
// dialling, data mode and the escape, hang-ups by DTR. Behind it a data
// side that sends back what it hears, so that its output and the modem's
// own results take turns on the line.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "fuzz_support.h"
#include "host/hayes_modem.h"

namespace {

struct echo_side : serial_far_end {
    std::deque<uint8_t> q;
    uint64_t ready = never_us;
    bool up = false;
    void dtr(bool on, uint64_t) override
    {
        up = on;
        if (!on) q.clear();
    }
    void receive(uint8_t byte, uint64_t at_us) override
    {
        if (!up) fuzz_fail("the data side heard a byte with no call up");
        if (q.size() < 4096) q.push_back(byte);
        ready = at_us;
    }
    uint64_t next_output_us() override { return q.empty() ? never_us : ready; }
    line_symbol take_output(uint64_t) override
    {
        const uint8_t b = q.front();
        q.pop_front();
        return {b, 0};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    echo_side side;
    hayes_settings s;
    s.manual_us = 5000000;
    hayes_modem modem(s, &side);
    uint64_t t = 0;
    modem.speed(2400, t);
    modem.dtr(true, t);
    play_stream(modem, data, size, t, 10000000);
    if (modem.call_up != side.up) fuzz_fail("the modem and its data side disagree about the call");
    if (modem.connects < modem.hangups) fuzz_fail("more hang-ups than connections");
    modem.dtr(false, t);
    if (modem.call_up || side.up) fuzz_fail("the call is still up after DTR dropped");
    return 0;
}
