/*
 * Runs a modem as a state machine with no clock of its own: callers pass the time in, ask when the
 * next output or event is due, and call back then. Typed characters build a command line whose CR
 * executes it; a dial then waits for the ring time or the dialer, and a connection passes
 * characters to the data side. The mode and the call are separate state, since an escape returns
 * to commands with the call still up. Pending times hold never_us while nothing is due.
 */
#include "host/hayes_modem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

const char* verbose_text(int code)
{
    switch (code) {
    case 0: return "OK";
    case 1: return "CONNECT";
    case 2: return "RING";
    case 3: return "NO CARRIER";
    case 4: return "ERROR";
    case 5: return "CONNECT 1200";
    case 6: return "NO DIALTONE";
    case 7: return "BUSY";
    case 8: return "NO ANSWER";
    case 10: return "CONNECT 2400";
    default: return "ERROR";
    }
}

}  // namespace

// Restores the command settings and registers but leaves the mode, the call and the near end's
// speed alone, so Z has to hang up separately.
void hayes_modem::reset()
{
    echo = true;
    verbose = true;
    quiet = false;
    xlevel = 4;
    std::fill(std::begin(s_reg), std::end(s_reg), 0);
    s_reg[2] = '+';
    s_reg[3] = 13;
    s_reg[4] = 10;
    s_reg[5] = 8;
    s_reg[12] = 50;
}

// The slower of the two ends, rounded down to a modem speed: 9600 against 2400 gives 2400, 1800
// gives 1200, and below 1200 gives 300.
unsigned hayes_modem::connect_bps() const
{
    const unsigned b = std::min(dte_bps, set.line_bps);
    return b >= 2400 ? 2400 : b >= 1200 ? 1200 : 300;
}

int hayes_modem::connect_code() const
{
    if (xlevel == 0) return 1;
    const unsigned b = connect_bps();
    return b == 2400 ? 10 : b == 1200 ? 5 : 1;
}

// Numeric results end in CR alone, while verbose ones stand between CR LF pairs: BUSY is "7" CR or
// CR LF "BUSY" CR LF. Q1 drops both forms, though not the text that info() writes.
void hayes_modem::result(int code, uint64_t t)
{
    if (quiet) return;
    if (verbose) {
        out.put("\r\n", t);
        out.put(verbose_text(code), t);
        out.put("\r\n", t);
    } else {
        out.put(std::to_string(code), t);
        out.put('\r', t);
    }
}

void hayes_modem::info(const std::string& text, uint64_t t)
{
    if (verbose) out.put("\r\n", t);
    out.put(text, t);
    out.put("\r\n", t);
}

void hayes_modem::go_online(uint64_t t)
{
    mode = online;
    call_up = true;
    ring_at = never_us;
    manual_at = never_us;
    esc.clear();
    esc_dead = false;
    // With no last character, the first one of the call counts as following a silence, so an
    // escape may begin with it.
    last_data_at = never_us;
    plus_done_at = never_us;
    ++connects;
    result(connect_code(), t);
    if (data_side) {
        // The data side learns the speed before dtr(true) starts the call, as it may act on the
        // new call at once.
        data_side->speed(connect_bps(), t);
        data_side->dtr(true, t);
    }
}

void hayes_modem::hang_up(uint64_t t)
{
    // Must come before the mode is overwritten, which is the sole record that the dialer still has
    // a dial under way.
    if (mode == dialing && dialer) dialer->dial_abandoned(t);
    mode = command;
    ring_at = never_us;
    manual_at = never_us;
    esc.clear();
    plus_done_at = never_us;
    // Hanging up without a call, as H may do, neither counts nor tells the data side anything.
    if (call_up) {
        call_up = false;
        ++hangups;
        if (data_side) data_side->dtr(false, t);
    }
}

void hayes_modem::lose_carrier(uint64_t at_us)
{
    if (!call_up) return;
    hang_up(at_us);
    // Text still waiting is thrown away, so NO CARRIER is the next thing the modem itself puts
    // out.
    out.clear();
    result(3, at_us);
}

void hayes_modem::dial_done(int code, uint64_t at_us)
{
    // An answer that comes after the dial was abandoned is ignored; otherwise it would connect a
    // call nobody waits for.
    if (mode != dialing) return;
    if (code == 0) return go_online(at_us);
    mode = command;
    result(code, at_us);
}

void hayes_modem::dtr(bool on, uint64_t at_us)
{
    // Dropping DTR hangs up and ends command typing.
    if (!on) {
        hang_up(at_us);
        line.clear();
        have_a = in_line = false;
    }
}

void hayes_modem::speed(unsigned bps, uint64_t /*at_us*/) { dte_bps = bps; }

