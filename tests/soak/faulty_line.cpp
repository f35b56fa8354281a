/*
 * Carries characters between the program's serial line and the host and harms them on the way.
 * receive takes what the program sent; advance moves the host forward in time, takes what it puts
 * out and queues the result for take_output. A call starts with begin, while the counters and the
 * random sequence run on from call to call. Whatever reaches the host sets stale, so that refresh
 * asks for the host's next moments again.
 */
#include "soak/faulty_line.h"

#include <algorithm>
#include <cstdio>

std::string line_faults::describe() const
{
    std::string s;
    char b[96];
    // A rate is shown as its inverse: 0.005 becomes flip> 1/200. The > entries act towards the
    // host, the < entries towards the program.
    const auto rate = [&](const char* what, double p) {
        if (p <= 0) return;
        std::snprintf(b, sizeof b, "%s 1/%.0f ", what, 1 / p);
        s += b;
    };
    rate("flip>", flip_in);
    rate("drop>", drop_in);
    rate("double>", double_in);
    rate("flip<", flip_out);
    rate("drop<", drop_out);
    rate("double<", double_out);
    for (const burst& x : bursts) {
        std::snprintf(b, sizeof b, "burst %zux%02X@%.1fs ", x.bytes.size(),
                      static_cast<uint8_t>(x.bytes.empty() ? 0 : x.bytes[0]), x.at / 1e6);
        s += b;
    }
    if (silence_from != never_us) {
        std::snprintf(
            b, sizeof b, "silence@%.1fs-%s ", silence_from / 1e6,
            silence_to == never_us ? "end" : std::to_string(silence_to / 1000000).c_str());
        s += b;
    }
    if (carrier_lost_at != never_us) {
        std::snprintf(b, sizeof b, "carrier-lost@%.1fs ", carrier_lost_at / 1e6);
        s += b;
    }
    return s.empty() ? "clean" : s;
}

void faulty_line::begin(const line_faults& f)
{
    faults = f;
    // next_burst walks this list once from the front, so it has to be in order of time.
    std::sort(faults.bursts.begin(), faults.bursts.end(),
              [](const line_faults::burst& a, const line_faults::burst& b) { return a.at < b.at; });
    out.clear();
    next_burst = 0;
    carrier_done = false;
    stale = true;
}

void faulty_line::receive(uint8_t byte, uint64_t at_us)
{
    // Silence comes first and uses no random number. A lost character returns before stale is set,
    // as the host has not heard it. The flip comes before the doubling, so both copies carry the
    // same wrong bit.
    if (silent(at_us)) {
        ++silenced;
        return;
    }
    if (chance(faults.drop_in)) {
        ++dropped;
        return;
    }
    if (chance(faults.flip_in)) {
        byte = flip(byte);
        ++flipped;
    }
    host.receive(byte, at_us);
    if (chance(faults.double_in)) {
        ++doubled;
        host.receive(byte, at_us);
    }
    stale = true;
}

void faulty_line::pass_out(line_symbol s, uint64_t t)
{
    if (silent(t)) {
        ++silenced;
        return;
    }
    if (chance(faults.drop_out)) {
        ++dropped;
        return;
    }
    if (chance(faults.flip_out)) {
        s.byte = flip(s.byte);
        ++flipped;
    }
    out.push_back({s, t});
    if (chance(faults.double_out)) {
        ++doubled;
        out.push_back({s, t});
    }
}

line_symbol faulty_line::take_output(uint64_t)
{
    // out must not be empty here; next_output_us gives never_us while it is.
    const line_symbol s = out.front().sym;
    out.pop_front();
    return s;
}

uint64_t faulty_line::next_event_us()
{
    refresh();
    uint64_t t = std::min(host_event, host_output);
    if (next_burst < faults.bursts.size()) t = std::min(t, faults.bursts[next_burst].at);
    if (!carrier_done) t = std::min(t, faults.carrier_lost_at);
    return t;
}

void faulty_line::advance(uint64_t now_us)
{
    // The host's own events and what it puts out, in the order they fall due;
    // its characters are taken as soon as they are ready (the line paces
    // them on to the program).
    for (;;) {
        refresh();
        const uint64_t b =
            next_burst < faults.bursts.size() ? faults.bursts[next_burst].at : never_us;
        const uint64_t c = carrier_done ? never_us : faults.carrier_lost_at;
        const uint64_t t = std::min({host_event, host_output, b, c});
        if (t == never_us || t > now_us) break;
        // At equal times the carrier loss goes first, then the burst, then the host's output, then
        // its event.
        if (t == c) {
            carrier_done = true;
            host.modem.lose_carrier(t);
            stale = true;
        } else if (t == b) {
            for (char ch : faults.bursts[next_burst].bytes) {
                if (silent(t)) {
                    ++silenced;
                    continue;
                }
                // Made-up characters skip pass_out: silence can swallow them, but the flip, drop
                // and double rates do not apply.
                out.push_back({{static_cast<uint8_t>(ch), 0}, t});
                ++made_up;
            }
            ++next_burst;
        } else if (host_output <= host_event) {
            pass_out(host.take_output(t), t);
            stale = true;
        } else {
            // Only up to t, not now_us, or the host could run past a burst or carrier loss that
            // falls due in between.
            host.advance(t);
            stale = true;
        }
    }
    host.advance(now_us);
    stale = true;
}
