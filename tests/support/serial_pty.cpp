/*
 * Gives tests a raw pseudo-terminal, a relay that can pace characters between two descriptors, and
 * helpers to start and reap a receiving child process. The relay queues each character with the
 * moment it may leave and sleeps in ppoll until the next one is due, a descriptor is ready or the
 * stop pipe is written. All waiting is measured on the monotonic clock, so a change of the wall
 * clock does not disturb it.
 */
#include "support/serial_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>

extern char** environ;

namespace {

uint64_t mono_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t mono_us() { return mono_ns() / 1000u; }

// The flags are read first so that the descriptor's other status flags survive.
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

test_pty::test_pty()
{
    master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) return;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        master = -1;
        return;
    }
    slave = name;
    hold = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (hold < 0) return;
    termios t;
    tcgetattr(hold, &t);
    // Without raw mode the terminal layer would echo, translate and hold back bytes, which breaks
    // binary transfers.
    cfmakeraw(&t);
    tcsetattr(hold, TCSANOW, &t);
}

test_pty::~test_pty()
{
    if (hold >= 0) close(hold);
    close_master();
}

void test_pty::close_master()
{
    if (master >= 0) close(master);
    master = -1;
}

void test_pty::drain(std::string& out) const
{
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        // Nothing to read now (the master is non-blocking), end of file and errors all end the
        // drain alike.
        if (n <= 0) return;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool test_pty::read_until(std::string& out, size_t n, int timeout_ms) const
{
    const uint64_t end = mono_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
    while (out.size() < n) {
        drain(out);
        if (out.size() >= n) break;
        const uint64_t now = mono_us();
        if (now >= end) return false;
        pollfd p{master, POLLIN, 0};
        // Rounded up, so that with 400 us left poll waits 1 ms instead of spinning with a time-out
        // of 0.
        poll(&p, 1, static_cast<int>((end - now) / 1000 + 1));
    }
    return true;
}

void run_relay(int a, int b, double bytes_per_sec, int stop_fd)
{
    // Times in nanoseconds; the moments characters are due keep the exact
    // character time (4166.67 us at 240 a second), and the sleeps until
    // them are not rounded to milliseconds.
    struct direction {
        // One way of the traffic. `open` turns false when the source ends, but what is queued is
        // still delivered; last_due is the moment given to the newest character, from which the
        // next one is counted.
        int from, to;
        bool open = true;
        std::deque<std::pair<char, double>> q;   // character, when it may leave
        double last_due = 0;
    };
    set_nonblock(a);
    set_nonblock(b);
    direction dirs[2] = {{a, b}, {b, a}};
    const double char_ns = bytes_per_sec > 0 ? 1e9 / bytes_per_sec : 0;
    char buf[4096];
    for (;;) {
        double now = static_cast<double>(mono_ns());
        double next_due = -1;
        bool blocked[2] = {false, false};
        for (int d = 0; d < 2; ++d) {
            direction& x = dirs[d];
            while (!x.q.empty() && x.q.front().second <= now) {
                // Write the run of characters that are due.
                size_t run = 0;
                while (run < x.q.size() && run < sizeof buf && x.q[run].second <= now) {
                    buf[run] = x.q[run].first;
                    ++run;
                }
                const ssize_t n = write(x.to, buf, run);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) {
                    // A full target is waited for with POLLOUT. Its overdue characters are kept
                    // out of next_due, since they would make the time-out 0 and the loop spin.
                    blocked[d] = true;
                    break;
                }
                if (n <= 0) {   // the other side is gone: what it would get is lost
                    x.q.clear();
                    break;
                }
                x.q.erase(x.q.begin(), x.q.begin() + n);
            }
            if (!x.q.empty() && !blocked[d] && (next_due < 0 || x.q.front().second < next_due))
                next_due = x.q.front().second;
        }
        if (!dirs[0].open && !dirs[1].open && dirs[0].q.empty() && dirs[1].q.empty()) return;
        // Room for the stop descriptor, two sources and two blocked targets.
        pollfd fds[5];
        int n = 0;
        // Where each source landed in fds; a source that is closed or whose queue is full has no
        // entry and keeps -1.
        int idx[2] = {-1, -1};
        fds[n++] = {stop_fd, POLLIN, 0};
        // A queue of 65536 characters stops further reading, so a fast sender is held back by its
        // own descriptor instead of filling memory. One read may still overshoot this by up to
        // 4095.
        for (int d = 0; d < 2; ++d)
            if (dirs[d].open && dirs[d].q.size() < 65536) {
                idx[d] = n;
                fds[n++] = {dirs[d].from, POLLIN, 0};
            }
        for (int d = 0; d < 2; ++d)
            if (blocked[d]) fds[n++] = {dirs[d].to, POLLOUT, 0};
        timespec wait{};
        // With nothing due the null time-out waits until a descriptor is ready.
        timespec* timeout = nullptr;
        if (next_due >= 0) {
            const double left = next_due > now ? next_due - now : 0;
            // Rounding up keeps the wake-up from falling a fraction of a nanosecond before the due
            // moment.
            const uint64_t ns = static_cast<uint64_t>(std::ceil(left));
            wait.tv_sec = static_cast<time_t>(ns / 1000000000u);
            wait.tv_nsec = static_cast<long>(ns % 1000000000u);
            timeout = &wait;
        }
        if (ppoll(fds, n, timeout, nullptr) < 0 && errno != EINTR) return;
        // A stop ends the relay at once; characters still queued are dropped.
        if (fds[0].revents) return;
        now = static_cast<double>(mono_ns());
        for (int d = 0; d < 2; ++d) {
            if (idx[d] < 0 || !fds[idx[d]].revents) continue;
            direction& x = dirs[d];
            const ssize_t got = read(x.from, buf, sizeof buf);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                x.open = false;
                continue;
            }
            for (ssize_t i = 0; i < got; ++i) {
                // At 240 a second, three characters read together at moment 0 are due at about
                // 4.17, 8.33 and 12.5 ms. After a pause `now` is the larger value, so idle time is
                // not saved up for a later burst.
                const double due = std::max(x.last_due, now) + char_ns;
                x.last_due = due;
                x.q.push_back({buf[i], due});
            }
        }
    }
}

