/*
 * Plays serial lines in simulated time as a sequence of events on each port, with at most one
 * character on the wire each way. next_of finds a port's earliest event, and run_port carries
 * events out in order up to a given moment, moving characters between the core's queues and the
 * far end. advance does this for the ports of kind line, while next_event_us only reports the
 * earliest moment. sim_script is a far end that follows a list of steps: characters heard and time
 * passing let it go on, and what it sends waits in out until the line takes it.
 */
#include "platform/serial/serial_sim.h"

#include <algorithm>

#include "platform/serial/serial_termios.h"

sim_serial::sim_serial(clock_source& c) : clock(c) { last_now = c.now_us(); }

void sim_serial::connect(int port, serial_far_end* far)
{
    if (port < 1 || port > serial_port_count) return;
    lines[port].kind = sim_port_kind::line;
    lines[port].far = far;
}

void sim_serial::set_kind(int port, sim_port_kind kind)
{
    if (port >= 1 && port <= serial_port_count) lines[port].kind = kind;
}

std::string sim_serial::sent_text(int port) const
{
    std::string s;
    for (const sim_byte& b : lines[port].sent) s += static_cast<char>(b.byte);
    return s;
}

void sim_serial::corrupt_sent(int port, size_t nth, uint8_t mask)
{
    sim_line& l = lines[port];
    // An nth of 0 is the first character not yet on the wire: with 5 delivered and one in transit,
    // the index is 6.
    l.corrupt[l.delivered + (l.tx_busy ? 1 : 0) + nth] = mask;
}

unsigned sim_serial::bps(int port) const { return serial_speeds[lines[port].format[1]]; }

uint64_t sim_serial::char_time_us(int port) const
{
    const sim_line& l = lines[port];
    const unsigned bits = serial_char_bits(l.format[3] + 5, l.format[2] != 0, l.format[4] + 1);
    // Rounded to the nearest microsecond: 11 bits at 1200 bit/s give 11000600 / 1200 = 9167.
    return (static_cast<uint64_t>(bits) * 1000000u + bps(port) / 2) / bps(port);
}

bool sim_serial::can_start_tx(int port)
{
    sim_line& l = lines[port];
    if (!ports[port].open || l.tx_busy) return false;
    // Breaks and flow-control characters wait neither for CTS nor for an XOFF to be lifted.
    if (l.break_pending_ms || !l.urgent.empty()) return true;
    const uint8_t* run;
    if (tx_peek(port, &run) == 0) return false;
    return !(ports[port].cts_flow && l.far && !l.far->cts());
}

sim_serial::event sim_serial::next_of(int port, uint64_t& at)
{
    sim_line& l = lines[port];
    event e = ev_none;
    at = never_us;
    // At equal times, arrivals come before what they may cause.
    auto consider = [&](event ev, uint64_t t) {
        // Strictly earlier, so at equal times the first one considered wins and the order of the
        // calls below is the order of events. A time of never_us leaves ev_none.
        if (t < at) {
            at = t;
            e = ev;
        }
    };
    if (l.tx_busy) consider(ev_tx_arrive, l.tx_arrival);
    if (l.rx_busy) consider(ev_rx_arrive, l.rx_arrival);
    if (l.far) {
        if (!l.far_events_stuck) consider(ev_far, l.far->next_event_us());
        if (!l.rx_busy) {
            const uint64_t ready = l.far->next_output_us();
            if (ready != never_us) consider(ev_rx_start, std::max(ready, l.rx_free_at));
        }
    }
    if (can_start_tx(port)) consider(ev_tx_start, l.tx_free_at);
    return e;
}

