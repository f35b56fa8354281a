#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/clock/clock.h"

namespace {

// Midnight of a date taken as UTC, in seconds since 1970-01-01.
int64_t utc_midnight(const dos_date& d)
{
    tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    return static_cast<int64_t>(timegm(&t));
}

}  // namespace

uint32_t sim_clock::bios_ticks()
{
    const uint64_t t = start_tick + static_cast<uint64_t>(now / us_per_tick);
    return static_cast<uint32_t>(t % ticks_per_day);
}

uint32_t sim_clock::time_of_day_cs()
{
    // The time of day follows the tick counter's start, so both agree.
    const uint64_t start_cs = static_cast<uint64_t>(start_tick * us_per_tick / 10000.0);
    return static_cast<uint32_t>((start_cs + now / 10000) % 8640000);
}

dos_date sim_clock::date()
{
    const uint64_t start_cs = static_cast<uint64_t>(start_tick * us_per_tick / 10000.0);
    const uint64_t days = (start_cs + now / 10000) / 8640000;
    if (days == 0) return start_date;
    // The weekday follows the start's, the calendar date the C library's.
    const time_t at = static_cast<time_t>(utc_midnight(start_date) + static_cast<int64_t>(days) * 86400);
    tm t{};
    gmtime_r(&at, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, static_cast<int>((start_date.weekday + days % 7) % 7)};
}

int64_t sim_clock::utc_seconds()
{
    const uint64_t start_cs = static_cast<uint64_t>(start_tick * us_per_tick / 10000.0);
    return utc_midnight(start_date) + static_cast<int64_t>((start_cs + now / 10000) / 100);
}

void sim_clock::wait(uint64_t deadline_us, bool (*ready)(void*), void* ctx,
                     waitable* const* parties, int count)
{
    for (int i = 0; i < count; ++i) parties[i]->advance(now);
    ++waits;
    for (;;) {
        if (ready(ctx) || now >= deadline_us) return;
        // Jump to the deadline or to the first future event, whichever is first.
        uint64_t next = deadline_us;
        for (int i = 0; i < count; ++i) {
            const uint64_t e = parties[i]->next_event_us();
            if (e > now && e < next) next = e;
        }
        if (next == never_us) {
            if (on_stall) on_stall();
            std::fprintf(stderr, "sim_clock: wait can never end\n");
            std::abort();
        }
        now = next;
        for (int i = 0; i < count; ++i) parties[i]->advance(now);
    }
}
