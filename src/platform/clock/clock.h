// The clock seam: monotonic time, the BIOS tick counter, the date and time of
// day, and the one place where the program sleeps.
#pragma once
#include <cstdint>

#include "platform/waitable.h"

// BIOS timer: 18.2065 ticks a second, the counter wraps to 0 at midnight.
constexpr uint32_t ticks_per_day = 0x1800B0;
constexpr double us_per_tick = 1e6 / 18.2065;

struct dos_date {
    int year;
    int month;    // 1-12
    int day;      // 1-31
    int weekday;  // 0 Sunday .. 6 Saturday
};

struct clock_source {
    virtual ~clock_source() = default;
    virtual uint64_t now_us() = 0;            // monotonic, from an arbitrary origin
    virtual uint32_t bios_ticks() = 0;        // 0 .. ticks_per_day - 1
    virtual dos_date date() = 0;
    virtual uint32_t time_of_day_cs() = 0;    // hundredths of a second since midnight
    virtual int64_t utc_seconds() = 0;        // wall time: seconds since 1970-01-01 00:00 UTC
    // Sleep until deadline_us or until ready(ctx) is true, watching `parties`.
    // ready is checked first, so a wait whose condition already holds returns at once.
    virtual void wait(uint64_t deadline_us, bool (*ready)(void*), void* ctx,
                      waitable* const* parties, int count) = 0;
};

// Monotonic clock, wall date and time, poll()-based sleeping.
struct real_clock : clock_source {
    real_clock();
    uint64_t now_us() override;
    uint32_t bios_ticks() override;
    dos_date date() override;
    uint32_t time_of_day_cs() override;
    int64_t utc_seconds() override;
    void wait(uint64_t deadline_us, bool (*ready)(void*), void* ctx,
              waitable* const* parties, int count) override;
};

// Simulated time: starts at a set date and tick, and jumps at every wait to
// the deadline or to the next event of a watched party, whichever is first.
struct sim_clock : clock_source {
    uint64_t now = 0;             // microseconds since the start of the simulation
    uint32_t start_tick = 0;      // BIOS tick count at now == 0
    dos_date start_date{2026, 12, 22, 2};
    uint64_t waits = 0;           // number of waits that slept
    // Called when a wait could only end by an event that will never come
    // (no deadline, nothing scheduled). Tests throw from it; the default aborts.
    void (*on_stall)() = nullptr;

    uint64_t now_us() override { return now; }
    uint32_t bios_ticks() override;
    dos_date date() override;
    uint32_t time_of_day_cs() override;
    int64_t utc_seconds() override;   // the simulated date and time of day taken as UTC
    void wait(uint64_t deadline_us, bool (*ready)(void*), void* ctx,
              waitable* const* parties, int count) override;
};
