/*
 * Moves bytes between a descriptor and a far end at the pace of a serial line, and holds the loops
 * that sleep until something is due or a stop signal comes. Bytes read become timed arrivals;
 * run() plays arrivals, far-end events and output in time order, and service() wraps it with
 * checks of the line and ends by arming the timer. add_fds() and on_fds() tie a port to a poll
 * loop such as host_serve(). The signal handler reaches the waiting loops through one global pipe,
 * so only one of them can run at a time.
 */
#include "platform/host_line/host_port.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/serial/tty.h"

namespace {

constexpr uint64_t look_us = 100000;      // how often a closed pty is looked at without inotify
constexpr uint64_t chunk_us = 20000;      // characters taken from the line at a time

unsigned speed_of(unsigned bps)
{
    switch (bps) {
    case 300: case 600: case 1200: case 4800: case 9600: case 19200: return bps;
    default: return 2400;
    }
}

}  // namespace

host_port::host_port(int f, kind_t k, serial_far_end& fe, clock_source& c,
                     std::function<unsigned()> bps, bool dsr)
    : fd(f), kind(k), far(fe), clock(c), line_bps(std::move(bps)), watch_dsr(dsr)
{
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (kind == pty_master) {
        char name[128];
        opened = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (opened >= 0 && (ptsname_r(fd, name, sizeof name) != 0 || inotify_add_watch(opened, name, IN_OPEN) < 0)) {
            close(opened);
            opened = -1;
        }
    }
    const uint64_t now = clock.now_us();
    in_free_at = out_free_at = now;
    // A tty without DSR watching counts as up at once; otherwise the first look_at_line(), inside
    // service(), decides.
    if (kind == tty && !watch_dsr) {
        near_up = true;
        tell_speed(now);
        far.dtr(true, now);
    }
    service();
}

host_port::~host_port()
{
    if (timer >= 0) close(timer);
    if (opened >= 0) close(opened);
}

uint64_t host_port::char_us() const
{
    const unsigned bps = line_bps ? line_bps() : 2400;
    if (bps == 0) return 0;   // not paced
    // Ten bit times in microseconds, rounded to nearest: 2400 gives (10000000 + 1200) / 2400 =
    // 4167.
    return (10000000u + bps / 2) / bps;
}

void host_port::tell_speed(uint64_t now)
{
    const unsigned bps = tty_get_speed(fd);
    if (bps && bps != told_bps) {
        told_bps = bps;
        far.speed(bps, now);
    }
}

bool host_port::write_byte(uint8_t b)
{
    for (;;) {
        const ssize_t n = write(fd, &b, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Plays what is due up to now one step at a time, and asks for all three moments anew after each,
// since one step can bring about the next. On a tie arrivals go first, then events, then output.
void host_port::run(uint64_t now)
{
    // Arrivals, the far end's own moments and its output, in time order.
    for (int guard = 0; guard < 1000000; ++guard) {
        const uint64_t t_in = in.empty() ? never_us : in.front().at;
        const uint64_t t_ev = stuck ? never_us : far.next_event_us();
        uint64_t t_out = never_us;
        if (near_up && !held) {
            const uint64_t r = far.next_output_us();
            if (r != never_us) t_out = std::max(r, out_free_at);
        }
        const uint64_t t = std::min({t_in, t_ev, t_out});
        if (t == never_us || t > now) return;
        if (t == t_in) {
            const uint8_t b = in.front().byte;
            in.pop_front();
            ++bytes_in;
            far.receive(b, t);
        } else if (t == t_ev) {
            far.advance(t);
            // An event time that has not passed t would be picked again and again; stuck leaves it
            // out until the next service().
            if (far.next_event_us() <= t) stuck = true;   // broke the contract: wait for time to move
        } else {
            const uint8_t b = far.take_output(t).byte;
            // Counted from the due moment t, not from now, so a late wake-up catches up instead of
            // slowing the line.
            out_free_at = t + char_us();
            ++bytes_out;
            if (!write_byte(b)) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // While held is set no further output is taken, which keeps the order;
                    // service() tries this byte again.
                    held = true;
                    held_byte = b;
                } else if (kind == tty) {
                    is_gone = true;
                    far.dtr(false, t);
                    return;
                }
                // A pty whose slave just closed: the character is lost with the call.
            }
        }
    }
}

void host_port::near_down(uint64_t now)
{
    // What was already due is delivered before the rest is dropped, while near_up still lets
    // output through.
    run(now);
    // What was still on its way is lost with the line.
    in.clear();
    held = false;
    if (kind == tty) {
        is_gone = true;
    } else {
        // With the watch the next open wakes the port; without it, a look now and then.
        next_check = opened >= 0 ? never_us : now + look_us;
    }
    if (near_up) {
        near_up = false;
        far.dtr(false, now);
    }
}

void host_port::look_at_line(uint64_t now)
{
    if (is_gone) return;
    if (kind == pty_master) {
        if (near_up || now < next_check) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            near_up = readable = true;
            in_free_at = out_free_at = now;
            tell_speed(now);
            far.dtr(true, now);
        } else {
            next_check = opened >= 0 ? never_us : now + look_us;
        }
        return;
    }
    if (!watch_dsr || now < next_check) return;
    next_check = now + look_us;
    tty_lines lines;
    const bool dsr = !tty_get_lines(fd, lines) || lines.dsr;
    if (dsr && !near_up) {
        near_up = readable = true;
        in_free_at = out_free_at = now;
        far.dtr(true, now);
    } else if (!dsr && near_up) {
        run(now);
        in.clear();
        near_up = false;
        far.dtr(false, now);
    }
}

