#include "platform/serial/serial_termios.h"

#include <algorithm>
#include <cerrno>

#include "platform/serial/tty.h"

const unsigned serial_speeds[9] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};

namespace {

std::string devices[serial_port_count + 1];

void ensure_defaults()
{
    if (!devices[1].empty()) return;
    for (int p = 1; p <= serial_port_count; ++p) devices[p] = "/dev/ttyS" + std::to_string(p - 1);
}

int speed_code_of(unsigned bps)
{
    for (int i = 0; i < 9; ++i)
        if (serial_speeds[i] == bps) return i;
    return -1;
}

uint8_t status_of(tty_error e)
{
    switch (e) {
    case tty_error::locked: return com_status::port_busy;
    case tty_error::not_serial: return com_status::invalid;
    case tty_error::no_access: return com_status::no_access;
    default: return com_status::no_port;
    }
}

void set_modem_lines(int fd, bool up)
{
    // A pty has no modem lines; failing here is not an error.
    tty_set_lines(fd, up, up);
}

}  // namespace

bool serial_set_device(int port, const std::string& path)
{
    if (port < 1 || port > serial_port_count) return false;
    ensure_defaults();
    devices[port] = path;
    return true;
}

const std::string& serial_device(int port)
{
    ensure_defaults();
    static const std::string none;
    return port >= 1 && port <= serial_port_count ? devices[port] : none;
}

void serial_devices_reset()
{
    devices[1].clear();
    ensure_defaults();
}

parmrk_decoder::result parmrk_decoder::feed(uint8_t in, uint8_t& out)
{
    switch (state) {
    case 0:
        if (in == 0xFF) {
            state = 1;
            return none;
        }
        out = in;
        return plain;
    case 1:
        state = 0;
        if (in == 0xFF) {
            out = 0xFF;
            return plain;
        }
        if (in == 0x00) {
            state = 2;
            return none;
        }
        // Not a sequence the line discipline makes: keep the character but
        // let the read fail rather than pass it on as clean.
        out = in;
        return error_char;
    default:
        state = 0;
        out = in;
        return in == 0 ? break_char : error_char;
    }
}

termios_serial::~termios_serial()
{
    for (int p = 1; p <= serial_port_count; ++p)
        if (lines[p].fd >= 0) {
            tty_close(lines[p].fd);   // drops DTR and RTS
            lines[p].fd = -1;
        }
}

uint8_t termios_serial::line_open(int port)
{
    line& l = lines[port];
    const std::string& path = serial_device(port);
    if (path.empty()) return com_status::no_port;
    // Locked, and in exclusive use while the port is ours; closing drops
    // DTR and RTS and leaves the settings on the device.
    tty_open_error err;
    const int fd =
        tty_open(path.c_str(), tty_flag::exclusive | tty_flag::drop_lines_on_close, err);
    if (fd < 0) return status_of(err.kind);
    // Raw mode; line errors marked in the input; the character format and
    // the speed stay as the device had them.
    int code = speed_code_of(tty_get_speed(fd));
    if (code < 0) code = 7;   // a speed outside the table (a pty's 38400): 9600
    if (!tty_make_raw(fd, tty_raw::keep_format | tty_raw::mark_errors) ||
        !tty_set_hupcl(fd, true) || !tty_set_cts_flow(fd, true) ||
        !tty_set_speed(fd, serial_speeds[code])) {
        const int e = errno;
        tty_close(fd);
        return e == EIO ? com_status::no_port : com_status::invalid;
    }
    set_modem_lines(fd, true);
    l = line{};
    l.fd = fd;
    l.speed_code = code;
    tty_counts ic;
    l.icount_ok = tty_get_counts(fd, ic);
    if (l.icount_ok) {
        l.icount[0] = ic.frame;
        l.icount[1] = ic.overrun;
        l.icount[2] = ic.parity;
        l.icount[3] = ic.brk;
        l.icount[4] = ic.buf_overrun;
    }
    return com_status::ok;
}

void termios_serial::line_close(int port, bool tx_was_empty)
{
    line& l = lines[port];
    if (l.fd < 0) return;
    // Let what the device still holds leave the line, within a bound.
    if (tx_was_empty && !l.dropped) tty_drain(l.fd, 2000);
    tty_flush(l.fd, false, true);
    tty_close(l.fd);   // drops DTR and RTS, ends exclusive use, releases the lock
    l = line{};
}

uint8_t termios_serial::line_set_format(int port, int option, int value)
{
    line& l = lines[port];
    tty_format f;
    if (!tty_get_format(l.fd, f)) return com_status::invalid;
    bool set = false;
    switch (option) {
    case 1: set = tty_set_speed(l.fd, serial_speeds[value]); break;
    case 2: f.parity = static_cast<tty_parity>(value); break;   // none, odd, even
    case 3: f.data_bits = 5 + value; break;
    case 4: f.stop_bits = value ? 2 : 1; break;
    }
    if (option != 1) set = tty_set_format(l.fd, f);
    if (!set) return com_status::invalid;
    // Read back what the device took: a pty, for one, carries 8 data bits
    // without parity whatever it is told.
    if (line_get_format(port, option) != value) return com_status::invalid;
    if (option == 1) l.speed_code = value;
    return com_status::ok;
}

int termios_serial::line_get_format(int port, int option)
{
    line& l = lines[port];
    if (option == 1) {
        const int code = speed_code_of(tty_get_speed(l.fd));
        return code >= 0 ? code : l.speed_code;
    }
    tty_format f;
    if (!tty_get_format(l.fd, f)) return option == 3 ? 3 : 0;
    switch (option) {
    case 2: return static_cast<int>(f.parity);
    case 3: return f.data_bits - 5;
    default: return f.stop_bits == 2 ? 1 : 0;
    }
}

