/*
 * Drives tty devices through plain file descriptors: exclusive opening, raw mode, speed and
 * character format, non-blocking transfer, modem lines and error counters. tty_open records each
 * descriptor in a fixed table with its flags and the settings it found; tty_close looks the entry
 * up to undo what the flags ask for, and tty_release_all_for_exit does that for the whole table
 * from a signal handler. The remaining calls work on the descriptor alone. Changes to settings
 * read the current termios, edit it and write it back, so each call keeps what earlier ones set.
 */
#include "platform/serial/tty.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// One descriptor tty_open gave out. fd is -1 while the slot is free and -2
// while it is being filled: a signal handler reads a slot only once its
// descriptor is there, and then every other field is too.
struct open_tty {
    std::atomic<int> fd{-1};
    unsigned flags = 0;
    termios saved{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the table is read from signal handlers");

// Differs from -1, so no other tty_open can claim the slot, and is negative, so the exit pass
// skips it.
constexpr int filling = -2;
open_tty table[tty_max_open];

const struct {
    speed_t code;
    unsigned bps;
} speeds[] = {{B50, 50},     {B75, 75},     {B110, 110},   {B134, 134},   {B150, 150},
              {B200, 200},   {B300, 300},   {B600, 600},   {B1200, 1200}, {B1800, 1800},
              {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
              {B57600, 57600}, {B115200, 115200}};

void sleep_us(long us)
{
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // nanosleep leaves the unslept rest in ts, so a signal neither shortens nor restarts the
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

uint64_t mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Changes the settings through f (termios in, termios to set out).
template <typename F>
bool change(int fd, F f)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    f(t);
    // TCSANOW does not wait for queued output. tcsetattr succeeds if any of the changes took, so a
    // caller that must be sure reads the setting back.
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// What tty_close undoes, short of closing. Only calls that a signal handler
// may make.
void release(const open_tty& e, int fd)
{
    if (e.flags & tty_flag::restore_on_close) tcsetattr(fd, TCSANOW, &e.saved);
    if (e.flags & tty_flag::drop_lines_on_close) {
        // A pty has no modem lines; failing here is not an error.
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIC, &bits);
    }
    if (e.flags & tty_flag::exclusive) ioctl(fd, TIOCNXCL);
    // The lock belongs to the open file description: a forked child holding a copy of the
    // descriptor would keep it locked after our close.
    flock(fd, LOCK_UN);
}

open_tty* entry_of(int fd)
{
    // Without this, -1 or -2 would match a free or half-filled slot.
    if (fd < 0) return nullptr;
    for (open_tty& e : table)
        if (e.fd.load() == fd) return &e;
    return nullptr;
}

}  // namespace

int tty_open(const char* path, unsigned flags, tty_open_error& err)
{
    err = tty_open_error{};
    // O_NONBLOCK keeps open from waiting for carrier and stays set, so reads and writes never wait
    // either. O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err.sys_errno = errno;
        switch (errno) {
        case EBUSY: err.kind = tty_error::locked; break;   // another holds it exclusively
        case EISDIR: case ENOTDIR: case ELOOP: err.kind = tty_error::not_serial; break;
        case EACCES: case EPERM: err.kind = tty_error::no_access; break;
        default: err.kind = tty_error::no_device; break;
        }
        return -1;
    }
    termios t;
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        close(fd);
        err.kind = tty_error::not_serial;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        err.kind = tty_error::locked;
        return -1;
    }
    open_tty* slot = nullptr;
    for (open_tty& e : table) {
        // Set anew for each slot, because a failed exchange overwrites it with the value found
        // there.
        int free_fd = -1;
        if (e.fd.compare_exchange_strong(free_fd, filling)) {
            slot = &e;
            break;
        }
    }
    // A full table shares its kind with a missing device; EMFILE tells them apart.
    if (!slot) {
        close(fd);
        err.kind = tty_error::no_device;
        err.sys_errno = EMFILE;
        return -1;
    }
    slot->flags = flags;
    slot->saved = t;
    // Stored last: from here a signal handler may use flags and saved.
    slot->fd.store(fd);
    // flock keeps out programs that lock too; TIOCEXCL makes the kernel refuse
    // every further open (but root's) while the device is ours.
    if (flags & tty_flag::exclusive) ioctl(fd, TIOCEXCL);
    return fd;
}

void tty_close(int fd)
{
    if (fd < 0) return;
    if (open_tty* e = entry_of(fd)) {
        release(*e, fd);
        // The slot is freed before close, since the kernel may give the same number to another
        // open as soon as it is closed.
        e->fd.store(-1);
    }
    close(fd);   // HUPCL drops DTR on the device's last close
}

void tty_release_all_for_exit()
{
    // The interrupted code may be about to read errno.
    const int saved_errno = errno;
    for (const open_tty& e : table) {
        const int fd = e.fd.load();
        if (fd >= 0) release(e, fd);
    }
    errno = saved_errno;
}

