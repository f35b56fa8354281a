#include "comm/modem.h"

#include <cstring>
#include <new>

#include "comm/serial_port.h"
#include "platform/serial/serial.h"
#include "records/program_state.h"

namespace {

const char at_text[] = "AT";
const char cr_text[] = "\r";

}  // namespace

uint16_t md_init(parm_md** block)
{
    if (*block == nullptr) {
        parm_md* fresh = new (std::nothrow) parm_md;
        if (!fresh) return port_status::no_memory;
        *block = fresh;
    }
    parm_md& b = **block;
    b.prefix = at_text;
    b.prefix_len = 2;
    b.suffix = cr_text;
    b.suffix_len = 1;
    b.answer_wait = 6;
    b.port = 1;
    prog.link.md_current = *block;
    prog.link.md_heard = false;
    return 0;
}

uint16_t md_command(const char* text, uint16_t& sent)
{
    sent = 0;
    const parm_md* b = prog.link.md_current;
    if (!b) return md_status::no_block;
    uint16_t n = 0;
    if (com_write(b->port, b->prefix_len, b->prefix, n) != 0) {
        sent = n;
        return md_status::prefix_lost;
    }
    sent = n;
    if (com_write(b->port, static_cast<uint16_t>(std::strlen(text)), text, n) != 0) {
        sent += n;
        return md_status::text_lost;
    }
    sent += n;
    if (com_write(b->port, b->suffix_len, b->suffix, n) != 0) {
        sent += n;
        return md_status::suffix_lost;
    }
    sent += n;
    return 0;
}

uint16_t md_answer(char* buf, uint16_t count, uint16_t& got)
{
    const parm_md* b = prog.link.md_current;
    if (!b) return md_status::no_block;
    got = 0;
    uint16_t wanted = count;
    char* pos = buf;
    bool failed = false;
    // One read of what waits, up to the characters still wanted.
    auto read_some = [&] {
        uint16_t n = 0, waiting = 0, errors = 0;
        const uint16_t st = com_read(b->port, wanted, pos, n, waiting, errors);
        if (n > 0) prog.link.md_heard = true;
        got += n;
        wanted -= n;
        pos += n;
        if (errors & line_err::mask) {
            failed = true;
        } else if (st == com_status::bad_port || st == com_status::not_open || st == com_status::tx_full) {
            got = 0;
            failed = true;
        }
        return waiting;
    };
    // The try's wait ends once the characters wanted are in and the line
    // they end is complete: the last of them is a CR, or a character came
    // after them (the CR of a result code such as "10", which the flush
    // that follows the answer then drops).
    auto answered = [&] {
        uint16_t waiting = 0;
        if (wanted != 0) {
            waiting = read_some();
        } else {
            uint16_t errors = 0;
            com_rx_status(b->port, waiting, errors);
        }
        return failed || (wanted == 0 && (waiting > 0 || (got > 0 && buf[got - 1] == '\r')));
    };
    for (int tries = 0; tries < 3; ++tries) {
        tick_wait_until(b->port, b->answer_wait, answered);
        if (!failed && wanted != 0) read_some();
        if (failed) return md_status::read_failed;
        if (wanted == 0) return 0;
    }
    return md_status::short_answer;
}

bool md_result_wait(uint16_t ticks)
{
    const parm_md* b = prog.link.md_current;
    if (!b) {
        tick_wait(ticks);
        return false;
    }
    // The line being read: how long it is and how it begins.
    size_t len = 0;
    char head[2] = {};
    bool complete = false;
    auto take = [&] {
        char buf[64];
        uint16_t n = 0, waiting = 0, errors = 0;
        do {
            const uint16_t st = com_read(b->port, sizeof buf, buf, n, waiting, errors);
            if (n > 0) prog.link.md_heard = true;
            for (uint16_t i = 0; i < n && !complete; ++i) {
                const char c = buf[i];
                if (c == '\r') {
                    const bool echo = len >= 2 && (head[0] == 'A' || head[0] == 'a') &&
                                      (head[1] == 'T' || head[1] == 't');
                    complete = len > 0 && !echo;
                    len = 0;
                } else if (c != '\n') {   // verbose result codes come between CR LF pairs
                    if (len < 2) head[len] = c;
                    ++len;
                }
            }
            if (st != 0) break;
        } while (!complete && n == sizeof buf);
        return complete;
    };
    return tick_wait_until(b->port, ticks, take);
}

void md_release(parm_md** block)
{
    if (*block == prog.link.md_current) prog.link.md_current = nullptr;
    delete *block;
    *block = nullptr;
}
