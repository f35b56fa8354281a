/*
 * Passes four stop signals to one handler, which either ends the program on the spot or records
 * the signal in `pending` and writes a byte to a pipe that a poll() can watch. The main program
 * and the handler share just the two flags and that pipe. Call host_stop_arm() before marking the
 * program busy, and disarm before arming again, because arming saves whatever handlers it finds.
 */
#include "platform/host_line/host_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stop_count = sizeof stop_signals / sizeof stop_signals[0];
struct sigaction saved[stop_count];
bool installed[stop_count];
int wake[2] = {-1, -1};
volatile sig_atomic_t busy = 0;
volatile sig_atomic_t pending = 0;

[[noreturn]] void die_now(int sig)
{
    // The handler runs with its own signal blocked, so the default action is restored and the
    // signal unblocked before raise() can take effect. Should raise() return, SIGINT (2) gives
    // exit status 130.
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Async-signal-safe: flags, write, and the default action.
void on_stop(int sig)
{
    // `pending` stays set, so a second signal ends the program even while it is busy.
    if (!busy || pending) die_now(sig);
    // write() may change errno under the code that was interrupted.
    const int saved_errno = errno;
    pending = sig;
    const char b = 1;
    if (write(wake[1], &b, 1) < 0) {}
    errno = saved_errno;
}

}  // namespace

void host_stop_arm()
{
    // The pipe is made once and kept for later arming; without it no handler is installed.
    if (wake[0] < 0 && pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
    for (int i = 0; i < stop_count; ++i) {
        installed[i] = false;
        if (sigaction(stop_signals[i], nullptr, &saved[i]) != 0) continue;
        // A signal ignored by whoever started us stays ignored (nohup, &).
        if (saved[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa{};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (sigaction(stop_signals[i], &sa, nullptr) == 0) installed[i] = true;
    }
}

void host_stop_disarm()
{
    for (int i = 0; i < stop_count; ++i)
        if (installed[i]) {
            sigaction(stop_signals[i], &saved[i], nullptr);
            installed[i] = false;
        }
    busy = 0;
}

void host_stop_busy(bool b) { busy = b ? 1 : 0; }

int host_stop_pending() { return pending; }

int host_stop_fd() { return wake[0]; }

void host_stop_die(int sig) { die_now(sig); }

std::string host_stop_signal_name(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}
