// Something a wait can watch: on the real machine a set of file descriptors
// that poll() sleeps on, in simulated time a schedule of future events.
#pragma once
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <vector>

constexpr uint64_t never_us = UINT64_MAX;

struct waitable {
    virtual ~waitable() = default;
    // Real machine: add the descriptors to sleep on (with their events).
    virtual void add_fds(std::vector<pollfd>&) {}
    // Real machine: service the descriptors after poll() returned (revents set).
    virtual void on_fds(const std::vector<pollfd>&) {}
    // Simulated time: the next moment at which something happens here.
    virtual uint64_t next_event_us() { return never_us; }
    // Simulated time: the clock has moved to now_us; deliver what is due.
    virtual void advance(uint64_t /*now_us*/) {}
};

// Several parties served as one (such as the built-in host and the virtual
// modems of a program's ports). The parts must outlive the group.
struct waitable_group : waitable {
    std::vector<waitable*> parts;

    void add_fds(std::vector<pollfd>& fds) override
    {
        for (waitable* w : parts) w->add_fds(fds);
    }
    void on_fds(const std::vector<pollfd>& fds) override
    {
        for (waitable* w : parts) w->on_fds(fds);
    }
    uint64_t next_event_us() override
    {
        uint64_t t = never_us;
        for (waitable* w : parts) t = std::min(t, w->next_event_us());
        return t;
    }
    void advance(uint64_t now_us) override
    {
        for (waitable* w : parts) w->advance(now_us);
    }
};
