/*
 * Writes a whole buffer to a descriptor that may be non-blocking, carrying on after partial writes
 * and interruptions. When the descriptor is full it polls for room, for up to stall_ms at a time.
 * On failure it returns false with the cause in errno, and part of the data may already have gone
 * out.
 */
#include "platform/devices/fd_write.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

bool fd_write_all(int fd, const char* data, size_t n, int stall_ms)
{
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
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
            while ((r = poll(&p, 1, stall_ms)) < 0 && errno == EINTR) {}
            if (r > 0 && !(p.revents & (POLLERR | POLLNVAL))) continue;
            // poll() sets no errno on a timeout, so the stall gets a cause of its own.
            errno = r == 0 ? ETIMEDOUT : EIO;
        }
        if (w < 0 && errno == EPIPE) broken_pipe = true;
        if (w == 0) errno = EIO;
        ok = false;
        break;
    }
    // Saved because sigtimedwait() may change errno before the caller reads it.
    const int failure = errno;
    if (broken_pipe && !was_pending) {
        const timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = failure;
    return ok;
}
