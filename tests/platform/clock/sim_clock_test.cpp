/*
 * Sets a simulated clock to a start date, moves its time forward by whole days plus five seconds,
 * and compares the resulting date, weekday and UTC seconds with fixed values.
 */
#include <gtest/gtest.h>

#include "platform/clock/clock.h"

namespace {

constexpr uint64_t day_us = 86400ull * 1000000;

// The date and the UTC seconds follow the start date across month, leap
// day and year ends; the weekday follows the start's.
TEST(sim_clock, date_and_utc_seconds_follow_the_calendar)
{
    // 2000 is a leap year, so 28 February plus one day is the 29th; 2100 is not, so the same step
    // gives 1 March.
    const struct {
        dos_date start;
        uint64_t days;
        dos_date date;
        int64_t utc;
    } cases[] = {
        {{1970, 1, 1, 4}, 0, {1970, 1, 1, 4}, 0},
        {{2026, 12, 22, 2}, 0, {2026, 12, 22, 2}, 1797897600},
        {{2026, 12, 22, 2}, 10, {2027, 1, 1, 5}, 1798761600},
        {{2000, 2, 28, 1}, 1, {2000, 2, 29, 2}, 951782400},
        {{2000, 2, 28, 1}, 2, {2000, 3, 1, 3}, 951868800},
        {{2100, 2, 28, 0}, 1, {2100, 3, 1, 1}, 4107542400},
        {{1999, 12, 31, 5}, 366, {2000, 12, 31, 0}, 978220800},
    };
    for (const auto& c : cases) {
        sim_clock clock;
        clock.start_date = c.start;
        // Time is in microseconds. The five seconds must appear in utc_seconds without moving the
        // date.
        clock.now = c.days * day_us + 5 * 1000000;
        const dos_date d = clock.date();
        EXPECT_EQ(d.year, c.date.year) << c.days;
        EXPECT_EQ(d.month, c.date.month) << c.days;
        EXPECT_EQ(d.day, c.date.day) << c.days;
        EXPECT_EQ(d.weekday, c.date.weekday) << c.days;
        EXPECT_EQ(clock.utc_seconds(), c.utc + 5) << c.days;
    }
}

}  // namespace
