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
    if (!prog.link.md_current) return md_status::no_block;
    got = 0;
    uint16_t wanted = count;
    char* pos = buf;
    for (int tries = 0; tries < 3; ++tries) {
        tick_wait(prog.link.md_current->answer_wait);
        uint16_t n = 0, waiting = 0, errors = 0;
        const uint16_t st = com_read(prog.link.md_current->port, wanted, pos, n, waiting, errors);
        got += n;
        if (errors & line_err::mask) return md_status::read_failed;
        if (st == com_status::bad_port || st == com_status::not_open || st == com_status::tx_full) {
            got = 0;
            return md_status::read_failed;
        }
        wanted -= n;
        if (wanted == 0) return 0;
        pos += n;
    }
    return md_status::short_answer;
}

void md_release(parm_md** block)
{
    if (*block == prog.link.md_current) prog.link.md_current = nullptr;
    delete *block;
    *block = nullptr;
}
