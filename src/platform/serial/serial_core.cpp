/*
 * Turns request records into work on per-port ring queues and leaves everything physical to the
 * line_ methods of the subclass. After the port and code checks, each request but open needs an
 * open port and pumps the line first, so that its handler sees current queues; the status goes in
 * the low byte of r.w[0]. The line works on the same queues from the other side, adding characters
 * with rx_put and removing them with tx_peek followed by tx_consume. Error bits from both sides
 * gather until a read reports and clears them or the port is reopened.
 */
#include "platform/serial/serial_core.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint8_t xon_char = 0x11;
constexpr uint8_t xoff_char = 0x13;

// The standard I/O addresses of COM1 to COM4; a non-zero base address must
// name the port's own.
constexpr uint16_t std_base[serial_port_count + 1] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};

// The word that held the code and port is overwritten, so both must be read out of it before any
// answer is given.
void answer(com_req& r, uint8_t status, uint8_t high = 0)
{
    r.w[0] = static_cast<uint16_t>(high << 8 | status);
}

}  // namespace

void serial_core::request(com_req& r, void* data)
{
    // For example, 0x0203 is code 3 for port 2.
    const int code = r.w[0] & 0xFF;
    const int port = r.w[0] >> 8;
    if (port < 1 || port > serial_port_count) return answer(r, com_status::bad_port);
    // The switch below has no default, so a higher code let through would return with w[0]
    // unanswered.
    if (code > com_code::control) return answer(r, com_status::invalid);
    // Reads, writes and questions only touch the queues; the rest go to the
    // device and may wait on it.
    if (code == com_code::open || code == com_code::close || code == com_code::set_option ||
        code == com_code::control)
        plat_show();
    if (code == com_code::open) return do_open(port, r, data);
    serial_port_state& s = ports[port];
    if (!s.open) return answer(r, com_status::not_open);
    line_pump(port);
    switch (code) {
    case com_code::close: {
        const bool tx_was_empty = s.tx_count == 0;
        s.tx_count = 0;
        s.rx_count = 0;
        line_close(port, tx_was_empty);
        s.open = false;
        s.xoff_in_force = s.xoff_sent = false;
        answer(r, com_status::ok);
        break;
    }
    case com_code::write: do_write(port, r, data); break;
    case com_code::read: do_read(port, r, data); break;
    case com_code::set_option: do_set_option(port, r); break;
    case com_code::get_option: do_get_option(port, r); break;
    case com_code::control: do_control(port, r); break;
    }
}

bool serial_core::rx_pending()
{
    for (int p = 1; p <= serial_port_count; ++p)
        if (ports[p].open && ports[p].rx_count > 0) return true;
    return false;
}

bool serial_core::rx_waiting(int port)
{
    return port >= 1 && port <= serial_port_count && ports[port].open && ports[port].rx_count > 0;
}

void serial_core::do_open(int port, com_req& r, void* data)
{
    serial_port_state& s = ports[port];
    if (s.open) return answer(r, com_status::already_open);
    const uint16_t rx_size = r.w[1], tx_size = r.w[2];
    const uint16_t base = r.w[3] & 0x0FFF;
    // Ring positions are taken modulo the sizes, so a zero size would divide by zero.
    if (rx_size == 0 || tx_size == 0 || data == nullptr) return answer(r, com_status::invalid);
    if (base != 0 && base != std_base[port]) return answer(r, com_status::invalid);
    // Opened before any state is set, so a refusal leaves the port closed and unchanged.
    const uint8_t st = line_open(port);
    if (st != com_status::ok) return answer(r, st);
    // Only the pointer is kept, so the caller's memory must hold both queues and last until the
    // close. Sizes 1024 and 512 put receive in bytes 0 to 1023 and transmit in 1024 to 1535.
    s.rx_buf = static_cast<uint8_t*>(data);
    s.tx_buf = s.rx_buf + rx_size;
    s.rx_size = rx_size;
    s.tx_size = tx_size;
    s.rx_head = s.rx_count = s.tx_head = s.tx_count = 0;
    s.errors = 0;
    s.xon_out = s.xon_in = s.strip_hi = s.force_hi = 0;
    s.cts_flow = 1;
    s.xoff_in_force = s.xoff_sent = false;
    s.open = true;
    line_cts_flow(port, true);
    answer(r, com_status::ok);
}