void host_port::take_from_line(uint64_t now)
{
    // Reads again only when the last batch has been delivered, so later characters wait in the
    // device.
    if (is_gone || !near_up || !in.empty() || !readable) return;
    const uint64_t ct = char_us();
    // Paced, a few characters' time at once; not paced, whatever is there
    // (a block at least, so that it passes in one go).
    uint8_t buf[1024];
    // At 2400, 20000 / 4167 gives 4 characters; at 300 a character lasts 33333 us, the quotient is
    // 0 and the clamp makes it 1.
    const size_t want = ct ? std::clamp<size_t>(chunk_us / ct, 1, 64) : sizeof buf;
    const ssize_t n = read(fd, buf, want);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        readable = errno == EINTR;
        return;
    }
    // Less than asked for: nothing more waits until poll() says so.
    if (n > 0 && static_cast<size_t>(n) < want) readable = false;
    if (n <= 0) {
        near_down(now);   // 0 or EIO: the caller closed the line (or the device went away)
        return;
    }
    tell_speed(now);
    // Continues where the last character ended, or from now after a pause: four read at 2400 then
    // arrive 4167, 8334, 12501 and 16668 us later.
    uint64_t at = std::max(in_free_at, now);
    for (ssize_t i = 0; i < n; ++i) {
        at += ct;
        in.push_back({buf[i], at});
    }
    in_free_at = at;
}

void host_port::set_timer(uint64_t now)
{
    if (timer < 0) return;
    uint64_t w = in.empty() ? never_us : in.front().at;
    const uint64_t e = far.next_event_us();
    // A stuck event is tried again in 1 ms; its own past time would fire the timer without end.
    w = std::min(w, e <= now && stuck ? now + 1000 : e);
    if (near_up && !held) {
        const uint64_t r = far.next_output_us();
        if (r != never_us) w = std::min(w, std::max(r, out_free_at));
    }
    if ((kind == pty_master && !near_up) || (kind == tty && watch_dsr)) w = std::min(w, next_check);
    wake_at = w;
    itimerspec its{};
    if (w != never_us) {
        // A zero it_value disarms a timerfd, which is what never_us needs, so a moment already
        // past becomes 1 us.
        const uint64_t rel = w > now ? w - now : 1;
        its.it_value.tv_sec = static_cast<time_t>(rel / 1000000);
        its.it_value.tv_nsec = static_cast<long>(rel % 1000000) * 1000;
        if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer, 0, &its, nullptr);
}

void host_port::service()
{
    if (is_gone) return;
    stuck = false;
    const uint64_t now = clock.now_us();
    // The held byte must go before run() writes newer ones. The second run() below is for what
    // take_from_line() has just queued, which is due at once when not paced.
    if (held && write_byte(held_byte)) held = false;
    run(now);
    look_at_line(now);
    take_from_line(now);
    run(now);
    set_timer(now);
}

void host_port::add_fds(std::vector<pollfd>& fds)
{
    if (timer >= 0) fds.push_back({timer, POLLIN, 0});
    if (kind == pty_master && !near_up && opened >= 0) fds.push_back({opened, POLLIN, 0});
    if (is_gone || (kind == pty_master && !near_up)) return;
    short ev = 0;
    // Input is asked for only with the queue empty; otherwise characters left in the device would
    // end every sleep at once.
    if (in.empty()) ev |= POLLIN;
    if (held) ev |= POLLOUT;
    fds.push_back({fd, ev, 0});   // a hang-up is reported even with no events asked
}

