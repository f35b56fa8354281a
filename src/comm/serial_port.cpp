/*
 * Turns each serial operation into a block of four request words and unpacks the answer. The com_
 * wrappers fill a com_req and pass it through call to com_request, which answers the tick count
 * and a few error cases itself and hands the rest to plat.serial. On top of that, port_open and
 * port_close keep the queue memory in prog.link.port_buf, and line_set and line_get translate a
 * line_parm to and from driver options 1-10. The waits share wait_ticks, which measures on the
 * BIOS tick counter but sleeps on the microsecond clock.
 */
#include "comm/serial_port.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/platform.h"
#include "records/program_state.h"

const int16_t baud_table[9] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};

namespace {

// Word 0 of a request: port in the high byte, code in the low. Port 2 with code 8 gives 0x0208.
uint16_t word1(int code, int port)
{
    return static_cast<uint16_t>((port & 0xFF) << 8 | (code & 0xFF));
}

// Only the low byte is the status; a one-character read returns the character in the high byte.
uint16_t status_of(const com_req& r) { return r.w[0] & 0xFF; }

uint16_t call(com_req& r, void* data = nullptr)
{
    com_request(r, data);
    return status_of(r);
}

// The counter restarts at midnight, so a smaller `now` means one wrap: a start 10 ticks before the
// day's end and a `now` of 5 give 15. More than one wrap cannot be seen, but a 16-bit wait lasts
// about an hour at most.
uint32_t ticks_since(uint32_t start, uint32_t now)
{
    return now >= start ? now - start : ticks_per_day - start + now;
}

// Sleeps until `ticks` ticks have passed on the counter or, with a port
// (port > 0), until a character waiting in its receive queue ends the wait:
// any character when there is no `done`, else when `done` (which takes what
// waits) says so. Returns true when the wait ended early.
bool wait_ticks(uint16_t ticks, int port, const std::function<bool()>* done)
{
    const uint32_t start = plat.clock->bios_ticks();
    const bool watch = port > 0 && plat.serial;
    // Rounded up, so that a sleep is not cut short of the tick it waits for.
    auto span_us = [](uint32_t n) { return static_cast<uint64_t>(std::ceil(n * us_per_tick)); };
    uint64_t deadline = plat.clock->now_us() + span_us(ticks);
    for (;;) {
        const uint32_t elapsed = ticks_since(start, plat.clock->bios_ticks());
        if (elapsed >= ticks) return false;
        // The tick counter alone decides when the wait is over; the deadline only sets how long to
        // sleep. With 9 of 10 ticks counted when the deadline passes, the new one lies one tick
        // ahead.
        const uint64_t now = plat.clock->now_us();
        // The counter may not have moved on yet: what is left, from now.
        if (now >= deadline) deadline = now + span_us(ticks - elapsed);
        uint64_t until = deadline;
        unsigned wake = wake_none;
        if (watch) {
            // `done` may empty the queue, so it has to run before rx_pending is asked what is
            // left.
            if (plat.serial->rx_waiting(port) && (!done || (*done)())) return true;
            // A character left waiting (on this port or another) would end
            // every sleep at once: look again a tick later instead.
            if (plat.serial->rx_pending()) until = std::min(deadline, now + span_us(1));
            else wake = wake_serial;
        }
        // Whatever ends the sleep, the loop tests the counter and the queue again, so an early
        // wake does no harm.
        plat_wait(until, wake);
    }
}

}  // namespace

// The answer overwrites word 0, so code and port are taken out first. The tick count and the BIOS
// codes are dealt with before plat.serial is tested, so they answer the same on a machine without
// serial ports.
void com_request(com_req& r, void* data)
{
    const int code = r.w[0] & 0xFF;
    const int port = r.w[0] >> 8;
    if (code == 8) {
        const uint32_t t = plat.clock->bios_ticks();
        r.w[2] = static_cast<uint16_t>(t >> 16);
        r.w[3] = static_cast<uint16_t>(t & 0xFFFF);
        // A count below the previous code 8 reading means midnight has passed. The last reading is
        // shared by every caller, so the flag is reported once, to whoever asks first.
        r.w[0] = t < prog.link.last_ticks_read ? 1 : 0;
        prog.link.last_ticks_read = t;
        return;
    }
    if (code == 7 || (code >= 9 && code <= 134)) {
        r.w[0] = com_status::invalid;   // no BIOS serial service on this machine
        return;
    }
    // The port number is judged before the code, so a number out of range gets bad_port even for
    // an open.
    if (!plat.serial) {
        // A machine without serial ports.
        r.w[0] = port < 1 || port > serial_port_count ? com_status::bad_port
                 : code == com_code::open              ? com_status::no_port
                                                       : com_status::not_open;
        return;
    }
    plat.serial->request(r, data);
}