uint16_t termios_serial::counter_errors(int port)
{
    line& l = lines[port];
    if (!l.icount_ok) return 0;
    tty_counts ic;
    if (!tty_get_counts(l.fd, ic)) {
        l.icount_ok = false;
        return 0;
    }
    const int now[5] = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    static const uint16_t bits[5] = {line_err::framing, line_err::overrun, line_err::parity,
                                     line_err::brk, line_err::overflow};
    uint16_t out = 0;
    for (int i = 0; i < 5; ++i) {
        if (now[i] != l.icount[i]) out |= bits[i];
        l.icount[i] = now[i];
    }
    return out;
}

bool termios_serial::pump(int port)
{
    line& l = lines[port];
    if (l.fd < 0 || l.dropped) return false;
    bool moved = false;
    // Receive: each byte from the device makes at most one character, so
    // reading no more than the free room never loses one.
    uint8_t buf[512];
    for (;;) {
        const uint16_t room = rx_space(port);
        if (room == 0) break;
        const long n = tty_read(l.fd, buf, std::min<size_t>(room, sizeof buf));
        if (n == 0) break;
        if (n < 0) {
            l.dropped = true;   // a hang-up or EIO: the far end or the adapter is gone
            return true;
        }
        moved = true;
        const uint16_t counted = counter_errors(port);
        add_errors(port, counted & (line_err::overrun | line_err::overflow));
        const uint16_t marked = counted & (line_err::parity | line_err::framing | line_err::brk);
        tty_format f;
        const bool parity_on = tty_get_format(l.fd, f) && f.parity != tty_parity::none;
        for (long i = 0; i < n; ++i) {
            uint8_t ch;
            switch (l.decoder.feed(buf[i], ch)) {
            case parmrk_decoder::none: break;
            case parmrk_decoder::plain: rx_put(port, ch, 0); break;
            case parmrk_decoder::error_char: {
                // The device's counters tell parity from framing; without
                // them, a marked character with parity on is a parity error.
                uint16_t e = marked & (line_err::parity | line_err::framing);
                if (!e) e = parity_on ? line_err::parity : line_err::framing;
                rx_put(port, ch, e);
                break;
            }
            case parmrk_decoder::break_char:
                // A NUL with a framing error reads the same as a break.
                rx_put(port, 0, (marked & line_err::framing) && !(marked & line_err::brk)
                                    ? line_err::framing
                                    : line_err::brk);
                break;
            }
        }
    }
    // Transmit: flow-control characters first, then the queue.
    while (!l.urgent.empty()) {
        const long n = tty_write(l.fd, l.urgent.data(), l.urgent.size());
        if (n == 0) break;
        if (n < 0) {
            l.dropped = true;
            return true;
        }
        l.urgent.erase(l.urgent.begin(), l.urgent.begin() + n);
        moved = true;
    }
    if (!l.urgent.empty()) return moved;
    for (;;) {
        const uint8_t* run = nullptr;
        const uint16_t len = tx_peek(port, &run);
        if (len == 0) break;
        const long n = tty_write(l.fd, run, len);
        if (n == 0) break;
        if (n < 0) {
            l.dropped = true;
            return true;
        }
        tx_consume(port, static_cast<uint16_t>(n));
        moved = true;
    }
    return moved;
}

void termios_serial::line_pump(int port) { pump(port); }

void termios_serial::line_flush(int port, bool rx, bool tx)
{
    line& l = lines[port];
    if (l.fd < 0) return;
    tty_flush(l.fd, rx, tx);
    if (rx) l.decoder = parmrk_decoder{};
}

void termios_serial::line_send_now(int port, uint8_t ch)
{
    lines[port].urgent.push_back(ch);
    pump(port);
}

void termios_serial::line_cts_flow(int port, bool on)
{
    if (lines[port].fd >= 0) tty_set_cts_flow(lines[port].fd, on);
}

void termios_serial::line_paused(int port, bool paused)
{
    // Stop what the device already holds, too.
    if (lines[port].fd >= 0) tty_pause_output(lines[port].fd, paused);
}

void termios_serial::line_break(int port, int ms)
{
    if (lines[port].fd >= 0) tty_send_break(lines[port].fd, ms);
}

void termios_serial::line_modem(int port, bool dtr_rts)
{
    if (lines[port].fd >= 0) set_modem_lines(lines[port].fd, dtr_rts);
}

void termios_serial::add_fds(std::vector<pollfd>& fds)
{
    for (int p = 1; p <= serial_port_count; ++p) {
        const line& l = lines[p];
        if (!ports[p].open || l.fd < 0 || l.dropped) continue;
        short ev = 0;
        if (rx_space(p) > 0) ev |= POLLIN;
        const uint8_t* run;
        if (!l.urgent.empty() || tx_peek(p, &run) > 0) ev |= POLLOUT;
        // Nothing wanted: leave the descriptor out, so that a hang-up
        // cannot wake every poll.
        if (ev) fds.push_back({l.fd, ev, 0});
    }
}

void termios_serial::on_fds(const std::vector<pollfd>& fds)
{
    for (const pollfd& f : fds) {
        if (!f.revents) continue;
        for (int p = 1; p <= serial_port_count; ++p) {
            line& l = lines[p];
            if (l.fd != f.fd || l.dropped) continue;
            const bool moved = pump(p);
            // A hang-up or an error that moves nothing would wake every poll.
            if (!moved && (f.revents & (POLLHUP | POLLERR | POLLNVAL))) l.dropped = true;
        }
    }
}
