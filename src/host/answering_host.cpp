/*
 * Works a modem as a state machine moved by three things: bytes from the line, the passing of
 * time, and the port opening or closing. While phase is online, bytes, output and events go
 * through to the dialogue; in the other phases result lines gather in line and commands leave
 * through out. Set-up, retry and answering share one deadline, while a hang-up has its own timer,
 * step_at. The waiting phase is reached only through a completed set-up, and a hang-up that runs
 * to its end starts that set-up again.
 */
#include "host/answering_host.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

const char* const after_init = "ATE0V0S0=0";

bool is_result(const std::string& r, const char* digit, const char* words)
{
    // The first set-up command is answered before V0 is in force, so its result may still come in
    // words.
    return r == digit || r == words;
}

}  // namespace

unsigned connect_result_bps(const std::string& r)
{
    // Numeric results of the usual extended set.
    static const struct {
        const char* code;
        unsigned bps;
    } codes[] = {{"1", 300},    {"5", 1200},   {"10", 2400},  {"11", 4800},  {"12", 9600},
                 {"13", 7200},  {"14", 12000}, {"15", 14400}, {"16", 19200}, {"17", 38400},
                 {"18", 57600}, {"19", 115200}};
    for (const auto& c : codes)
        if (r == c.code) return c.bps;
    // In words: "CONNECT", "CONNECT 2400", "CONNECT 2400/ARQ".
    if (r.compare(0, 7, "CONNECT") != 0) return 0;
    size_t i = 7;
    while (i < r.size() && r[i] == ' ') ++i;
    unsigned bps = 0;
    // The bound stops the loop once bps reaches 1000000, so a long run of digits cannot overflow.
    // "CONNECT 2400/ARQ" stops at the slash and gives 2400; a bare "CONNECT" leaves 0, which
    // becomes 300.
    while (i < r.size() && std::isdigit(static_cast<unsigned char>(r[i])) && bps < 1000000)
        bps = bps * 10 + static_cast<unsigned>(r[i++] - '0');
    return bps ? bps : 300;
}

answering_host::answering_host(const host_settings& hs, const answer_settings& as, modem_lines& l,
                               clock_source* wall)
    : dialogue(hs), set(as), lines(l)
{
    dialogue.wall = wall;
}

unsigned answering_host::line_bps() const
{
    // A 1200 connection on a 2400 port is paced at 1200, a 9600 connection on the same port at
    // 2400.
    if (phase == online && connect_bps) return std::min(connect_bps, port_bps);
    return port_bps;
}

void answering_host::say(const std::string& text)
{
    if (note) note(text);
}

void answering_host::send(const std::string& cmd, uint64_t t)
{
    sent.push_back(cmd);
    out.put(cmd, t);
    // The escape goes without a CR, since the modem wants silence after it.
    if (cmd != "+++") out.put('\r', t);
    command = cmd;
    line.clear();
}

void answering_host::dtr(bool on, uint64_t at_us)
{
    // The port opened: the modem is set up, after a hang-up where DTR can
    // make one (a call an earlier run left up); closed: any call ends.
    if (on) {
        if (lines.set_dtr(true)) hang_up(at_us);
        else start_setup(at_us);
    } else {
        // end_call acts only while phase is online, so it has to come before the change of phase.
        // Resting without a deadline then lasts until the port opens again.
        end_call(at_us, "the line to the modem closed");
        phase = resting;
        deadline = never_us;
    }
}

void answering_host::start_setup(uint64_t t)
{
    phase = setting_up;
    setup_step = 0;
    out.clear();
    send(set.init, t);
    deadline = t + set.reply_us;
}

void answering_host::next_setup(uint64_t t)
{
    // The first OK raises the step to 1 and sends the second command; the OK to that one raises it
    // to 2 and falls through to waiting.
    if (++setup_step == 1) {
        send(after_init, t);
        deadline = t + set.reply_us;
        return;
    }
    phase = waiting;
    deadline = never_us;
    command.clear();
    say("modem ready, waiting for a call");
}