bool tty_make_raw(int fd, unsigned how)
{
    return change(fd, [how](termios& t) {
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                       IXANY | IMAXBEL | IUTF8);
        if (how & tty_raw::mark_errors) {
            // With IGNPAR set, characters with errors would be dropped instead of marked.
            t.c_iflag &= ~IGNPAR;
            t.c_iflag |= INPCK | PARMRK;
        }
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag |= CREAD | CLOCAL;
        // Hardware flow control ends up off, so tty_set_cts_flow has to come after this call.
        t.c_cflag &= ~(CRTSCTS | CMSPAR);
        if (!(how & tty_raw::keep_format))
            t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
        // With VMIN at 1, an idle line gives EAGAIN rather than 0, which lets tty_read take 0 for
        // a hang-up.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    });
}

bool tty_set_speed(int fd, unsigned bps)
{
    for (const auto& s : speeds)
        if (s.bps == bps)
            return change(fd, [&s](termios& t) {
                cfsetispeed(&t, s.code);
                cfsetospeed(&t, s.code);
            });
    return false;
}

unsigned tty_get_speed(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return 0;
    const speed_t code = cfgetospeed(&t);
    for (const auto& s : speeds)
        if (s.code == code) return s.bps;
    // 0 stands for both a failed query and a speed outside the table.
    return 0;
}

bool tty_set_format(int fd, const tty_format& f)
{
    static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    // Also keeps the index into sizes within 0 to 3.
    if (f.data_bits < 5 || f.data_bits > 8 || f.stop_bits < 1 || f.stop_bits > 2) return false;
    return change(fd, [&f](termios& t) {
        // CSIZE is a field of several bits, so the old size must go first: CS7 or'ed onto CS6
        // would read as CS8.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        t.c_cflag |= sizes[f.data_bits - 5];
        if (f.parity == tty_parity::odd) t.c_cflag |= PARENB | PARODD;
        if (f.parity == tty_parity::even) t.c_cflag |= PARENB;
        if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
    });
}

bool tty_get_format(int fd, tty_format& f)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    switch (t.c_cflag & CSIZE) {
    case CS5: f.data_bits = 5; break;
    case CS6: f.data_bits = 6; break;
    case CS7: f.data_bits = 7; break;
    default: f.data_bits = 8; break;
    }
    f.parity = !(t.c_cflag & PARENB) ? tty_parity::none
               : (t.c_cflag & PARODD) ? tty_parity::odd
                                      : tty_parity::even;
    f.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

bool tty_set_cts_flow(int fd, bool on)
{
    return change(fd, [on](termios& t) {
        if (on) t.c_cflag |= CRTSCTS;
        else t.c_cflag &= ~CRTSCTS;
    });
}

bool tty_set_hupcl(int fd, bool on)
{
    return change(fd, [on](termios& t) {
        if (on) t.c_cflag |= HUPCL;
        else t.c_cflag &= ~HUPCL;
    });
}

long tty_read(int fd, void* buf, size_t n)
{
    // A zero-length read returns 0, which the loop below would report as a hang-up.
    if (n == 0) return 0;
    for (;;) {
        const ssize_t got = read(fd, buf, n);
        if (got > 0) return got;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;   // 0 (a hang-up) or EIO: the far end or the adapter is gone
    }
}

long tty_write(int fd, const void* buf, size_t n)
{
    if (n == 0) return 0;
    for (;;) {
        const ssize_t put = write(fd, buf, n);
        // May be fewer than n; the caller keeps the rest and offers it again.
        if (put > 0) return put;
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

bool tty_get_lines(int fd, tty_lines& out)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) return false;
    out.dtr = bits & TIOCM_DTR;
    out.rts = bits & TIOCM_RTS;
    out.dcd = bits & TIOCM_CAR;
    out.dsr = bits & TIOCM_DSR;
    out.cts = bits & TIOCM_CTS;
    out.ri = bits & TIOCM_RNG;
    return true;
}

bool tty_set_lines(int fd, bool dtr, bool rts)
{
    const int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    // Only DTR and RTS are touched. With dtr on and rts off, up holds DTR and down holds RTS; with
    // both on, down is 0 and its call is skipped.
    const int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
    bool ok = true;
    if (up) ok = ioctl(fd, TIOCMBIS, &up) == 0;
    // ok is tested last so that the lines to drop are dropped even when raising the others failed.
    if (down) ok = ioctl(fd, TIOCMBIC, &down) == 0 && ok;
    return ok;
}

bool tty_send_break(int fd, int ms)
{
    if (ioctl(fd, TIOCSBRK) != 0) return false;
    // Blocks the caller for the whole break; 250 ms sleeps 250000 us.
    sleep_us(ms * 1000L);
    return ioctl(fd, TIOCCBRK) == 0;
}

int tty_output_queued(int fd)
{
    int queued = 0;
    return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

bool tty_drain(int fd, int max_ms)
{
    // Polls every 10 ms instead of calling tcdrain, which could wait forever while flow control
    // holds the output. A failed query gives -1, which ends the loop and returns false.
    const uint64_t give_up = mono_us() + static_cast<uint64_t>(max_ms) * 1000u;
    int queued;
    while ((queued = tty_output_queued(fd)) > 0 && mono_us() < give_up) sleep_us(10000);
    return queued == 0;
}

bool tty_flush(int fd, bool rx, bool tx)
{
    if (!rx && !tx) return true;
    return tcflush(fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

bool tty_pause_output(int fd, bool paused) { return tcflow(fd, paused ? TCOOFF : TCOON) == 0; }

bool tty_get_counts(int fd, tty_counts& out)
{
    serial_icounter_struct ic{};
    // Fails on devices without counters, such as a pty. The values are running totals, so callers
    // compare two readings.
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    out.frame = ic.frame;
    out.overrun = ic.overrun;
    out.parity = ic.parity;
    out.brk = ic.brk;
    out.buf_overrun = ic.buf_overrun;
    return true;
}
