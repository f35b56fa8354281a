#include <cstdio>
#include <cstdlib>

#include "platform/clock/clock.h"

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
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
    uint64_t days = (start_cs + now / 10000) / 8640000;
    dos_date d = start_date;
    while (days--) {
        d.weekday = (d.weekday + 1) % 7;
        if (++d.day > month_days(d.year, d.month)) {
            d.day = 1;
            if (++d.month > 12) {
                d.month = 1;
                ++d.year;
            }
        }
    }
    return d;
}

int64_t sim_clock::utc_seconds()
{
    // Days from 1970-01-01 to the start date (the civil calendar's rule).
    const int y = start_date.month <= 2 ? start_date.year - 1 : start_date.year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (start_date.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + start_date.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    const uint64_t start_cs = static_cast<uint64_t>(start_tick * us_per_tick / 10000.0);
    return days * 86400 + static_cast<int64_t>((start_cs + now / 10000) / 100);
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
