/*
 * Implements clock_source on the system clocks. Elapsed time and BIOS ticks come from the
 * monotonic clock, while the date, time of day and UTC seconds are read from the wall clock at
 * each call. The constructor ties the two together once, by working out what the monotonic clock
 * would have read at local midnight. wait() sleeps in poll() and lets the watched parties handle
 * their descriptors between checks.
 */
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

#include "platform/clock/clock.h"

namespace {

uint64_t mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Microseconds since local midnight at the moment the monotonic clock read `at`.
uint64_t midnight_origin_us = 0;

void local_now(tm* out, long* usec)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t t = ts.tv_sec;
    localtime_r(&t, out);
    *usec = ts.tv_nsec / 1000;
}

}  // namespace

real_clock::real_clock()
{
    tm lt;
    long usec;
    local_now(&lt, &usec);
    const uint64_t since_midnight =
        (static_cast<uint64_t>(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000000u + usec;
    // This may wrap below zero when the machine started after midnight. Unsigned subtraction in
    // bios_ticks() wraps back, so the difference is still the time since midnight.
    midnight_origin_us = mono_us() - since_midnight;
}

uint64_t real_clock::now_us() { return mono_us(); }

uint32_t real_clock::bios_ticks()
{
    // Ticks since midnight on the monotonic clock, so waits never jump with the wall clock.
    const uint64_t t = static_cast<uint64_t>((mono_us() - midnight_origin_us) / us_per_tick);
    // One hour after midnight, 3600 s * 18.2065 gives tick 65543.
    return static_cast<uint32_t>(t % ticks_per_day);
}

dos_date real_clock::date()
{
    tm lt;
    long usec;
    local_now(&lt, &usec);
    return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_wday};
}

uint32_t real_clock::time_of_day_cs()
{
    tm lt;
    long usec;
    local_now(&lt, &usec);
    return static_cast<uint32_t>((lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) * 100 + usec / 10000);
}

int64_t real_clock::utc_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void real_clock::wait(uint64_t deadline_us, bool (*ready)(void*), void* ctx,
                      waitable* const* parties, int count)
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // The list is rebuilt each round, as a party may want different descriptors after
        // on_fds().
        for (int i = 0; i < count; ++i) parties[i]->add_fds(fds);
        const uint64_t now = mono_us();
        int timeout_ms = 0;
        if (!ready(ctx) && now < deadline_us) {
            const uint64_t left = deadline_us - now;
            // Rounded up, so 1500 us left becomes 2 ms. Rounding down would turn the last part of
            // a millisecond into a timeout of 0, which ends the wait before its deadline.
            timeout_ms = deadline_us == never_us ? -1 : static_cast<int>((left + 999) / 1000);
        } else if (ready(ctx)) {
            // Service what is pending without sleeping, then report.
            timeout_ms = 0;
        }
        const int rc = poll(fds.data(), fds.size(), timeout_ms);
        if (rc < 0 && errno != EINTR) return;
        for (int i = 0; i < count; ++i) parties[i]->on_fds(fds);
        if (ready(ctx) || mono_us() >= deadline_us || timeout_ms == 0) return;
    }
}