void serial_core::do_write(int port, com_req& r, const void* data)
{
    serial_port_state& s = ports[port];
    uint8_t single;
    const uint8_t* src;
    uint16_t count;
    // Bit 8 marks a single character held in the low byte: 0x0141 sends 0x41 and ignores data.
    if (r.w[1] & 0x0100) {
        single = static_cast<uint8_t>(r.w[1] & 0xFF);
        src = &single;
        count = 1;
    } else {
        src = static_cast<const uint8_t*>(data);
        count = r.w[2];
        if (count > 0 && src == nullptr) {
            r.w[2] = 0;
            return answer(r, com_status::invalid);
        }
    }
    const uint16_t n = std::min<uint16_t>(count, s.tx_size - s.tx_count);
    for (uint16_t i = 0; i < n;) {
        // The free part of the ring up to its end, copied at once.
        const uint16_t at = static_cast<uint16_t>((s.tx_head + s.tx_count) % s.tx_size);
        // With size 100, head 90, count 5 and 20 characters to add, the first run is 5 at position
        // 95 and the second 15 at position 0.
        const uint16_t run = std::min<uint16_t>(n - i, s.tx_size - at);
        uint8_t* dst = s.tx_buf + at;
        std::memcpy(dst, src + i, run);
        if (s.strip_hi)
            for (uint16_t k = 0; k < run; ++k) dst[k] &= 0x7F;
        // Comes after stripping, so with both switches on bit 7 ends up set.
        if (s.force_hi)
            for (uint16_t k = 0; k < run; ++k) dst[k] |= 0x80;
        s.tx_count = static_cast<uint16_t>(s.tx_count + run);
        i = static_cast<uint16_t>(i + run);
    }
    line_pump(port);
    r.w[1] = s.tx_count;
    r.w[2] = n;
    answer(r, n < count ? com_status::tx_full : com_status::ok);
}

void serial_core::do_read(int port, com_req& r, void* data)
{
    serial_port_state& s = ports[port];
    uint8_t status = com_status::ok, high = 0;
    uint16_t got = 0;
    if (r.w[1] & 0x0100) {
        if (s.rx_count == 0) {
            status = com_status::rx_empty;
        } else {
            high = s.rx_buf[s.rx_head];
            s.rx_head = static_cast<uint16_t>((s.rx_head + 1) % s.rx_size);
            --s.rx_count;
            got = 1;
        }
    } else {
        const uint16_t want = r.w[2];
        uint8_t* dst = static_cast<uint8_t*>(data);
        if (want > 0 && dst == nullptr) {
            status = com_status::invalid;
        } else if (want > 0 && s.rx_count == 0) {
            status = com_status::rx_empty;
        } else {
            // A want of 0 also ends here and copies nothing, which lets a caller fetch the count
            // and errors alone.
            got = std::min(want, s.rx_count);
            for (uint16_t i = 0; i < got; ++i) {
                dst[i] = s.rx_buf[s.rx_head];
                s.rx_head = static_cast<uint16_t>((s.rx_head + 1) % s.rx_size);
            }
            s.rx_count -= got;
        }
        r.w[2] = got;
    }
    // Done before the errors are taken, so that an XON sent because of this read shows in the same
    // answer.
    if (got) after_rx_drain(port);
    r.w[1] = s.rx_count;
    r.w[3] = s.errors;
    s.errors = 0;
    answer(r, status, high);
}

void serial_core::do_set_option(int port, com_req& r)
{
    serial_port_state& s = ports[port];
    const int option = r.w[1] & 0xFF;
    const int value = r.w[1] >> 8;
    static const int max_value[11] = {0, 8, 2, 3, 1, 1, 1, 1, 1, 1, 255};
    // The range test on option stands first because it guards the table lookup; 0x0105 is option 5
    // with value 1.
    if (option < 1 || option > 10 || value > max_value[option] || (option == 10 && value == 0))
        return answer(r, com_status::invalid);
    uint8_t st = com_status::ok;
    switch (option) {
    case 1: case 2: case 3: case 4: st = line_set_format(port, option, value); break;
    case 5:
        s.xon_out = static_cast<uint8_t>(value);
        // Once the switch is off an arriving XON is plain data and could not end the pause, so it
        // is ended here; otherwise tx_peek would go on holding the queue back.
        if (!value && s.xoff_in_force) {
            s.xoff_in_force = false;
            line_paused(port, false);
        }
        break;
    case 6:
        s.xon_in = static_cast<uint8_t>(value);
        if (!value && s.xoff_sent) {
            // Do not leave the far end paused by a switch that is now off.
            s.xoff_sent = false;
            s.errors |= line_err::xon_sent;
            line_send_now(port, xon_char);
        }
        break;
    case 7: s.strip_hi = static_cast<uint8_t>(value); break;
    case 8: s.force_hi = static_cast<uint8_t>(value); break;
    case 9:
        s.cts_flow = static_cast<uint8_t>(value);
        line_cts_flow(port, value != 0);
        break;
    case 10: s.break_ms = static_cast<uint8_t>(value); break;
    }
    line_pump(port);
    answer(r, st);
}

