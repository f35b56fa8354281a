// Driving a far-end model on its own, without a line: characters go in at
// given moments, and what it puts out is collected as soon as it is ready.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/serial/serial_far_end.h"

// Runs the far end's events and output up to `until`; returns the output.
inline std::string far_run(serial_far_end& f, uint64_t until)
{
    std::string out;
    for (;;) {
        const uint64_t e = f.next_event_us(), o = f.next_output_us();
        const uint64_t t = std::min(e, o);
        if (t == never_us || t > until) break;
        if (e <= o) f.advance(e);
        else out += static_cast<char>(f.take_output(o).byte);
    }
    f.advance(until);
    return out;
}

inline void far_type(serial_far_end& f, const std::string& s, uint64_t at_us)
{
    for (char c : s) f.receive(static_cast<uint8_t>(c), at_us);
}