void sim_serial::run_port(int port, uint64_t now_us)
{
    sim_line& l = lines[port];
    for (;;) {
        uint64_t t;
        const event e = next_of(port, t);
        if (e == ev_none || t > now_us) break;
        // What was due before the line was last brought up to time happens now.
        t = std::max(t, l.processed_to);
        // A direction with nothing on the wire is free from this moment on.
        if (!l.tx_busy) l.tx_free_at = std::max(l.tx_free_at, t);
        if (!l.rx_busy) l.rx_free_at = std::max(l.rx_free_at, t);
        switch (e) {
        case ev_tx_arrive: {
            l.tx_busy = false;
            if (l.tx_is_break) {
                l.tx_is_break = false;
                if (l.far) l.far->receive_break(t);
                break;
            }
            // sent records the character as the near end sent it; the mask changes only what the
            // far end hears. A mask of 0x01 turns 0x41 into 0x40.
            l.sent.push_back({l.tx_char, t});
            uint8_t b = l.tx_char;
            auto c = l.corrupt.find(l.delivered);
            if (c != l.corrupt.end()) {
                b ^= c->second;
                l.corrupt.erase(c);
            }
            ++l.delivered;
            if (l.far) l.far->receive(b, t);
            break;
        }
        case ev_rx_arrive:
            l.rx_busy = false;
            if (ports[port].open) rx_put(port, l.rx_sym.byte, l.rx_sym.errors);
            break;
        case ev_far:
            l.far->advance(t);
            // An event still due at t would be chosen again without end, so next_of leaves out the
            // far end's events until this run is over.
            if (l.far->next_event_us() <= t) l.far_events_stuck = true;   // broke the contract
            break;
        case ev_rx_start:
            l.rx_sym = l.far->take_output(t);
            l.rx_busy = true;
            // The direction stays taken until the arrival, which spaces the far end's output: at
            // 1042 a character, two that are ready at 0 arrive at 1042 and 2084.
            l.rx_arrival = t + char_time_us(port);
            l.rx_free_at = l.rx_arrival;
            break;
        case ev_tx_start:
            if (l.break_pending_ms) {
                l.tx_is_break = true;
                l.tx_arrival = t + static_cast<uint64_t>(l.break_pending_ms) * 1000u;
                l.break_pending_ms = 0;
            } else if (!l.urgent.empty()) {
                l.tx_char = l.urgent.front();
                l.urgent.pop_front();
                l.tx_arrival = t + char_time_us(port);
            } else {
                const uint8_t* run;
                // can_start_tx has just found a run, with nothing changed since, so the result
                // needs no test.
                tx_peek(port, &run);
                l.tx_char = *run;
                tx_consume(port, 1);
                l.tx_arrival = t + char_time_us(port);
            }
            l.tx_busy = true;
            l.tx_free_at = l.tx_arrival;
            break;
        case ev_none: break;
        }
    }
    // Without this a line idle since 1000 and brought up to 8000 would let next_event_us report a
    // new character's start at 1000, in the past.
    if (!l.tx_busy) l.tx_free_at = std::max(l.tx_free_at, now_us);
    if (!l.rx_busy) l.rx_free_at = std::max(l.rx_free_at, now_us);
    l.processed_to = now_us;
    l.far_events_stuck = false;
}

void sim_serial::advance(uint64_t now_us)
{
    if (now_us < last_now) now_us = last_now;
    last_now = now_us;
    for (int p = 1; p <= serial_port_count; ++p)
        if (lines[p].kind == sim_port_kind::line) run_port(p, now_us);
}

uint64_t sim_serial::next_event_us()
{
    uint64_t best = never_us;
    for (int p = 1; p <= serial_port_count; ++p) {
        if (lines[p].kind != sim_port_kind::line) continue;
        uint64_t t;
        if (next_of(p, t) != ev_none) best = std::min(best, t);
    }
    return best;
}

uint8_t sim_serial::line_open(int port)
{
    catch_up();
    sim_line& l = lines[port];
    switch (l.kind) {
    case sim_port_kind::none: return com_status::no_port;
    case sim_port_kind::not_a_line: return com_status::invalid;
    case sim_port_kind::busy: return com_status::port_busy;
    case sim_port_kind::no_access: return com_status::no_access;
    case sim_port_kind::line: break;
    }
    l.dtr = true;
    if (l.far) {
        l.far->dtr(true, last_now);
        l.far->speed(bps(port), last_now);
    }
    return com_status::ok;
}

void sim_serial::line_close(int port, bool /*tx_was_empty*/)
{
    // The character on the wire still goes; the queue was dropped.
    sim_line& l = lines[port];
    // Both pass can_start_tx on an open port alone, so what was left here would go out after the
    // next open.
    l.urgent.clear();
    l.break_pending_ms = 0;
    l.dtr = false;
    if (l.far) l.far->dtr(false, last_now);
}

uint8_t sim_serial::line_set_format(int port, int option, int value)
{
    sim_line& l = lines[port];
    // A character on the wire keeps the arrival time it started with; the new format counts from
    // the next one.
    l.format[option] = value;
    if (option == 1 && l.far) l.far->speed(bps(port), last_now);
    return com_status::ok;
}

int sim_serial::line_get_format(int port, int option) { return lines[port].format[option]; }

void sim_serial::line_pump(int /*port*/) { catch_up(); }

void sim_serial::line_send_now(int port, uint8_t ch)
{
    lines[port].urgent.push_back(ch);
    catch_up();
}

void sim_serial::line_break(int port, int ms)
{
    // Only one break can wait: a second request before the first has started replaces its length.
    lines[port].break_pending_ms = ms;
    catch_up();
}

