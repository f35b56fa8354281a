// Signals only restore the terminal or wake the program through a
// self-pipe: an end signal (SIGINT, SIGTERM, SIGHUP) is noted for the wait
// in progress, which runs the program's end outside the handler; a fatal
// signal (SIGQUIT, or an end signal with no end to run or one already
// noted) puts the terminal back, lets go of what the exit hook names (the
// serial ports) and dies of it; a stop puts it back for the shell and takes
// it again on the way back; a resize or a return from a stop wakes the main
// loop.
#include "platform/terminal/terminal_internal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace terminal_detail {

volatile sig_atomic_t sig_active = 0;
pid_t sig_owner = 0;
termios sig_original;
termios sig_program;
char restore_seq[256];
size_t restore_len = 0;
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t end_signal = 0;

namespace {

void (*volatile fatal_exit_hook)() = nullptr;
void (*volatile end_hook)(int) = nullptr;

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int signal_count = sizeof handled_signals / sizeof handled_signals[0];
struct sigaction saved_actions[signal_count];
bool installed[signal_count];

// Async-signal-safe: only write and tcsetattr.
void emergency_restore()
{
    write_all(STDOUT_FILENO, restore_seq, restore_len);
    tcsetattr(STDIN_FILENO, TCSANOW, &sig_original);
}

void wake(char why)
{
    if (wake_pipe[1] >= 0) {
        const ssize_t w = write(wake_pipe[1], &why, 1);
        (void)w;  // a full pipe already holds a wake-up
    }
}

int signal_slot(int sig)
{
    for (int i = 0; i < signal_count; ++i)
        if (handled_signals[i] == sig) return i;
    return -1;
}

void on_fatal(int sig)
{
    const int saved_errno = errno;
    if (getpid() == sig_owner) {
        if (sig_active) {
            sig_active = 0;
            emergency_restore();
        }
        run_fatal_exit_hook();
    }
    // Hand the signal to whatever was there before us (normally: die of it).
    const int slot = signal_slot(sig);
    sigaction(sig, &saved_actions[slot], nullptr);
    raise(sig);
    errno = saved_errno;
}

// The first end signal only wakes the wait, where the program ends as it
// would on its quit; without an end to run, or at a second one, it is fatal.
void on_end(int sig)
{
    const int saved_errno = errno;
    if (getpid() == sig_owner && sig_active && end_hook && !end_signal) {
        end_signal = sig;
        wake('E');
        errno = saved_errno;
        return;
    }
    errno = saved_errno;
    on_fatal(sig);
}

void on_tstp(int sig);

void arm_tstp()
{
    struct sigaction sa{};
    sa.sa_handler = on_tstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

void on_tstp(int)
{
    const int saved_errno = errno;
    const bool mine = sig_active && getpid() == sig_owner;
    if (mine) emergency_restore();
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
    arm_tstp();
    if (mine && sig_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &sig_program);
        wake('C');
    }
    errno = saved_errno;
}

void on_cont(int)
{
    const int saved_errno = errno;
    if (sig_active && getpid() == sig_owner) wake('C');
    errno = saved_errno;
}

void on_winch(int)
{
    const int saved_errno = errno;
    if (sig_active && getpid() == sig_owner) wake('W');
    errno = saved_errno;
}

}  // namespace

void write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void run_fatal_exit_hook()
{
    if (void (*hook)() = fatal_exit_hook) hook();
}

void serve_end_signal()
{
    const int sig = end_signal;
    void (*end)(int) = end_hook;
    if (!sig || !end) return;
    end_hook = nullptr;   // once; a signal from now on is fatal
    end(sig);
}

void end_input_gone()
{
    if (void (*end)(int) = end_hook) {
        end_hook = nullptr;
        end(end_signal ? static_cast<int>(end_signal) : SIGHUP);
    }
    // No end to run: die as a hang-up signal would, also when SIGHUP is ignored.
    raise(SIGHUP);
    terminal_stop();
    run_fatal_exit_hook();
    std::exit(1);
}

void install_signals()
{
    for (int i = 0; i < signal_count; ++i) {
        const int sig = handled_signals[i];
        installed[i] = false;
        if (sigaction(sig, nullptr, &saved_actions[i]) != 0) continue;
        // A signal ignored by whoever started us stays ignored (nohup, &).
        if (saved_actions[i].sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) continue;
        struct sigaction sa{};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        switch (sig) {
        case SIGTSTP: sa.sa_handler = on_tstp; break;
        case SIGCONT: sa.sa_handler = on_cont; break;
        case SIGWINCH: sa.sa_handler = on_winch; break;
        case SIGQUIT: sa.sa_handler = on_fatal; break;
        default: sa.sa_handler = on_end; break;
        }
        if (sigaction(sig, &sa, nullptr) == 0) installed[i] = true;
    }
}

void uninstall_signals()
{
    for (int i = 0; i < signal_count; ++i)
        if (installed[i]) {
            sigaction(handled_signals[i], &saved_actions[i], nullptr);
            installed[i] = false;
        }
}

void add_restore(const char* cap)
{
    if (!cap || cap == reinterpret_cast<const char*>(-1)) return;
    for (const char* p = cap; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close) {
                p = close;
                continue;
            }
        }
        if (restore_len + 1 < sizeof restore_seq) restore_seq[restore_len++] = *p;
    }
}

}  // namespace terminal_detail

void terminal_on_fatal_exit(void (*release)()) { terminal_detail::fatal_exit_hook = release; }

void terminal_on_end_signal(void (*end)(int sig)) { terminal_detail::end_hook = end; }