relay_thread::relay_thread(int a, int b, double bytes_per_sec)
{
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) return;
    // The thread works on copies of the arguments but reads stop_pipe through `this`, so the
    // object must outlive it; the destructor joins before it closes the pipe.
    t = std::thread([=, this] { run_relay(a, b, bytes_per_sec, stop_pipe[0]); });
}

relay_thread::~relay_thread()
{
    stop();
    if (stop_pipe[0] >= 0) close(stop_pipe[0]);
    if (stop_pipe[1] >= 0) close(stop_pipe[1]);
}

void relay_thread::stop()
{
    // Covers a second stop() as well as a pipe that could not be made, where no thread was
    // started.
    if (!t.joinable()) return;
    const char c = 0;
    (void)!write(stop_pipe[1], &c, 1);
    t.join();
}

bool have_rx() { return access("/usr/bin/rx", X_OK) == 0; }

pid_t spawn_rx(int fd, const std::string& dir, const std::string& name)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The folder changes in the child only; the test's own current folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    // The duplicates on 0 and 1 do not carry close-on-exec, so they stay open in rx while the
    // pty's own descriptors close.
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string p = name;
    char* argv[] = {const_cast<char*>("rx"), const_cast<char*>("-q"), const_cast<char*>("-b"),
                    const_cast<char*>(p.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/usr/bin/rx", &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool wait_child(pid_t pid, int timeout_ms, int& status)
{
    const uint64_t end = mono_us() + static_cast<uint64_t>(timeout_ms) * 1000u;
    for (;;) {
        int st = 0;
        // WNOHANG returns 0 while the child runs, which leads on to the time-out check and a 10 ms
        // sleep.
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return true;
        }
        if (mono_us() >= end) {
            kill(pid, SIGKILL);
            // The killed child is still waited for, or it would remain as a zombie.
            waitpid(pid, &st, 0);
            status = -1;
            return false;
        }
        timespec ts{0, 10000000};
        nanosleep(&ts, nullptr);
    }
}
