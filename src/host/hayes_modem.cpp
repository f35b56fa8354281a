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
    pluses = 0;
    plus_done_at = never_us;
    ++connects;
    result(connect_code(), t);
    if (data_side) {
        data_side->speed(connect_bps(), t);
        data_side->dtr(true, t);
    }
}

void hayes_modem::hang_up(uint64_t t)
{
    mode = command;
    ring_at = never_us;
    pluses = 0;
    plus_done_at = never_us;
    if (call_up) {
        call_up = false;
        ++hangups;
        if (data_side) data_side->dtr(false, t);
    }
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
    auto number = [&]() {
        int v = 0;
        while (i < cmd.size() && std::isdigit(static_cast<unsigned char>(cmd[i])))
            v = v * 10 + (cmd[i++] - '0');
        return v;
    };
    while (i < cmd.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd[i++])));
        switch (c) {
        case ' ': break;
        case 'E': echo = number() != 0; break;
        case 'V': verbose = number() != 0; break;
        case 'Q': quiet = number() != 0; break;
        case 'X': {
            const int x = number();
            if (x > 4) return result(4, r);
            xlevel = x;
            break;
        }
        case 'Z':
            reset();
            hang_up(t);
            return result(0, r);
        case 'H':
            number();
            hang_up(t);
            break;
        case 'O':
            number();
            if (call_up) {
                mode = online;
                pluses = 0;
                return result(connect_code(), r);
            }
            return result(3, r);
        case 'S': {
            const int reg = number();
            if (reg < 0 || reg >= 32) return result(4, r);
            if (i < cmd.size() && cmd[i] == '?') {
                ++i;
                char buf[8];
                std::snprintf(buf, sizeof buf, "%03d", s_reg[reg]);
                info(buf, r);
            } else if (i < cmd.size() && cmd[i] == '=') {
                ++i;
                s_reg[reg] = static_cast<uint8_t>(number());
            } else {
                return result(4, r);
            }
            break;
        }
        case 'D': {
            // The rest of the line is the dial string.
            std::string digits;
            for (; i < cmd.size(); ++i) {
                const char d = cmd[i];
                if (std::isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#') digits += d;
            }
            if (call_up) return result(4, r);
            dialled = digits;
            mode = dialing;
            ring_at = t + set.ring_us;
            return;   // the result comes when the call is answered
        }
        default: return result(4, r);
        }
    }
    result(0, r);
}

void hayes_modem::receive(uint8_t byte, uint64_t at_us)
{
    if (mode == online) {
        // The escape: three S2 characters (a CR after them is allowed), then
        // the guard time of silence.
        if (byte == s_reg[2]) {
            ++pluses;
            plus_done_at = pluses >= 3 ? at_us : never_us;
        } else if (byte == s_reg[3] && pluses >= 3) {
            plus_done_at = at_us;
        } else {
            pluses = 0;
            plus_done_at = never_us;
        }
        if (data_side) data_side->receive(byte, at_us);
        return;
    }
    if (mode == dialing) {
        // Any character aborts the dial.
        hang_up(at_us);
        result(3, at_us + set.reply_us);
        return;
    }
    if (echo) out.put(byte, at_us);
    const uint8_t upper = static_cast<uint8_t>(std::toupper(byte));
    if (!in_line) {
        if (upper == 'A') {
            have_a = true;
        } else if (upper == 'T' && have_a) {
            in_line = true;
            line.clear();
        } else {
            have_a = false;
        }
        return;
    }
    if (byte == s_reg[3]) {
        in_line = have_a = false;
        last_command = line;
        execute(line, at_us);
        return;
    }
    if (byte == s_reg[5]) {
        if (!line.empty()) line.pop_back();
        return;
    }
    if (line.size() < 60) line += static_cast<char>(byte);
}

uint64_t hayes_modem::next_output_us()
{
    uint64_t t = out.next();
    if (mode == online && data_side) t = std::min(t, data_side->next_output_us());
    return t;
}

line_symbol hayes_modem::take_output(uint64_t now_us)
{
    // Whichever was ready first: the modem's own text or the data side's.
    const uint64_t own = out.next();
    const uint64_t data = mode == online && data_side ? data_side->next_output_us() : never_us;
    if (own <= data) return out.take();
    return data_side->take_output(now_us);
}

uint64_t hayes_modem::next_event_us()
{
    uint64_t t = ring_at;
    if (plus_done_at != never_us) t = std::min(t, plus_done_at + set.guard_us);
    if (mode == online && data_side) t = std::min(t, data_side->next_event_us());
    return t;
}

void hayes_modem::advance(uint64_t now_us)
{
    if (mode == dialing && now_us >= ring_at) {
        const uint64_t at = ring_at;
        ring_at = never_us;
        if (set.dial_result != 0) {
            mode = command;
            result(set.dial_result, at);
        } else {
            go_online(at);
        }
    }
    if (mode == online && plus_done_at != never_us && now_us >= plus_done_at + set.guard_us) {
        // Escaped: the call stays up, the modem listens for commands.
        const uint64_t at = plus_done_at + set.guard_us;
        mode = command;
        pluses = 0;
        plus_done_at = never_us;
        ++escapes;
        line.clear();
        have_a = in_line = false;
        result(0, at);
    }
    if (mode == online && data_side) data_side->advance(now_us);
}