void hayes_modem::execute(const std::string& cmd, uint64_t t)
{
    const uint64_t r = t + set.reply_us;
    size_t i = 0;
    // The number after a command letter, at most `max` (none is 0). A number
    // past it, however long, is an error.
    bool bad = false;
    // Digits past the bound are read over but no longer added, so v cannot overflow: with max 31,
    // "3000" goes 3, 30, 300, then stops growing and sets bad.
    auto number = [&](unsigned max) {
        unsigned v = 0;
        while (i < cmd.size() && std::isdigit(static_cast<unsigned char>(cmd[i]))) {
            if (v <= max) v = v * 10 + static_cast<unsigned>(cmd[i] - '0');
            ++i;
        }
        if (v > max) bad = true;
        return v;
    };
    while (i < cmd.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd[i++])));
        switch (c) {
        case ' ': break;
        case 'E': {
            const unsigned v = number(1);
            // The line stops at the first error, but what came before it stays in force: "E0X9"
            // turns the echo off and then answers ERROR.
            if (bad) return result(4, r);
            echo = v != 0;
            break;
        }
        case 'V': {
            const unsigned v = number(1);
            if (bad) return result(4, r);
            verbose = v != 0;
            break;
        }
        case 'Q': {
            const unsigned v = number(1);
            if (bad) return result(4, r);
            quiet = v != 0;
            break;
        }
        case 'X': {
            const unsigned x = number(4);
            if (bad) return result(4, r);
            xlevel = static_cast<int>(x);
            break;
        }
        case 'Z':
            number(0);
            if (bad) return result(4, r);
            // Reset comes before the result, so the OK is verbose even after V0 or Q1. Whatever
            // follows Z on the line is not read.
            reset();
            hang_up(t);
            return result(0, r);
        case 'H':
            number(1);
            if (bad) return result(4, r);
            hang_up(t);
            break;
        case 'O':
            number(1);
            if (bad) return result(4, r);
            if (call_up) {
                mode = online;
                esc.clear();
                esc_dead = false;
                last_data_at = never_us;
                plus_done_at = never_us;
                return result(connect_code(), r);
            }
            return result(3, r);
        case 'S': {
            // The bound is 31, the last index of s_reg, so reg can be used as an index once bad
            // has been checked.
            const unsigned reg = number(sizeof s_reg - 1);
            if (bad) return result(4, r);
            if (i < cmd.size() && cmd[i] == '?') {
                ++i;
                char buf[8];
                std::snprintf(buf, sizeof buf, "%03u", static_cast<unsigned>(s_reg[reg]));
                info(buf, r);
            } else if (i < cmd.size() && cmd[i] == '=') {
                ++i;
                const unsigned v = number(255);
                if (bad) return result(4, r);
                s_reg[reg] = static_cast<uint8_t>(v);
            } else {
                return result(4, r);
            }
            break;
        }
        case 'D': {
            // The rest of the line is the dial string.
            std::string digits;
            // Anything but digits, * and # is left out: "T9,555-0100" dials "95550100".
            for (; i < cmd.size(); ++i) {
                const char d = cmd[i];
                if (std::isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#') digits += d;
            }
            if (call_up) return result(4, r);
            dialled = digits;
            mode = dialing;
            ring_at = dialer ? never_us : t + set.ring_us;
            // Called last, with the mode already dialing, so a dialer may report through dial_done
            // from inside this call.
            if (dialer) dialer->dial(digits, t);
            return;   // the result comes when the call is answered
        }
        default: return result(4, r);
        }
    }
    result(0, r);
}

namespace {

// The escapes accepted after a guard silence, and whether a text can still
// become one.
bool escape_complete(const std::string& s, char plus, char cr)
{
    const std::string p(3, plus);
    return s == p || s == p + cr || s == "AT" + p || s == "AT" + p + cr;
}

// An empty text can still become an escape. One longer than the full form cannot, because compare
// then sees unequal lengths.
bool escape_prefix(const std::string& s, char plus, char cr)
{
    const std::string p(3, plus);
    for (const std::string& full : {p + cr, "AT" + p + cr})
        if (full.compare(0, s.size(), s) == 0) return true;
    return false;
}

}  // namespace

void hayes_modem::receive_run(const uint8_t* bytes, size_t n, uint64_t at_us)
{
    // Online, the characters are looked at one by one only while they could
    // still begin an escape (after a guard silence); the rest of the run goes
    // to the data side as it is.
    size_t i = 0;
    while (i < n) {
        const bool quiet = last_data_at == never_us || at_us >= last_data_at + set.guard_us;
        if (mode == online && data_side && esc_dead && !quiet) break;
        receive(bytes[i++], at_us);
    }
    // Getting past this line means the loop broke off, which needs online mode and a data side, so
    // data_side is not null below.
    if (i == n) return;
    last_data_at = at_us;
    plus_done_at = never_us;
    data_side->receive_run(bytes + i, n - i, at_us);
}

