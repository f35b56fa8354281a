// Terminal input: standard input read raw and decoded to key codes, the
// Esc timer, and the wake-ups that signals leave in the self-pipe.
#include "platform/terminal/terminal_internal.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace terminal_detail {

namespace {

uint64_t mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

terminal_input the_input;

void terminal_input::settle()
{
    out.clear();
    key_decoder_expire(dec, mono_us(), out);
    queue.insert(queue.end(), out.begin(), out.end());
    // The program is paused while its screen cannot show: no key acts
    // unseen. The keys of one read ring one bell.
    if (!queue.empty() && too_small()) {
        queue.clear();
        beep();
    }
}

void terminal_input::arm_timer(uint64_t at_us)
{
    itimerspec its{};
    its.it_value.tv_sec = static_cast<time_t>(at_us / 1000000u);
    its.it_value.tv_nsec = static_cast<long>(at_us % 1000000u) * 1000;
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
    timerfd_settime(T.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr);
}

void terminal_input::read_input()
{
    uint8_t buf[512];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
        out.clear();
        key_decoder_feed(dec, buf, static_cast<size_t>(n), mono_us(), out);
        queue.insert(queue.end(), out.begin(), out.end());
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The terminal is gone (hang-up): end as a hang-up signal would.
    input_gone = true;
    end_input_gone();
}

void terminal_input::add_fds(std::vector<pollfd>& fds)
{
    if (!T.started) return;
    if (!input_gone) fds.push_back({STDIN_FILENO, POLLIN, 0});
    fds.push_back({wake_pipe[0], POLLIN, 0});
    const uint64_t deadline = key_decoder_deadline(dec);
    if (deadline != never_us && T.timer_fd >= 0) {
        arm_timer(deadline);
        fds.push_back({T.timer_fd, POLLIN, 0});
    }
}

void terminal_input::on_fds(const std::vector<pollfd>& fds)
{
    if (!T.started) return;
    bool resized = false, resumed = false, ending = false;
    for (const pollfd& p : fds) {
        if (!p.revents) continue;
        if (p.fd == STDIN_FILENO && !input_gone) {
            read_input();
        } else if (p.fd == wake_pipe[0]) {
            char why[64];
            ssize_t n;
            while ((n = read(wake_pipe[0], why, sizeof why)) > 0)
                for (ssize_t i = 0; i < n; ++i) {
                    if (why[i] == 'W') resized = true;
                    if (why[i] == 'C') resumed = true;
                    if (why[i] == 'E') ending = true;
                }
        } else if (p.fd == T.timer_fd) {
            uint64_t expirations;
            const ssize_t n = read(T.timer_fd, &expirations, sizeof expirations);
            (void)n;
        }
    }
    // An end signal: the program ends here, in the wait that noticed it.
    if (ending) serve_end_signal();
    if (resumed) resume();
    else if (resized) redraw_all();
    settle();
}

bool terminal_input::key_waiting()
{
    settle();
    return !queue.empty();
}

int terminal_input::take_key()
{
    if (queue.empty()) return 0;
    const int k = queue.front();
    queue.pop_front();
    return k;
}

}  // namespace terminal_detail

key_source* terminal_keys() { return &terminal_detail::the_input; }