// `memory` becomes the driver's queue space and must stay allocated until the port is closed.
uint16_t com_open(int port, uint16_t rx_size, uint16_t tx_size, int irq, int base, void* memory)
{
    com_req r{};
    r.w[0] = word1(com_code::open, port);
    r.w[1] = rx_size;
    r.w[2] = tx_size;
    // The interrupt line takes the top 4 bits and the base address the low 12: irq 4 with base
    // 0x3F8 gives 0x43F8.
    r.w[3] = static_cast<uint16_t>((irq & 0xF) << 12 | (base & 0x0FFF));
    return call(r, memory);
}

uint16_t com_close(int port)
{
    com_req r{};
    r.w[0] = word1(com_code::close, port);
    return call(r);
}

// The character travels inside word 1, marked by 1 in the high byte, so no data pointer is needed:
// 'A' goes as 0x0141.
uint16_t com_putc(int port, uint8_t ch)
{
    com_req r{};
    r.w[0] = word1(com_code::write, port);
    r.w[1] = static_cast<uint16_t>(0x0100 | ch);
    return call(r);
}

uint16_t com_write(int port, uint16_t count, const void* data, uint16_t& sent)
{
    com_req r{};
    r.w[0] = word1(com_code::write, port);
    r.w[2] = count;
    const uint16_t st = call(r, const_cast<void*>(data));
    // Word 2 goes in as the count offered and comes back as the count taken. With these two
    // statuses it may still hold the count offered, so nothing is reported as sent.
    sent = st == com_status::bad_port || st == com_status::not_open ? 0 : r.w[2];
    return st;
}

// 0x0100 in word 1 asks for a single character. `ch` is 0 on any status but ok, and 0 can also be
// a received character, so test the status first.
uint16_t com_getc(int port, uint8_t& ch, uint16_t& waiting, uint16_t& errors)
{
    com_req r{};
    r.w[0] = word1(com_code::read, port);
    r.w[1] = 0x0100;
    const uint16_t st = call(r);
    ch = st == com_status::ok ? static_cast<uint8_t>(r.w[0] >> 8) : 0;
    waiting = r.w[1];
    errors = r.w[3];
    return st;
}

// Word 2 carries the room in `buf` in and the number read out; words 1 and 3 return what still
// waits and the line errors, as for com_getc.
uint16_t com_read(int port, uint16_t count, void* buf, uint16_t& got, uint16_t& waiting,
                  uint16_t& errors)
{
    com_req r{};
    r.w[0] = word1(com_code::read, port);
    r.w[2] = count;
    const uint16_t st = call(r, buf);
    got = r.w[2];
    waiting = r.w[1];
    errors = r.w[3];
    return st;
}

// A read that asks for neither a character nor a count, so that only the two report words matter.
uint16_t com_rx_status(int port, uint16_t& waiting, uint16_t& errors)
{
    com_req r{};
    r.w[0] = word1(com_code::read, port);
    const uint16_t st = call(r);
    waiting = r.w[1];
    errors = r.w[3];
    return st;
}

uint16_t com_set_option(int port, int option, int value)
{
    com_req r{};
    r.w[0] = word1(com_code::set_option, port);
    // Value in the high byte, option in the low: option 10 set to 255 is 0xFF0A. Larger values
    // would lose their upper bits.
    r.w[1] = static_cast<uint16_t>((value & 0xFF) << 8 | (option & 0xFF));
    return call(r);
}

uint16_t com_get_option(int port, int option, int& value)
{
    com_req r{};
    r.w[0] = word1(com_code::get_option, port);
    r.w[1] = static_cast<uint16_t>(option & 0xFF);
    const uint16_t st = call(r);
    value = r.w[1] >> 8;
    return st;
}

uint16_t com_flush_rx(int port)
{
    com_req r{};
    r.w[0] = word1(com_code::control, port);
    r.w[1] = 2;
    return call(r);
}

uint16_t com_flush_tx(int port)
{
    com_req r{};
    r.w[0] = word1(com_code::control, port);
    r.w[1] = 3;
    return call(r);
}

void tick_wait(uint16_t ticks) { wait_ticks(ticks, 0, nullptr); }

bool link_streams(int port)
{
    return plat.serial && port >= 1 && port <= serial_port_count && plat.serial->link_streams(port);
}

void line_pause(int port, uint16_t ticks)
{
    if (!link_streams(port)) tick_wait(ticks);
}

bool tick_wait_or_rx(int port, uint16_t ticks)
{
    // Looked at first because wait_ticks tests the time before the queue: with 0 ticks it would
    // return false though a character waits.
    if (plat.serial && plat.serial->rx_waiting(port)) return true;
    return wait_ticks(ticks, port, nullptr);
}

