// The modem with a dialer: dials (tone, pulse, by hand) handed over and
// answered when the dialer reports back, whenever that is; dials given up
// reported to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/hayes_modem.h"
#include "platform/serial/serial_sim.h"
#include "support/serial_drive.h"

namespace {

// Times here are in microseconds, so 100 * ms is 100000.
constexpr uint64_t ms = 1000;

// Only notes each call and its time and never answers, so a test decides when the outcome arrives
// by calling dial_done itself.
struct recording_dialer : hayes_dialer {
    std::vector<std::string> dials;
    std::vector<uint64_t> dial_at, abandoned_at;
    void dial(const std::string& number, uint64_t at_us) override
    {
        dials.push_back(number);
        dial_at.push_back(at_us);
    }
    void dial_abandoned(uint64_t at_us) override { abandoned_at.push_back(at_us); }
};

// The modem holds pointers to data and dialer, so both are declared before it and outlive it. t is
// the single clock: each step moves it forward, never back.
struct dialer_fixture : ::testing::Test {
    sim_script data;
    recording_dialer dialer;
    hayes_modem modem{hayes_settings{}, &data};
    uint64_t t = 0;
    void SetUp() override
    {
        modem.dialer = &dialer;
        modem.speed(2400, 0);
        // The reset goes first because it would undo the settings after it. With echo off and
        // numeric results, replies are bare digits and a carriage return.
        far_type(modem, "ATZ\rATE0V0X2\r", 0);
        far_run(modem, t += 100 * ms);
    }
    std::string type(const std::string& s)
    {
        // Returns only what the modem sends in the 100 ms after typing starts.
        far_type(modem, s, t);
        return far_run(modem, t += 100 * ms);
    }
};

TEST_F(dialer_fixture, a_dial_waits_for_the_dialer_however_long_and_connects_at_its_word)
{
    // Tone, pulse and unspecified dialling all hand over the same bare digits, without the T or P.
    for (const char* cmd : {"ATDT5551234\r", "ATDP5551234\r", "ATD5551234\r"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(type(cmd), "");
        ASSERT_FALSE(dialer.dials.empty());
        EXPECT_EQ(dialer.dials.back(), "5551234");
        // Far past the ring time, still dialling.
        EXPECT_EQ(far_run(modem, t += 60 * modem.set.ring_us), "");
        EXPECT_EQ(modem.mode, hayes_modem::dialing);
        // Code 0 means connected; at 2400 the modem then answers 10.
        modem.dial_done(0, t);
        EXPECT_EQ(far_run(modem, t += 10 * ms), "10\r");
        EXPECT_TRUE(modem.call_up);
        EXPECT_TRUE(data.dtr_changes.back().first);
        type("+++");
        // Outlasts the one-second silence that must follow the escape, so ATH is read as a command
        // and not sent as data.
        far_run(modem, t += 1100 * ms);
        EXPECT_EQ(type("ATH\r"), "0\r");
        EXPECT_FALSE(data.dtr_changes.back().first) << "the hang-up ends the data side's call";
    }
    EXPECT_TRUE(dialer.abandoned_at.empty()) << "connected dials are not abandoned";
}

TEST_F(dialer_fixture, a_failed_dial_gives_the_dialers_code_and_the_modem_takes_commands)
{
    type("ATDT1\r");
    // A nonzero code is passed on as the numeric result, here 3.
    modem.dial_done(3, t);
    EXPECT_EQ(far_run(modem, t += 10 * ms), "3\r");
    EXPECT_EQ(modem.mode, hayes_modem::command);
    EXPECT_FALSE(modem.call_up);
    EXPECT_TRUE(data.dtr_changes.empty());
    EXPECT_EQ(type("AT\r"), "0\r");
    modem.dial_done(0, t);   // a late word for no dial: nothing happens
    EXPECT_EQ(far_run(modem, t += 10 * ms), "");
    EXPECT_FALSE(modem.call_up);
}

TEST_F(dialer_fixture, giving_up_a_dial_tells_the_dialer)
{
    const struct {
        const char* what;
        std::string typed;   // after the dial command
        bool drop_dtr;
    } rows[] = {
        {"a character", "x", false},
        {"DTR dropped", "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Both rows share one dialer, so clearing lets the size check count this row's report
        // alone.
        dialer.abandoned_at.clear();
        type("ATDT1\r");
        if (r.drop_dtr) modem.dtr(false, t);
        else type(r.typed);
        ASSERT_EQ(dialer.abandoned_at.size(), 1u);
        EXPECT_EQ(modem.mode, hayes_modem::command);
        modem.dial_done(0, t);
        EXPECT_FALSE(modem.call_up) << "the dialer's late word connects nothing";
        // Puts the modem back to its starting settings for the next row. DTR is not raised again,
        // so that row comes last.
        type("ATZ\rATE0V0X2\r");
    }
}

TEST_F(dialer_fixture, a_manual_dial_goes_to_the_dialer_with_no_number)
{
    modem.set.manual_us = 5000 * ms;
    type("ATS2?\r");
    EXPECT_TRUE(dialer.dials.empty());
    // The clock goes from 200 ms to 5200 ms, past the 5000 ms set above.
    far_run(modem, t += 5000 * ms);
    ASSERT_EQ(dialer.dials.size(), 1u);
    EXPECT_EQ(dialer.dials[0], "");
    EXPECT_EQ(modem.manual_connects, 1u);
    modem.dial_done(0, t);
    EXPECT_EQ(far_run(modem, t += 10 * ms), "10\r");
}

}  // namespace
