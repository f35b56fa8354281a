#include "platform/serial/serial_termios.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

const unsigned serial_speeds[9] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};

namespace {

const speed_t speed_consts[9] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600, B19200};

std::string devices[serial_port_count + 1];

void ensure_defaults()
{
    if (!devices[1].empty()) return;
    for (int p = 1; p <= serial_port_count; ++p) devices[p] = "/dev/ttyS" + std::to_string(p - 1);
}

int speed_code_of(speed_t s)
{
    for (int i = 0; i < 9; ++i)
        if (speed_consts[i] == s) return i;
    return -1;
}

void sleep_us(long us)
{
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

uint64_t mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void set_modem_lines(int fd, bool up)
{
    // A pty has no modem lines; failing here is not an error.
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, up ? TIOCMBIS : TIOCMBIC, &bits);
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
            set_modem_lines(lines[p].fd, false);
            close(lines[p].fd);
            lines[p].fd = -1;
        }
}

uint8_t termios_serial::line_open(int port)
{
    line& l = lines[port];
    const std::string& path = serial_device(port);
    if (path.empty()) return com_status::no_port;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EBUSY: return com_status::port_busy;
        case EISDIR: case ENOTDIR: case ELOOP: return com_status::invalid;
        case EACCES: case EPERM: return com_status::no_access;
        default: return com_status::no_port;   // ENOENT, ENODEV, ENXIO, EIO ...
        }
    }
    termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        close(fd);
        return com_status::invalid;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return com_status::port_busy;
    }
    // flock keeps out programs that lock too; TIOCEXCL makes the kernel refuse
    // every further open (but root's) while the port is ours.
    ioctl(fd, TIOCEXCL);
    // Raw mode; line errors marked in the input; the character format and
    // the speed stay as the device had them.
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL | IUTF8);
    t.c_iflag |= INPCK | PARMRK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL | HUPCL | CRTSCTS;
    t.c_cflag &= ~CMSPAR;
    t.c_cc[VMIN] = 1;    // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
    t.c_cc[VTIME] = 0;
    int code = speed_code_of(cfgetospeed(&t));
    if (code < 0) code = 7;   // a speed outside the table (a pty's 38400): 9600
    cfsetispeed(&t, speed_consts[code]);
    cfsetospeed(&t, speed_consts[code]);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        const int e = errno;
        close(fd);
        return e == EIO ? com_status::no_port : com_status::invalid;
    }
    set_modem_lines(fd, true);
    l = line{};
    l.fd = fd;
    l.speed_code = code;
    serial_icounter_struct ic{};
    l.icount_ok = ioctl(fd, TIOCGICOUNT, &ic) == 0;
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
    if (tx_was_empty && !l.dropped) {
        // Let what the device still holds leave the line, within a bound.
        const uint64_t give_up = mono_us() + 2000000;
        int queued = 0;
        while (ioctl(l.fd, TIOCOUTQ, &queued) == 0 && queued > 0 && mono_us() < give_up)
            sleep_us(10000);
    }
    tcflush(l.fd, TCOFLUSH);
    set_modem_lines(l.fd, false);
    ioctl(l.fd, TIOCNXCL);
    close(l.fd);   // releases the lock; HUPCL drops DTR on the last close
    l = line{};
}

uint8_t termios_serial::line_set_format(int port, int option, int value)
{
    line& l = lines[port];
    termios t;
    if (tcgetattr(l.fd, &t) != 0) return com_status::invalid;
    switch (option) {
    case 1:
        cfsetispeed(&t, speed_consts[value]);
        cfsetospeed(&t, speed_consts[value]);
        break;
    case 2:
        t.c_cflag &= ~(PARENB | PARODD);
        if (value == 1) t.c_cflag |= PARENB | PARODD;
        if (value == 2) t.c_cflag |= PARENB;
        break;
    case 3: {
        static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag = (t.c_cflag & ~CSIZE) | sizes[value];
        break;
    }
    case 4:
        if (value) t.c_cflag |= CSTOPB;
        else t.c_cflag &= ~CSTOPB;
        break;
    }
    if (tcsetattr(l.fd, TCSANOW, &t) != 0) return com_status::invalid;
    // Read back what the device took: a pty, for one, carries 8 data bits
    // without parity whatever it is told.
    if (line_get_format(port, option) != value) return com_status::invalid;
    if (option == 1) l.speed_code = value;
    return com_status::ok;
}

int termios_serial::line_get_format(int port, int option)
{
    line& l = lines[port];
    termios t;
    if (tcgetattr(l.fd, &t) != 0) return option == 1 ? l.speed_code : option == 3 ? 3 : 0;
    switch (option) {
    case 1: {
        const int code = speed_code_of(cfgetospeed(&t));
        return code >= 0 ? code : l.speed_code;
    }
    case 2: return !(t.c_cflag & PARENB) ? 0 : (t.c_cflag & PARODD) ? 1 : 2;
    case 3:
        switch (t.c_cflag & CSIZE) {
        case CS5: return 0;
        case CS6: return 1;
        case CS7: return 2;
        default: return 3;
        }
    default: return (t.c_cflag & CSTOPB) ? 1 : 0;
    }
}

uint16_t termios_serial::counter_errors(int port)
{
    line& l = lines[port];
    if (!l.icount_ok) return 0;
    serial_icounter_struct ic{};
    if (ioctl(l.fd, TIOCGICOUNT, &ic) != 0) {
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
        const ssize_t n = read(l.fd, buf, std::min<size_t>(room, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            l.dropped = true;   // 0 or EIO: the far end or the adapter is gone
            return true;
        }
        moved = true;
        const uint16_t counted = counter_errors(port);
        add_errors(port, counted & (line_err::overrun | line_err::overflow));
        const uint16_t marked = counted & (line_err::parity | line_err::framing | line_err::brk);
        termios t;
        const bool parity_on = tcgetattr(l.fd, &t) == 0 && (t.c_cflag & PARENB);
        for (ssize_t i = 0; i < n; ++i) {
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
        const ssize_t n = write(l.fd, l.urgent.data(), l.urgent.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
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
        const ssize_t n = write(l.fd, run, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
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
    tcflush(l.fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    if (rx) l.decoder = parmrk_decoder{};
}

void termios_serial::line_send_now(int port, uint8_t ch)
{
    lines[port].urgent.push_back(ch);
    pump(port);
}

void termios_serial::line_cts_flow(int port, bool on)
{
    termios t;
    const int fd = lines[port].fd;
    if (fd < 0 || tcgetattr(fd, &t) != 0) return;
    if (on) t.c_cflag |= CRTSCTS;
    else t.c_cflag &= ~CRTSCTS;
    tcsetattr(fd, TCSANOW, &t);
}

void termios_serial::line_paused(int port, bool paused)
{
    // Stop what the device already holds, too.
    if (lines[port].fd >= 0) tcflow(lines[port].fd, paused ? TCOOFF : TCOON);
}

void termios_serial::line_break(int port, int ms)
{
    const int fd = lines[port].fd;
    if (fd < 0 || ioctl(fd, TIOCSBRK) != 0) return;
    sleep_us(ms * 1000L);
    ioctl(fd, TIOCCBRK);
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
