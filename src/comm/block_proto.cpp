/*
 * Sends a file over a serial port one numbered block at a time, going on to the next only when the
 * receiver has acknowledged the last. pk_init must run first: the sending functions find the port,
 * control characters and limits through prog.link.pk_current. pk_send_file checks the line, waits
 * for the receiver's NAK, passes each block to pk_send_block and closes with pk_send_eot. The
 * attempts counter is shared: the block and EOT senders zero it, and the character functions
 * beneath them only add to it, so full queues, silence and stray characters draw on one allowance.
 */
#include "comm/block_proto.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/serial_port.h"
#include "platform/files/dos_files.h"
#include "platform/serial/serial.h"
#include "records/program_state.h"
#include "ui/video.h"

namespace {

bool in_set(const char* set, uint8_t ch)
{
    // The set is NUL-terminated: a received NUL is never one of its members.
    return ch != 0 && std::strchr(set, ch) != nullptr;
}

}  // namespace

// A block passed in again is reused, and every field set here goes back to its start value, the
// port to 1 included, so a caller's own port must be set afterwards.
uint16_t pk_init(parm_pk** block)
{
    if (*block == nullptr) {
        parm_pk* fresh = new (std::nothrow) parm_pk;
        if (!fresh) return port_status::no_memory;
        *block = fresh;
    }
    parm_pk& b = **block;
    b.ack = 6;
    b.nak = 21;
    b.soh = 1;
    b.eot = 4;
    b.retries = 12;
    b.attempts = 0;
    b.delay = 10;
    b.block_size = 128;
    b.check_type = 0;
    b.port = 1;
    prog.link.pk_current = *block;
    return 0;
}

// The caller zeroes attempts beforehand; once they are spent this returns no_answer without
// polling. ch is written only on a match.
uint16_t pk_wait_char(const char* set, uint8_t& ch)
{
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    while (b.attempts < b.retries) {
        uint8_t c = 0;
        uint16_t waiting = 0, errors = 0;
        const uint16_t st = com_getc(b.port, c, waiting, errors);
        if (st != com_status::ok && st != com_status::rx_empty) {
            ++b.attempts;
            return st;
        }
        // Checked before the empty case, so a line error uses an attempt without a pause, whether
        // or not a character came with it.
        if (errors & line_err::mask) {
            ++b.attempts;   // the damaged character is dropped
            continue;
        }
        if (st == com_status::rx_empty) {
            // Characters are waiting although this poll returned none: it polls again at once, at
            // no cost in attempts.
            if (waiting != 0) continue;
            // The pause ends early when a character comes; the attempt is
            // used either way, so a silent line times out as it always did.
            tick_wait_or_rx(b.port, b.delay);
            ++b.attempts;
            continue;
        }
        if (in_set(set, c)) {
            ch = c;
            return 0;
        }
        ++b.attempts;
    }
    return pk_status::no_answer;
}

// Starting from 0 attempts with 12 retries, the twelfth full queue in a row ends it, after twelve
// pauses.
uint16_t pk_putc(uint8_t ch)
{
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    for (;;) {
        const uint16_t st = com_putc(b.port, ch);
        if (st == com_status::ok) return 0;
        if (st != com_status::tx_full) return st;
        tick_wait(b.delay);
        ++b.attempts;
        if (b.attempts >= b.retries) return pk_status::retries_spent;
    }
}

// A short write is not a failure: if 100 of 128 bytes are taken, the other 28 follow after a pause
// that costs one attempt. A count of 0 returns 0 without touching the port.
uint16_t pk_write(const uint8_t* data, uint16_t count)
{
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    while (count > 0) {
        uint16_t sent = 0;
        const uint16_t st = com_write(b.port, count, data, sent);
        if (st == com_status::bad_port || st == com_status::not_open) return st;
        // Keeps the unsigned count from wrapping below zero.
        if (sent > count) sent = count;
        data += sent;
        count -= sent;
        if (count > 0) {
            tick_wait(b.delay);
            ++b.attempts;
            if (b.attempts >= b.retries) return pk_status::retries_spent;
        }
    }
    return 0;
}

uint16_t pk_checksum(const uint8_t* data, uint8_t& check)
{
    if (!prog.link.pk_current || prog.link.pk_current->check_type != 0) return 0;
    unsigned sum = 0;
    for (uint16_t i = 0; i < prog.link.pk_current->block_size; ++i) sum += data[i];
    // Only the low byte is kept: 128 bytes of 3 add up to 384, which gives 128.
    check = static_cast<uint8_t>(sum & 0xFF);
    return 1;
}

