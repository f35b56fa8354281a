// The party at the other end of a serial line, as a byte-stream state
// machine driven by time: it hears the characters the near end sends, with
// the moment each one arrived, and has characters ready to send from given
// moments on. The line that carries them decides when they really go (one
// after the other at the line's speed), so the far end itself does no pacing.
//
// Drivers of a far end: the simulated line (serial_sim.h), and programs that
// put one on a tty or pty (the bureau host). All times are microseconds of
// one clock, never decreasing from call to call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/waitable.h"

// One character on the line, with the line error bits (line_err) that the
// near end's driver will see with it; errors 0 is a clean character.
struct line_symbol {
    uint8_t byte = 0;
    uint16_t errors = 0;
};

struct serial_far_end {
    virtual ~serial_far_end() = default;
    // The near end raised DTR (opened the port) or dropped it (closed it).
    virtual void dtr(bool /*on*/, uint64_t /*at_us*/) {}
    // The line's speed in bits per second, told when the port opens and
    // whenever it changes.
    virtual void speed(unsigned /*bps*/, uint64_t /*at_us*/) {}
    // A character from the near end has fully arrived.
    virtual void receive(uint8_t byte, uint64_t at_us) = 0;
    // Characters that arrived together (a line that is not paced hands them
    // over as one run); the same as receiving each in turn.
    virtual void receive_run(const uint8_t* bytes, size_t n, uint64_t at_us)
    {
        for (size_t i = 0; i < n; ++i) receive(bytes[i], at_us);
    }
    // A break signal from the near end has ended.
    virtual void receive_break(uint64_t /*at_us*/) {}
    // From when the next character is ready to go out (never_us: none).
    virtual uint64_t next_output_us() = 0;
    // Hands out that character; called only once the line's time has reached
    // next_output_us(), with the line's time.
    virtual line_symbol take_output(uint64_t now_us) = 0;
    // Other moments at which the far end wants to be told the time (its own
    // timers, a change of CTS), and the telling. After advance(t) the next
    // event must lie after t.
    virtual uint64_t next_event_us() { return never_us; }
    virtual void advance(uint64_t /*now_us*/) {}
    // CTS as the near end sees it (a full transmit queue comes from CTS low).
    // A far end driven without a line between (serial_direct.h) takes a run
    // of up to direct_run_max characters whenever it says CTS is up.
    virtual bool cts() { return true; }
};