void answering_host::on_result(const std::string& r, uint64_t t)
{
    switch (phase) {
    case setting_up:
        if (r == command) return;   // the echo, before E0 is in force
        if (is_result(r, "0", "OK")) return next_setup(t);
        if (is_result(r, "4", "ERROR")) {
            say("the modem answered ERROR to " + command + "; trying again in " +
                std::to_string(set.retry_us / 1000000) + " s");
            phase = resting;
            deadline = t + set.retry_us;
        }
        // Other results are passed over, and the deadline set with the command keeps running.
        return;
    case waiting:
        if (!is_result(r, "2", "RING")) return;
        ++rings;
        ++answers;
        say("ringing: answering");
        send("ATA", t);
        phase = answering;
        deadline = t + set.answer_us;
        return;
    case answering: {
        // A further RING or the echo of ATA can come before the connection and is no failure.
        if (is_result(r, "2", "RING") || r == "ATA") return;
        if (const unsigned bps = connect_result_bps(r)) return go_online(bps, t);
        say("the modem answered " + r + " instead of a connection");
        hang_up(t);
        return;
    }
    default: return;
    }
}

void answering_host::go_online(unsigned bps, uint64_t t)
{
    phase = online;
    connect_bps = bps;
    deadline = never_us;
    command.clear();
    carrier_seen = false;
    after_quiet.clear();
    last_rx = t;
    // With an unknown carrier no look is ever due, so carrier_seen stays false and receive goes on
    // watching for NO CARRIER.
    next_look = lines.carrier() == modem_lines::carrier_t::unknown ? never_us : t;
    say("connected at " + std::to_string(bps) + " bit/s");
    dialogue.dtr(true, t);
}

void answering_host::end_call(uint64_t t, const std::string& why)
{
    if (phase != online) return;
    dialogue.end_call(t, why);
    next_look = never_us;
}

void answering_host::hang_up(uint64_t t)
{
    phase = hanging_up;
    out.clear();
    deadline = never_us;
    command.clear();
    if (lines.set_dtr(false)) {
        hstep = dtr_down;
        step_at = t + set.dtr_drop_us;
    } else {
        // No DTR to drop: the escape, after its guard time.
        hstep = guard_before;
        step_at = t + set.guard_us;
    }
}

// Runs the step that is due and times the next; a break, unlike a return, ends the hang-up and
// starts the set-up. By default DTR takes 1 s down and 0.5 s to settle; the escape takes 1.1 s of
// silence on each side, then up to 5 s for the result of ATH.
void answering_host::hang_step_due(uint64_t t)
{
    switch (hstep) {
    case dtr_down:
        lines.set_dtr(true);
        hstep = settling;
        step_at = t + set.settle_us;
        return;
    case settling:
        if (lines.carrier() == modem_lines::carrier_t::down) break;
        // The carrier stays, or cannot be told: the escape from data mode.
        say("the carrier stays: escape and ATH");
        hstep = guard_before;
        step_at = t + set.guard_us;
        return;
    case guard_before:
        send("+++", t);
        hstep = guard_after;
        step_at = t + set.guard_us;
        return;
    case guard_after:
        send("ATH", t);
        // From here the wait ends at the result, seen in receive, or at step_at, whichever comes
        // first.
        hstep = hung_up;
        step_at = t + set.reply_us;
        return;
    case hung_up: break;
    }
    hstep = hung_up;
    step_at = never_us;
    start_setup(t);
}