// Only a NAK makes the block go again; silence or a port error ends the call with that code.
uint16_t pk_send_block(const uint8_t* data, uint16_t number)
{
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    b.attempts = 0;
    const char awaited[3] = {static_cast<char>(b.ack), static_cast<char>(b.nak), 0};
    while (b.attempts < b.retries) {
        uint16_t st = com_flush_tx(b.port);
        if (st != 0) return st;
        // The number goes out as its low byte and then 255 less that byte: block 1 as 1 and 254,
        // block 256 as 0 and 255.
        const uint8_t n = static_cast<uint8_t>(number & 0xFF);
        if ((st = pk_putc(b.soh)) != 0) return st;
        if ((st = pk_putc(n)) != 0) return st;
        if ((st = pk_putc(static_cast<uint8_t>(255 - n))) != 0) return st;
        if ((st = pk_write(data, b.block_size)) != 0) return st;
        uint8_t check = 0;
        const uint16_t check_len = pk_checksum(data, check);
        if ((st = pk_write(&check, check_len)) != 0) return st;
        uint8_t answer = 0;
        if ((st = pk_wait_char(awaited, answer)) != 0) return st;
        if (answer == b.ack) return 0;
        ++b.attempts;   // NAK: the block goes again
    }
    return pk_status::retries_spent;
}

// Only ACK is awaited, so a NAK here counts as a stray character and does not bring a second EOT.
uint16_t pk_send_eot()
{
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;
    b.attempts = 0;
    for (;;) {
        const uint16_t st = com_putc(b.port, b.eot);
        if (st == com_status::ok) break;
        if (st != com_status::tx_full) return st;
        tick_wait(b.delay);
        ++b.attempts;
        if (b.attempts >= b.retries) return pk_status::retries_spent;
    }
    const char awaited[2] = {static_cast<char>(b.ack), 0};
    uint8_t answer = 0;
    return pk_wait_char(awaited, answer);
}

// An error gives -1 even when earlier reads brought bytes.
int32_t pk_read_full(int handle, uint8_t* buf, uint32_t n)
{
    uint32_t have = 0;
    while (have < n) {
        const int32_t got = dos_read(handle, buf + have, n - have);
        if (got < 0) return -1;
        if (got == 0) break;
        have += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(have);
}

uint16_t pk_check_line(const parm_pk& b)
{
    int value = 0;
    uint16_t st = com_get_option(b.port, 3, value);
    if (st != 0) return st;
    if (value != 3) return send_status::not_8_bits;
    st = com_get_option(b.port, 5, value);
    if (st != 0) return st;
    int xon_in = 0;
    st = com_get_option(b.port, 6, xon_in);
    if (st != 0) return st;
    // Both options must be 0, because XON/XOFF would take data bytes 17 and 19 for flow control.
    if (value != 0 || xon_in != 0) return send_status::xon_xoff_on;
    return 0;
}

uint16_t pk_send_file(const char* path, uint16_t& blocks)
{
    blocks = 0;
    if (!prog.link.pk_current) return pk_status::no_block;
    parm_pk& b = *prog.link.pk_current;

    const uint16_t st = pk_check_line(b);
    if (st != 0) return st;

    // The receiver starts the transfer with NAK.
    const char start[2] = {static_cast<char>(b.nak), 0};
    bool started = false;
    for (uint16_t pass = 0; pass < b.retries && !started; ++pass) {
        // Without this reset the later passes would return at once. With 12 retries, a silent line
        // gets 12 passes of 12 attempts, 144 pauses in all.
        b.attempts = 0;
        uint8_t ch = 0;
        started = pk_wait_char(start, ch) == 0;
    }
    if (!started) return send_status::no_start;

    const int handle = dos_open(path, dos_open_mode::read);
    if (handle < 0) return send_status::open_failed;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(b.block_size));
    if (!buf) {
        dos_close(handle);
        return port_status::no_memory;
    }
    uint16_t n = 0;
    uint16_t result = 0;
    while (result == 0) {
        const int32_t got = pk_read_full(handle, buf, b.block_size);
        if (got < 0) {
            result = send_status::read_failed;
            break;
        }
        if (got == 0) break;   // the end of the file
        // Blocks have a fixed size, so the tail is filled with zeros: a 300-byte file goes as 128,
        // 128, and 44 bytes with 84 zeros.
        if (got < b.block_size) std::memset(buf + got, 0, b.block_size - got);
        ++n;
        result = pk_send_block(buf, n);
        // Takes back the number of the failed block, so that n counts acknowledged blocks only.
        if (result != 0) --n;
        scr_print(64, 8, text_attr::yellow, 4, "%4d", n);
        if (got < b.block_size) break;   // that was the last, short block
    }
    std::free(buf);
    dos_close(handle);
    blocks = n;
    // After a failure no EOT is sent, as it would tell the receiver that the file is complete.
    if (result != 0) return result;
    if (pk_send_eot() != 0) return send_status::no_eot_ack;
    return 0;
}
