/*
 * Keeps a kernel epoll set in step with the list given for each sleep. A call merges the list into
 * one mask per descriptor, corrects the set only where it differs from what was last recorded,
 * sleeps, and spreads the results back over the entries. The maps live on between calls and have
 * no lock, so one object serves one thread at a time.
 */
#include "platform/host_line/fd_poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool control(int ep, int op, int fd, short events)
{
    epoll_event e{};
    e.events = static_cast<uint32_t>(events);
    e.data.fd = fd;
    return epoll_ctl(ep, op, fd, &e) == 0;
}

}  // namespace

fd_poller::fd_poller() : ep(epoll_create1(EPOLL_CLOEXEC)) {}

fd_poller::~fd_poller()
{
    if (ep >= 0) close(ep);
}

int fd_poller::wait(std::vector<pollfd>& fds, int timeout_ms)
{
    if (ep < 0) return poll(fds.data(), fds.size(), timeout_ms);
    wanted.clear();
    for (pollfd& p : fds) {
        p.revents = 0;
        // epoll holds a descriptor once, so entries sharing one are ORed: POLLIN in one and
        // POLLOUT in another make a single mask.
        if (p.fd >= 0) wanted[p.fd] |= p.events;
    }
    for (auto it = watched.begin(); it != watched.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, it->first, nullptr);   // gone already when it was closed
        it = watched.erase(it);
    }
    for (const auto& [fd, events] : wanted) {
        const auto w = watched.find(fd);
        bool ok;
        if (w == watched.end()) {
            ok = control(ep, EPOLL_CTL_ADD, fd, events) || (errno == EEXIST && control(ep, EPOLL_CTL_MOD, fd, events));
        } else if (w->second != events) {
            // A number closed and used again is no longer in the set: added anew.
            ok = control(ep, EPOLL_CTL_MOD, fd, events) || (errno == ENOENT && control(ep, EPOLL_CTL_ADD, fd, events));
        } else {
            continue;
        }
        if (ok) watched[fd] = events;
        else watched.erase(fd);
    }
    epoll_event got[256];
    const int n = epoll_wait(ep, got, 256, timeout_ms);
    if (n < 0) return -1;
    ready.clear();
    for (int i = 0; i < n; ++i) ready[got[i].data.fd] |= static_cast<short>(got[i].events);
    int count = 0;
    for (pollfd& p : fds) {
        const auto r = ready.find(p.fd);
        if (r == ready.end()) continue;
        // The merged mask can report more than this entry asked for, so it is cut back; errors and
        // hang-ups pass regardless.
        p.revents = static_cast<short>(r->second & (p.events | POLLERR | POLLHUP));
        if (p.revents) ++count;
    }
    return count;
}