void answering_host::receive(uint8_t byte, uint64_t at_us)
{
    if (phase == online) {
        // Worked out before last_rx takes the new time, or the silence would be lost.
        const bool quiet_before = at_us >= last_rx + set.no_carrier_quiet_us;
        last_rx = at_us;
        dialogue.receive(byte, at_us);
        // Without a carrier to watch: the modem's NO CARRIER after a silence.
        if (carrier_seen) return;
        if (quiet_before) after_quiet.clear();
        // Sixteen characters are enough: CR LF, "NO CARRIER" and CR make 13. The whole text since
        // the silence must match, so data that merely contains the words does not end the call.
        if (after_quiet.size() < 16) after_quiet += static_cast<char>(byte);
        const size_t from = after_quiet.find_first_not_of("\r\n");
        const std::string r = from == std::string::npos ? "" : after_quiet.substr(from);
        if (r == "3\r" || r == "NO CARRIER\r") {
            say("the modem says NO CARRIER");
            end_call(at_us, "the carrier dropped");
            hang_up(at_us);
        }
        return;
    }
    if (phase == hanging_up && hstep == hung_up) {
        // The result of ATH: any ends the hang-up.
        if (byte == '\r' || byte == '\n') {
            if (!line.empty()) {
                line.clear();
                hang_step_due(at_us);
            }
        } else if (line.size() < 64) {
            line += static_cast<char>(byte);
        }
        return;
    }
    if (byte == '\r' || byte == '\n') {
        if (!line.empty()) {
            // on_result gets a copy, because a command it sends clears line while the result is
            // still in use.
            const std::string r = line;
            line.clear();
            on_result(r, at_us);
        }
        return;
    }
    if (line.size() < 64) line += static_cast<char>(byte);
}

uint64_t answering_host::next_output_us()
{
    if (phase == online) return dialogue.next_output_us();
    return out.next();
}

line_symbol answering_host::take_output(uint64_t now_us)
{
    if (phase == online) return dialogue.take_output(now_us);
    return out.take();
}

uint64_t answering_host::next_event_us()
{
    uint64_t t = deadline;
    if (phase == hanging_up) t = std::min(t, step_at);
    if (phase == online) t = std::min({t, next_look, dialogue.next_event_us()});
    return t;
}

void answering_host::advance(uint64_t now_us)
{
    switch (phase) {
    case setting_up:
        if (now_us >= deadline) {
            say("no answer from the modem to " + command + "; trying again in " +
                std::to_string(set.retry_us / 1000000) + " s");
            phase = resting;
            deadline = now_us + set.retry_us;
        }
        return;
    case resting:
        // A modem that did not take its set-up may be in a call: hung up first.
        if (now_us >= deadline) hang_up(now_us);
        return;
    case answering:
        if (now_us >= deadline) {
            say("no connection within " + std::to_string(set.answer_us / 1000000) + " s of ATA");
            hang_up(now_us);
        }
        return;
    case online:
        if (dialogue.next_event_us() <= now_us) dialogue.advance(now_us);
        if (dialogue.hangup_wanted) {
            const std::string why = dialogue.hangup_why();
            end_call(now_us, why);
            hang_up(now_us);
            return;
        }
        if (now_us >= next_look) {
            const modem_lines::carrier_t c = lines.carrier();
            next_look = now_us + set.carrier_look_us;
            // The first look that finds the carrier up also ends the watch for NO CARRIER in
            // receive. After that any other answer, unknown included, counts as a drop.
            if (c == modem_lines::carrier_t::up) {
                carrier_seen = true;
            } else if (carrier_seen) {
                end_call(now_us, "the carrier dropped");
                hang_up(now_us);
            }
        }
        return;
    case hanging_up:
        if (now_us >= step_at) hang_step_due(now_us);
        return;
    default: return;
    }
}

void answering_host::shutdown(uint64_t at_us, const std::string& why)
{
    end_call(at_us, why);
    // Resting without a deadline means the port is not open, and DTR is left alone. The wait
    // before a retry is resting too, but has a deadline, so DTR is dropped.
    if (phase != resting || deadline != never_us) lines.set_dtr(false);
    phase = resting;
    deadline = never_us;
}