void serial_core::do_get_option(int port, com_req& r)
{
    const serial_port_state& s = ports[port];
    const int option = r.w[1] & 0xFF;
    int value = 0;
    switch (option) {
    case 1: case 2: case 3: case 4: value = line_get_format(port, option); break;
    case 5: value = s.xon_out; break;
    case 6: value = s.xon_in; break;
    case 7: value = s.strip_hi; break;
    case 8: value = s.force_hi; break;
    case 9: value = s.cts_flow; break;
    case 10: value = s.break_ms; break;
    default: return answer(r, com_status::invalid);
    }
    // Same layout as set_option takes: option 1 with value 7 gives 0x0701.
    r.w[1] = static_cast<uint16_t>((value & 0xFF) << 8 | option);
    answer(r, com_status::ok);
}

void serial_core::do_control(int port, com_req& r)
{
    serial_port_state& s = ports[port];
    switch (r.w[1]) {
    case 1: line_break(port, s.break_ms); break;
    case 2:
        s.rx_count = 0;
        s.rx_head = 0;
        line_flush(port, true, false);
        // The XON owed is sent now because after_rx_drain runs only when a read got something, and
        // a paused far end may send nothing more to read.
        if (s.xoff_sent) {
            s.xoff_sent = false;
            s.errors |= line_err::xon_sent;
            line_send_now(port, xon_char);
        }
        line_pump(port);
        break;
    case 3:
        s.tx_count = 0;
        s.tx_head = 0;
        line_flush(port, false, true);
        break;
    case 4: line_modem(port, false); break;
    case 5: line_modem(port, true); break;
    default: return answer(r, com_status::invalid);
    }
    answer(r, com_status::ok);
}

void serial_core::rx_put(int port, uint8_t ch, uint16_t errors)
{
    serial_port_state& s = ports[port];
    if (!s.open) return;
    // Stripped before the flow-control test, so 0x93 can act as XOFF when strip_hi is on.
    if (s.strip_hi) ch &= 0x7F;
    // A character with line errors is queued as data and never taken for flow control.
    if (s.xon_out && !errors && (ch == xoff_char || ch == xon_char)) {
        const bool pause = ch == xoff_char;
        s.errors |= pause ? line_err::xoff_received : line_err::xon_received;
        if (pause != s.xoff_in_force) {
            s.xoff_in_force = pause;
            line_paused(port, pause);
        }
        return;
    }
    s.errors |= errors;
    if (s.rx_count == s.rx_size) {
        s.errors |= line_err::overflow;
        return;
    }
    s.rx_buf[(s.rx_head + s.rx_count) % s.rx_size] = ch;
    ++s.rx_count;
    // Three quarters full sends XOFF and after_rx_drain answers at one quarter: with 1024 bytes,
    // at 768 and 256. The gap keeps the two from alternating on every character.
    if (s.xon_in && !s.xoff_sent && s.rx_count >= s.rx_size - s.rx_size / 4) {
        // Set before sending, so that a line which delivers characters inside line_send_now cannot
        // cause a second XOFF.
        s.xoff_sent = true;
        s.errors |= line_err::xoff_sent;
        line_send_now(port, xoff_char);
    }
}

void serial_core::after_rx_drain(int port)
{
    serial_port_state& s = ports[port];
    if (s.xoff_sent && s.rx_count <= s.rx_size / 4) {
        s.xoff_sent = false;
        s.errors |= line_err::xon_sent;
        line_send_now(port, xon_char);
    }
}

uint16_t serial_core::tx_peek(int port, const uint8_t** run) const
{
    const serial_port_state& s = ports[port];
    if (!s.open || s.tx_count == 0 || s.xoff_in_force) return 0;
    *run = s.tx_buf + s.tx_head;
    // Stops at the end of the ring: size 100, head 90 and count 30 give 10 now and the other 20
    // after tx_consume.
    return std::min<uint16_t>(s.tx_count, s.tx_size - s.tx_head);
}

void serial_core::tx_consume(int port, uint16_t n)
{
    serial_port_state& s = ports[port];
    n = std::min(n, s.tx_count);
    s.tx_head = static_cast<uint16_t>((s.tx_head + n) % s.tx_size);
    s.tx_count -= n;
}
