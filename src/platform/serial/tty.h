// A tty device seen as a serial line: plain functions over its descriptor
// for opening and locking it, its settings, its data, its modem lines and
// letting it go. The drivers above (the serial driver, the bureau host's
// line, the pty pair) use these instead of termios and ioctl of their own.
//
// tty_open keeps every descriptor it gives out in a fixed table with the
// settings the device had and what closing it must undo, so that
// tty_release_all_for_exit can let every device go from a signal handler.
// The other functions work on any tty descriptor, opened here or not.
#pragma once
#include <cstddef>
#include <cstdint>

// Why tty_open refused.
enum class tty_error : uint8_t {
    none,
    no_device,    // nothing there, or it cannot be opened (ENOENT, ENODEV, ENXIO, EIO ...)
    no_access,    // it is there, but this user may not open it
    not_serial,   // not a tty: a file, a folder, /dev/null, a FIFO
    locked,       // another program, or another descriptor of this one, holds it
};

struct tty_open_error {
    tty_error kind = tty_error::none;
    int sys_errno = 0;   // errno of the open that failed; 0: the device opened but was refused
};

// What tty_open takes on for a descriptor; tty_close and
// tty_release_all_for_exit undo it. The lock (flock) is always taken.
namespace tty_flag {
constexpr unsigned none = 0;
constexpr unsigned exclusive = 1;             // TIOCEXCL: other opens refused (but root's)
constexpr unsigned restore_on_close = 2;      // put back the settings the device had at open
constexpr unsigned drop_lines_on_close = 4;   // drop DTR and RTS
constexpr unsigned all = exclusive | restore_on_close | drop_lines_on_close;
}  // namespace tty_flag

// How many descriptors tty_open keeps at once; one more is refused (no_device, EMFILE).
constexpr int tty_max_open = 8;

// Opens path read-write, non-blocking and close-on-exec, without making it
// the controlling terminal; refuses what is not a tty and what another
// descriptor holds the lock of. -1 with the reason in err.
int tty_open(const char* path, unsigned flags, tty_open_error& err);
// Undoes what tty_open took on (the settings, the lines, exclusive use, the
// lock, in that order) and closes. Drains nothing: drain first what must
// leave. A descriptor tty_open did not give is only closed.
void tty_close(int fd);
// For a fatal-signal handler: on every descriptor tty_open gave and
// tty_close has not closed yet, does what tty_close would, except closing
// (the exit does that). Async-signal-safe: no allocation, no locks, only
// tcsetattr, ioctl and flock; errno is kept.
void tty_release_all_for_exit();

// Raw mode: bytes pass untouched both ways, no echo, no line editing, no
// signals, no flow control (no XON/XOFF, no RTS/CTS), modem status ignored
// (CLOCAL), receiver on; a read returns as soon as a byte is there (VMIN 1:
// with O_NONBLOCK, read() of nothing waiting fails with EAGAIN and gives 0
// only at a hang-up).
// 8 data bits, no parity and 1 stop bit unless keep_format. The speed and
// HUPCL stay as they are.
namespace tty_raw {
constexpr unsigned plain = 0;
constexpr unsigned keep_format = 1;   // data bits, parity (odd, even or none) and stop bits stay
// Characters with a parity or framing error come as 0xFF 0x00 c, a break as
// 0xFF 0x00 0x00 and the character 0xFF as 0xFF 0xFF; none is dropped.
constexpr unsigned mark_errors = 2;
}  // namespace tty_raw
bool tty_make_raw(int fd, unsigned how = tty_raw::plain);

// Speeds in bits per second, from 50 to 115200 (the termios table). The
// setters answer whether the device accepted the call; what it really took
// reads back with the getters (a pty keeps 8 data bits and no parity
// whatever it is told).
bool tty_set_speed(int fd, unsigned bps);   // false for a speed outside the table
unsigned tty_get_speed(int fd);             // output speed; 0 when unknown or outside the table

enum class tty_parity : uint8_t { none, odd, even };
struct tty_format {
    int data_bits = 8;   // 5 to 8
    tty_parity parity = tty_parity::none;
    int stop_bits = 1;   // 1 or 2
};
bool tty_set_format(int fd, const tty_format& f);
bool tty_get_format(int fd, tty_format& f);

bool tty_set_cts_flow(int fd, bool on);   // hold output while CTS is down
bool tty_set_hupcl(int fd, bool on);      // drop DTR at the device's last close

// Data, never waiting: the count moved; 0 when nothing is waiting (read) or
// the device takes nothing now (write); -1 when the line is gone (a hang-up,
// the device went away, or an error).
long tty_read(int fd, void* buf, size_t n);
long tty_write(int fd, const void* buf, size_t n);

// Modem lines. A pty has none: both calls answer false there.
struct tty_lines {
    bool dtr = false, rts = false;                        // ours
    bool dcd = false, dsr = false, cts = false, ri = false;   // the far end's
};
bool tty_get_lines(int fd, tty_lines& out);
bool tty_set_lines(int fd, bool dtr, bool rts);

// A break of ms milliseconds; returns when it is over.
bool tty_send_break(int fd, int ms);
// Waits until the device has sent what it holds, at most max_ms; true when
// it has.
bool tty_drain(int fd, int max_ms);
// Characters the device still holds to send; -1 when it cannot tell.
int tty_output_queued(int fd);
// Drops what the device holds: received and not yet read (rx), written and
// not yet sent (tx).
bool tty_flush(int fd, bool rx, bool tx);
// Holds what the device has to send, or lets it go on.
bool tty_pause_output(int fd, bool paused);

// The device's line error counters since it was opened (a UART keeps them,
// a pty or most USB adapters do not: false).
struct tty_counts {
    int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
};
bool tty_get_counts(int fd, tty_counts& out);