void host_port::on_fds(const std::vector<pollfd>& fds)
{
    for (const pollfd& p : fds) {
        if (p.fd == timer && (p.revents & POLLIN)) {
            uint64_t expirations;
            // A timerfd stays readable until it is read, so the count is fetched and thrown away.
            if (read(timer, &expirations, sizeof expirations) < 0) {}
        }
        if (p.fd == opened && opened >= 0 && (p.revents & POLLIN)) {
            char events[512];
            while (read(opened, events, sizeof events) > 0) {}
            next_check = 0;   // somebody opened the slave: look now
        }
        if (p.fd == fd && (p.revents & (POLLIN | POLLHUP | POLLERR))) readable = true;
        // A hang-up together with POLLIN still has characters to read, so those are left to
        // service() and the line is not taken down here.
        if (p.fd == fd && near_up && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))
            near_down(clock.now_us());
    }
    service();
}

int host_tty_open(const std::string& path, unsigned bps, std::string& error)
{
    tty_open_error err;
    const int fd = tty_open(path.c_str(), tty_flag::none, err);
    if (fd < 0) {
        error = path + ": " + (err.sys_errno ? std::strerror(err.sys_errno)
                               : err.kind == tty_error::not_serial ? "not a serial line"
                                                                   : "in use by another program");
        return -1;
    }
    if (!tty_make_raw(fd) || !tty_set_speed(fd, speed_of(bps))) {
        error = path + ": cannot set the line: " + std::strerror(errno);
        tty_close(fd);
        return -1;
    }
    return fd;
}

void host_tty_close(int fd) { tty_close(fd); }

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int sig)
{
    // The handler may land between a failed call and its errno check, so errno is put back.
    const int saved = errno;
    const uint8_t b = static_cast<uint8_t>(sig);
    if (write(signal_pipe[1], &b, 1) < 0) {}
    errno = saved;
}

}  // namespace

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];

void set_held(bool held)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals) sigaddset(&set, s);
    // Changes the mask of the calling thread; threads it starts later inherit it.
    pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The handlers of the stop signals for one wait; those that came while the
// signals were held are taken now.
struct signal_watch {
    struct sigaction old[stop_signal_count];
    signal_watch()
    {
        struct sigaction sa{};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < stop_signal_count; ++i) sigaction(stop_signals[i], &sa, &old[i]);
        // Handlers first, then release: a signal already pending would otherwise meet its former
        // action. The destructor goes the other way round for the same reason.
        set_held(false);
    }
    ~signal_watch()
    {
        set_held(true);
        for (int i = 0; i < stop_signal_count; ++i) sigaction(stop_signals[i], &old[i], nullptr);
    }
};

}  // namespace

void host_hold_signals() { set_held(true); }

int host_serve(waitable& parties, clock_source& clock, const std::function<bool()>& stop)
{
    // Made before signal_watch, whose constructor can run the handler at once for a pending
    // signal. A failure returns 0, like an end by stop().
    if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
    struct sigaction old_pipe;
    const signal_watch watch;
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);

    int result = 0;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        parties.add_fds(fds);
        // Pushed last, so that fds.back() finds it however many the parties have added.
        fds.push_back({signal_pipe[0], POLLIN, 0});
        const uint64_t due = parties.next_event_us();
        const uint64_t now = clock.now_us();
        // -1 sleeps without limit. A due time is rounded up: 1500 us ahead gives 2 ms, as 1 ms
        // would wake before anything is due.
        int timeout_ms = -1;
        if (due != never_us)
            timeout_ms = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 1 << 30));
        const int rc = poll(fds.data(), fds.size(), timeout_ms);
        if (rc < 0 && errno != EINTR) break;
        if (fds.back().revents & POLLIN) {
            uint8_t b = 0;
            if (read(signal_pipe[0], &b, 1) == 1) {
                result = b;
                break;
            }
        }
        parties.on_fds(fds);
        parties.advance(clock.now_us());
        if (stop && stop()) break;
    }
    sigaction(SIGPIPE, &old_pipe, nullptr);
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
    return result;
}

int host_wait_signal()
{
    if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
    const signal_watch watch;
    int result = 0;
    for (;;) {
        pollfd p{signal_pipe[0], POLLIN, 0};
        // An interrupted poll falls through to the read, which does not block and finds the
        // handler's byte if there is one.
        if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
        uint8_t b = 0;
        if (read(signal_pipe[0], &b, 1) == 1) {
            result = b;
            break;
        }
    }
    close(signal_pipe[0]);
    close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
    return result;
}