bool tick_wait_until(int port, uint16_t ticks, const std::function<bool()>& done)
{
    return wait_ticks(ticks, port, &done);
}

// One zeroed block serves both queues plus 4 extra bytes: 1024 and 512 need 1540. The checks come
// before the allocation, and the port check also keeps the port_buf index within 0-7.
uint16_t port_open(int port, uint16_t rx_size, uint16_t tx_size, int irq, int base)
{
    if (port < 1 || port > 8) return com_status::bad_port;
    if (rx_size < 8) return port_status::bad_rx_size;
    if (tx_size < 8) return port_status::bad_tx_size;
    if (irq < 0 || irq > 7) return port_status::bad_irq;
    void* block = std::calloc(static_cast<size_t>(rx_size) + tx_size + 4, 1);
    if (!block) return port_status::no_memory;
    const uint16_t st = com_open(port, rx_size, tx_size, irq, base, block);
    if (st != 0) {
        // A port the driver still has open keeps the memory it is using.
        std::free(block);
        return st;
    }
    // Freed only now that the driver has accepted the new block. An old block can remain when the
    // port was closed through com_close instead of port_close.
    std::free(prog.link.port_buf[port - 1]);
    prog.link.port_buf[port - 1] = static_cast<uint8_t*>(block);
    return 0;
}

// The memory goes only after the driver has let go of it; if the close fails, the block stays
// because it may still be in use. Clearing the pointer keeps the next port_open from freeing it
// twice.
uint16_t port_close(int port)
{
    const uint16_t st = com_close(port);
    if (st != 0) return st;
    if (port >= 1 && port <= 8) {
        std::free(prog.link.port_buf[port - 1]);
        prog.link.port_buf[port - 1] = nullptr;
    }
    return 0;
}

// Every field is checked before the first option is sent, so a record with a bad value leaves the
// line as it was. The driver's speed code is the index in baud_table: 2400 becomes 5.
uint16_t line_set(int port, const line_parm& lp)
{
    int code = -1;
    for (int i = 0; i < 9; ++i)
        if (baud_table[i] == lp.baud) code = i;
    if (code < 0) return port_status::bad_speed;
    auto flag = [](int16_t v) { return v == 0 || v == 1; };
    if (lp.parity < 0 || lp.parity > 2) return port_status::bad_option(2);
    if (lp.data_bits < 5 || lp.data_bits > 8) return port_status::bad_option(3);
    if (lp.stop_bits < 1 || lp.stop_bits > 2) return port_status::bad_option(4);
    if (!flag(lp.xon_out)) return port_status::bad_option(5);
    if (!flag(lp.xon_in)) return port_status::bad_option(6);
    if (!flag(lp.strip_hi)) return port_status::bad_option(7);
    if (!flag(lp.force_hi)) return port_status::bad_option(8);
    if (!flag(lp.cts_flow)) return port_status::bad_option(9);
    if (lp.break_ms < 1 || lp.break_ms > 255) return port_status::bad_option(10);
    // The first option also shows whether the port answers at all; the statuses of the later ones
    // are not looked at.
    const uint16_t st = com_set_option(port, 1, code);
    if (st != 0) return st;
    com_set_option(port, 2, lp.parity);
    // Data bits 5-8 travel as 0-3 and stop bits 1-2 as 0-1; line_get adds the same amounts back.
    com_set_option(port, 3, lp.data_bits - 5);
    com_set_option(port, 4, lp.stop_bits - 1);
    com_set_option(port, 5, lp.xon_out);
    com_set_option(port, 6, lp.xon_in);
    com_set_option(port, 7, lp.strip_hi);
    com_set_option(port, 8, lp.force_hi);
    com_set_option(port, 9, lp.cts_flow);
    com_set_option(port, 10, lp.break_ms);
    return 0;
}

uint16_t line_get(int port, line_parm& lp)
{
    int v = 0;
    const uint16_t st = com_get_option(port, 1, v);
    if (st != 0) return st;
    // A code outside the table reads as entry 0, 110 baud, rather than indexing past the end.
    lp.baud = baud_table[v >= 0 && v <= 8 ? v : 0];
    auto get = [&](int option) {
        int value = 0;
        com_get_option(port, option, value);
        return static_cast<int16_t>(value);
    };
    lp.parity = get(2);
    lp.data_bits = static_cast<int16_t>(get(3) + 5);
    lp.stop_bits = static_cast<int16_t>(get(4) + 1);
    lp.xon_out = get(5);
    lp.xon_in = get(6);
    lp.strip_hi = get(7);
    lp.force_hi = get(8);
    lp.cts_flow = get(9);
    lp.break_ms = get(10);
    return 0;
}