void sim_serial::line_modem(int port, bool dtr_rts)
{
    sim_line& l = lines[port];
    if (l.dtr == dtr_rts) return;
    l.dtr = dtr_rts;
    if (l.far) l.far->dtr(dtr_rts, last_now);
}

// ---------------------------------------------------------------- sim_script

void sim_script::add(const item& i)
{
    // A finished script takes up its next step at the present. Otherwise a wait of 1000 added at
    // 8000 to a script that ended at 2000 would be over at 3000.
    if (done() && now) step_since = std::max(step_since, *now);
    steps.push_back(i);
}

sim_script& sim_script::at(uint64_t t_us)
{
    add({k_at, t_us});
    return *this;
}

sim_script& sim_script::wait(uint64_t us)
{
    add({k_wait, us});
    return *this;
}

sim_script& sim_script::hear(size_t n)
{
    item i{k_hear};
    i.n = n;
    add(i);
    return *this;
}

sim_script& sim_script::hear_byte(uint8_t b)
{
    item i{k_hear_byte};
    i.bytes.assign(1, static_cast<char>(b));
    add(i);
    return *this;
}

sim_script& sim_script::send(std::string_view bytes)
{
    item i{k_send};
    i.bytes.assign(bytes);
    add(i);
    return *this;
}

sim_script& sim_script::send_error(uint8_t b, uint16_t errors)
{
    item i{k_send};
    i.bytes.assign(1, static_cast<char>(b));
    i.errors = errors;
    add(i);
    return *this;
}

sim_script& sim_script::cts(bool on)
{
    item i{k_cts};
    i.on = on;
    add(i);
    return *this;
}

std::string sim_script::heard_text() const
{
    std::string s;
    for (const sim_byte& b : heard) s += static_cast<char>(b.byte);
    return s;
}

void sim_script::receive(uint8_t byte, uint64_t at_us)
{
    heard.push_back({byte, at_us});
    // Run at once, so that steps waiting for this character go on at the moment it arrived.
    run(at_us);
}

uint64_t sim_script::next_output_us() { return out.empty() ? never_us : out.front().ready; }

line_symbol sim_script::take_output(uint64_t /*now_us*/)
{
    const line_symbol s = out.front().sym;
    out.pop_front();
    return s;
}

uint64_t sim_script::next_event_us()
{
    // A step that can run now reports the moment it began.
    if (done()) return never_us;
    const item& i = steps[step];
    switch (i.k) {
    case k_at: return std::max(step_since, i.t);
    case k_wait: return step_since + i.t;
    case k_hear: return heard.size() >= cursor + i.n ? step_since : never_us;
    case k_hear_byte:
        for (size_t k = cursor; k < heard.size(); ++k)
            if (heard[k].byte == static_cast<uint8_t>(i.bytes[0])) return step_since;
        return never_us;
    default: return step_since;
    }
}

void sim_script::run(uint64_t now_us)
{
    // Each step ends at its own moment (not at the moment run is called), so
    // that what a script sends goes out exactly when the script says.
    while (!done()) {
        const item& i = steps[step];
        uint64_t ended = step_since;
        switch (i.k) {
        case k_at:
            ended = std::max(step_since, i.t);
            if (now_us < ended) return;
            break;
        case k_wait:
            ended = step_since + i.t;
            if (now_us < ended) return;
            break;
        case k_hear:
            if (heard.size() < cursor + i.n) return;
            cursor += i.n;
            // Ends when the last of the n arrived, or at step_since if they had all come before
            // the step began. A hear of 0 at the very start leaves cursor 0 and has no character
            // to date it by.
            if (cursor > 0) ended = std::max(step_since, heard[cursor - 1].at_us);
            break;
        case k_hear_byte: {
            // Characters before the match are passed over for good: with a, b, c heard, cursor 0
            // and c wanted, cursor becomes 3.
            size_t k = cursor;
            while (k < heard.size() && heard[k].byte != static_cast<uint8_t>(i.bytes[0])) ++k;
            if (k == heard.size()) return;
            cursor = k + 1;
            ended = std::max(step_since, heard[k].at_us);
            break;
        }
        case k_send:
            // All are ready at the same moment, as the line does the spacing, and sending takes no
            // script time: a wait after it counts from here.
            for (char c : i.bytes) out.push_back({{static_cast<uint8_t>(c), i.errors}, step_since});
            break;
        case k_cts: cts_up = i.on; break;
        }
        // A script of at 1000, wait 500, send is ready to send at 1500 even when run is called at
        // 9000.
        step_since = ended;
        ++step;
    }
}