void hayes_modem::receive(uint8_t byte, uint64_t at_us)
{
    if (mode == online) {
        // Worked out before last_data_at moves to this character, or the silence ahead of it would
        // be lost.
        const bool quiet = last_data_at == never_us || at_us >= last_data_at + set.guard_us;
        last_data_at = at_us;
        if (quiet) {
            esc.clear();
            esc_dead = false;
        }
        const char plus = static_cast<char>(s_reg[2]), cr = static_cast<char>(s_reg[3]);
        if (!esc_dead) {
            esc += static_cast<char>(std::toupper(byte));
            esc_dead = !escape_prefix(esc, plus, cr) && !escape_complete(esc, plus, cr);
        }
        // The closing silence runs from the latest character that leaves a complete escape: a CR
        // after "+++" starts it again, and a fourth + cancels it.
        plus_done_at = !esc_dead && escape_complete(esc, plus, cr) ? at_us : never_us;
        // The escape's characters reach the data side too, since whether they are an escape is
        // known only after the closing silence.
        if (data_side) data_side->receive(byte, at_us);
        return;
    }
    if (mode == dialing) {
        // Any character aborts the dial.
        hang_up(at_us);
        // The character is used up by the abort: it is not echoed and does not begin a command.
        result(3, at_us + set.reply_us);
        return;
    }
    // Typing puts off the manual connection until another set-up line ends.
    manual_at = never_us;
    if (echo) out.put(byte, at_us);
    const uint8_t upper = static_cast<uint8_t>(std::toupper(byte));
    // Waits for A directly followed by T, in either case: "AAT" opens a line, "AXT" does not.
    if (!in_line) {
        if (upper == 'A') {
            have_a = true;
        } else if (upper == 'T' && have_a) {
            in_line = true;
            line_overflow = false;
            line.clear();
        } else {
            have_a = false;
        }
        return;
    }
    if (byte == s_reg[3]) {
        in_line = have_a = false;
        last_command = line;
        if (line_overflow) {
            // Too long to hold: none of it is carried out.
            line_overflow = false;
            result(4, at_us + set.reply_us);
            return;
        }
        execute(line, at_us);
        // Set-up that ends without a dial or a hang-up: a user dialling by
        // hand is expected.
        std::string up = line;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The mode test leaves out a dial just begun, the search for D one that was refused. The
        // wait counts from the CR, not from the result.
        if (set.manual_us && mode == command && !call_up && up.find('D') == std::string::npos &&
            up.find('H') == std::string::npos)
            manual_at = at_us + set.manual_us;
        return;
    }
    // Deleting does not clear line_overflow: a line that once went past 60 characters is still
    // answered ERROR.
    if (byte == s_reg[5]) {
        if (!line.empty()) line.pop_back();
        return;
    }
    if (line.size() < max_command_len) line += static_cast<char>(byte);
    else line_overflow = true;
}

uint64_t hayes_modem::next_output_us()
{
    uint64_t t = out.next();
    // After an escape the data side's output is held back until the modem is online again.
    if (mode == online && data_side) t = std::min(t, data_side->next_output_us());
    return t;
}

line_symbol hayes_modem::take_output(uint64_t now_us)
{
    // Whichever was ready first: the modem's own text or the data side's.
    const uint64_t own = out.next();
    const uint64_t data = mode == online && data_side ? data_side->next_output_us() : never_us;
    // On a tie the modem's own text goes first, which puts CONNECT ahead of data ready at the same
    // moment.
    if (own <= data) return out.take();
    return data_side->take_output(now_us);
}

uint64_t hayes_modem::next_event_us()
{
    uint64_t t = std::min(ring_at, manual_at);
    // The test keeps guard_us from being added to never_us, which would give a false time.
    if (plus_done_at != never_us) t = std::min(t, plus_done_at + set.guard_us);
    // The host keeps its own time (its time-outs) while the call is up, also
    // while the modem listens for commands after an escape.
    if (call_up && data_side) t = std::min(t, data_side->next_event_us());
    return t;
}

void hayes_modem::advance(uint64_t now_us)
{
    if (mode == dialing && now_us >= ring_at) {
        // Results carry the time the event was due, not now_us, so a late call to advance does not
        // shift them.
        const uint64_t at = ring_at;
        ring_at = never_us;
        if (set.dial_result != 0) {
            mode = command;
            result(set.dial_result, at);
        } else {
            go_online(at);
        }
    }
    if (mode == command && !call_up && now_us >= manual_at) {
        const uint64_t at = manual_at;
        manual_at = never_us;
        ++manual_connects;
        dialled.clear();
        if (dialer) {
            mode = dialing;
            // The mode stays dialing until the dialer reports; ring_at is not set, so time alone
            // cannot connect this call.
            dialer->dial("", at);
        } else if (set.dial_result != 0) {
            result(set.dial_result, at);
        } else {
            go_online(at);
        }
    }
    // With a guard of 1000000, an escape completed at 5000000 gives its OK at 6000000, provided no
    // character came in between.
    if (mode == online && plus_done_at != never_us && now_us >= plus_done_at + set.guard_us) {
        // Escaped: the call stays up, the modem listens for commands.
        const uint64_t at = plus_done_at + set.guard_us;
        mode = command;
        esc.clear();
        plus_done_at = never_us;
        ++escapes;
        line.clear();
        have_a = in_line = false;
        result(0, at);
    }
    // Comes last, so a call connected above has already told the data side dtr(true) before its
    // time moves on.
    if (call_up && data_side) data_side->advance(now_us);
}
