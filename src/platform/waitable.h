// Something a wait can watch: on the real machine a set of file descriptors
// that poll() sleeps on, in simulated time a schedule of future events.
#pragma once
#include <poll.h>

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
