// Sleeps on a list of descriptors as poll() does, with epoll underneath: the
// kernel keeps the set between sleeps and looks only at what is ready, so a
// host serving hundreds of calls does not have every one looked at on each
// wake-up. The list may change from sleep to sleep; a descriptor closed and
// its number used again is taken as new.
#pragma once
#include <poll.h>

#include <unordered_map>
#include <vector>

struct fd_poller {
    fd_poller();
    ~fd_poller();
    fd_poller(const fd_poller&) = delete;
    fd_poller& operator=(const fd_poller&) = delete;

    // As poll(fds, timeout_ms): revents set for each entry; the number of
    // entries with any, or -1 (errno set).
    int wait(std::vector<pollfd>& fds, int timeout_ms);

private:
    int ep = -1;
    std::unordered_map<int, short> watched;   // descriptor -> events asked for
    std::unordered_map<int, short> wanted;    // this sleep's
    std::unordered_map<int, short> ready;
};
