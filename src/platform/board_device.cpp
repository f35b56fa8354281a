/*
 * Sends bytes to a character device or FIFO through the board_port interface. make_board fixes the
 * path, open() obtains and checks the descriptor, and write() and control() both go through the
 * write_all loop. The first failed write sets a flag that refuses further writes until close() or
 * a new open() clears it.
 */
#include "platform/board_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

// Limits one stall, not a whole transfer: the wait starts afresh after each write that takes
// bytes.
int board_stall_timeout_ms = 10000;

namespace {

// Writes all of data; a FIFO whose reader left fails with EPIPE rather than
// ending the program with SIGPIPE.
bool write_all(int fd, const char* data, size_t n)
{
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // While blocked, a SIGPIPE raised by the write stays pending on this thread. was_pending
    // records one that was there before, which must be left for the caller.
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool ok = true, broken_pipe = false;
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            while ((r = poll(&p, 1, board_stall_timeout_ms)) < 0 && errno == EINTR) {}
            if (r > 0 && !(p.revents & (POLLERR | POLLNVAL))) continue;
        }
        if (w < 0 && errno == EPIPE) broken_pipe = true;
        ok = false;
        break;
    }
    // The signal has to be taken off before the old mask returns, or it would be delivered at that
    // moment.
    if (broken_pipe && !was_pending) {
        const timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

struct device_board : board_port {
    std::string path;
    int fd = -1;
    bool failed = false;

    ~device_board() override { close(); }

    bool open() override
    {
        close();
        // Without O_NONBLOCK, opening a FIFO that has no reader would hang; with it the open
        // fails.
        const int f = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (f < 0) return false;
        struct stat st{};
        if (fstat(f, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            ::close(f);
            return false;
        }
        if (isatty(f)) {
            termios t{};
            if (tcgetattr(f, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(f, TCSANOW, &t);
            }
        }
        fd = f;
        failed = false;
        return true;
    }

    bool write(const void* data, size_t n) override
    {
        if (fd < 0 || failed) return false;
        if (!write_all(fd, static_cast<const char*>(data), n)) failed = true;
        return !failed;
    }

    bool control(const void* data, size_t n) override { return write(data, n); }

    void close() override
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        failed = false;
    }
};

}  // namespace

board_port* make_board(const std::string& dev)
{
    if (dev.empty()) return nullptr;
    auto* b = new device_board;
    b->path = dev;
    // A relative path is tied to the folder current now, so a later change of folder does not
    // redirect open().
    if (dev[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) b->path = std::string(cwd) + "/" + dev;
    }
    return b;
}
