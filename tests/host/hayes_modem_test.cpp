// The host's modem: Hayes commands, dialling, data mode and the escape.
#include "host/hayes_modem.h"

#include <gtest/gtest.h>

#include "platform/serial/serial_sim.h"
#include "support/serial_drive.h"

namespace {

// Types command lines and data at a modem in simulated time and compares exactly what it sends
// back, with a script as its data side. Times are in microseconds and move only as the tests move
// them, so a ring or a guard silence can be checked just before and just after its end. Command
// tests go through cmd, which types, moves t on and collects the answer. Online tests start with
// connect and then type and run the modem directly; where they run it to t plus something, t
// itself stays behind until they add to it.
constexpr uint64_t ms = 1000;

struct modem_fixture : ::testing::Test {
    sim_script host;   // the data side: records what it hears, sends what it is told
    // host is declared first because the modem is given its address; it must be built before the
    // modem and outlive it.
    hayes_modem modem{hayes_settings{}, &host};
    uint64_t t = 0;
    // Types a command line and returns what the modem answers within 100 ms.
    std::string cmd(const std::string& s)
    {
        far_type(modem, s, t);
        // t stays moved on after the return, so the next line is typed only after this one has had
        // its 100 ms.
        t += 100 * ms;
        return far_run(modem, t);
    }
    void connect(unsigned bps = 2400)
    {
        modem.speed(bps, t);
        cmd("ATZ\r");
        // The numeric answers and X2 set here decide what tests read after connecting, such as the
        // 10 that ATO gives at 2400.
        cmd("ATE0V0X2\r");
        cmd("ATDT5551234\r");
        t += modem.set.ring_us;
        // The connection's own result code is read and dropped here, so that a test sees only what
        // comes later.
        far_run(modem, t);
        ASSERT_EQ(modem.mode, hayes_modem::online);
    }
};

TEST_F(modem_fixture, commands_echo_and_answer_in_words_until_told_otherwise)
{
    EXPECT_EQ(cmd("ATZ\r"), "ATZ\r\r\nOK\r\n");
    EXPECT_EQ(cmd("ATV0\r"), "ATV0\r0\r");
    EXPECT_EQ(cmd("ATE0\r"), "ATE0\r0\r");   // echoed while echo was still on
    EXPECT_EQ(cmd("ATX2\r"), "0\r");
    // 43 is the code of '+', the escape character. A register comes as three digits on a line of
    // its own, before the result code.
    EXPECT_EQ(cmd("ATS2?\r"), "043\r\n0\r");
    EXPECT_EQ(cmd("ATS2=36S2?\r"), "036\r\n0\r");
    EXPECT_EQ(cmd("ATW\r"), "4\r");
    EXPECT_EQ(cmd("noise\rat\r"), "0\r") << "only AT starts a command";
    // Q1 already silences its own result.
    EXPECT_EQ(cmd("ATQ1\r"), "");
    EXPECT_EQ(cmd("ATZ\r"), "\r\nOK\r\n") << "typed without echo; Z puts back words and Q0";
    EXPECT_EQ(cmd("AT\r"), "AT\r\r\nOK\r\n");
}

TEST_F(modem_fixture, numbers_past_their_range_and_overlong_lines_are_errors)
{
    cmd("ATE0V0\r");
    const struct {
        const char* line;
        const char* answer;
    } rows[] = {
        {"ATS4294967296?\r", "4\r"},            // past the registers, past 32 bits
        {"ATS2147483648=5\r", "4\r"},
        {"ATE88888888888\r", "4\r"},
        {"ATE2\r", "4\r"},
        {"ATV99999999999999999999\r", "4\r"},
        {"ATX5\r", "4\r"},
        {"ATQ4294967297\r", "4\r"},
        {"ATH2\r", "4\r"},
        {"ATZ1\r", "4\r"},
        {"ATS32?\r", "4\r"},
        {"ATS2=256\r", "4\r"},
        {"ATS2=4294967339\r", "4\r"},            // 2^32 + 43 must not wrap to '+'
        {"ATS31=255S31?\r", "255\r\n0\r"},     // the ends of the ranges still do
        {"ATX4E0V0Q0H0\r", "0\r"},
    };
    // One modem takes all the rows in turn, so a refused E, V or Q that changed something anyway
    // would show in the next answer as an echo, as words or as silence.
    for (const auto& row : rows) EXPECT_EQ(cmd(row.line), row.answer) << row.line;
    // A line longer than the modem holds does nothing of what it says.
    EXPECT_EQ(cmd("ATS2=36" + std::string(60, ' ') + "\r"), "4\r");
    EXPECT_EQ(cmd("ATS2?\r"), "043\r\n0\r") << "the registers as they were, and the modem goes on";
    // 58 blanks and S2? make 61 characters after the AT, one too many; with 57 blanks they make
    // 60.
    EXPECT_EQ(cmd("AT" + std::string(58, ' ') + "S2?\r"), "4\r");
    EXPECT_EQ(cmd("AT" + std::string(57, ' ') + "S2?\r"), "043\r\n0\r") << "60 characters fit";
}

TEST_F(modem_fixture, dialling_connects_after_the_ring_with_the_code_for_the_speed)
{
    struct row {
        unsigned bps;
        const char* x;
        // With X2 the code follows the speed, while X0 gives the plain 1 even at 2400.
        const char* code;
    } rows[] = {
        {2400, "X2", "10\r"}, {9600, "X2", "10\r"}, {1200, "X2", "5\r"},
        {300, "X2", "1\r"},   {2400, "X0", "1\r"},
    };
    for (const row& r : rows) {
        sim_script data;
        hayes_modem m(hayes_settings{}, &data);
        m.speed(r.bps, 0);
        far_type(m, std::string("ATE0V0") + r.x + "\r", 0);
        far_run(m, 100 * ms);
        far_type(m, "ATD5551234\r", 100 * ms);
        // The number is dialled at 100 ms, so one microsecond before the ring ends nothing may
        // have come. The next read allows 100 ms beyond it.
        EXPECT_EQ(far_run(m, 100 * ms + m.set.ring_us - 1), "");
        EXPECT_EQ(far_run(m, 200 * ms + m.set.ring_us), r.code) << r.bps << r.x;
        EXPECT_EQ(m.dialled, "5551234");
        ASSERT_EQ(data.dtr_changes.size(), 1u);
        EXPECT_TRUE(data.dtr_changes[0].first) << "the host learns of the call";
    }
}

TEST_F(modem_fixture, a_failed_call_gives_its_result_and_a_character_aborts_the_dial)
{
    modem.set.dial_result = 7;
    cmd("ATE0V0\r");
    cmd("ATDT123\r");
    t += modem.set.ring_us;
    EXPECT_EQ(far_run(modem, t), "7\r");
    EXPECT_FALSE(modem.call_up);
    // With 0 the call would connect after the ring, so the 3 below can come only from the x, typed
    // 100 ms into it.
    modem.set.dial_result = 0;
    cmd("ATDT123\r");
    EXPECT_EQ(cmd("x"), "3\r");
    EXPECT_EQ(modem.mode, hayes_modem::command);
    // Neither call got through, so the data side must have seen no change of DTR at all.
    EXPECT_TRUE(host.dtr_changes.empty());
}

TEST_F(modem_fixture, online_the_host_hears_everything_and_speaks_through)
{
    connect();
    far_type(modem, "ATZ hello", t);
    EXPECT_EQ(host.heard_text(), "ATZ hello") << "no commands online";
    host.send("LOGON OK");
    EXPECT_EQ(far_run(modem, t + 10 * ms), "LOGON OK");
}

TEST_F(modem_fixture, the_escape_needs_the_guard_silence_and_keeps_the_call)
{
    connect();
    // Data going on right after the pluses: no escape.
    far_type(modem, "+++", t);
    // The x comes 500 ms after the pluses, inside the guard time, and turns them back into plain
    // data.
    far_type(modem, "x", t + 500 * ms);
    t += 2000 * ms;
    EXPECT_EQ(far_run(modem, t), "");
    EXPECT_EQ(modem.mode, hayes_modem::online);
    // As the program sends it: AT+++CR, then silence.
    far_type(modem, "AT+++\r", t);
    // AT stands right before the pluses and a CR right after, and the escape still works: what
    // counts is the silence that follows. At 999 ms it is not yet long enough, at 1100 ms it is.
    EXPECT_EQ(far_run(modem, t + 999 * ms), "");
    t += 1100 * ms;
    EXPECT_EQ(far_run(modem, t), "0\r");
    EXPECT_EQ(modem.mode, hayes_modem::command);
    EXPECT_TRUE(modem.call_up);
    EXPECT_EQ(modem.escapes, 1u);
    EXPECT_EQ(cmd("ATO\r"), "10\r");
    EXPECT_EQ(modem.mode, hayes_modem::online);
    // Escape again and hang up.
    far_type(modem, "+++", t);
    t += 1100 * ms;
    far_run(modem, t);
    EXPECT_EQ(cmd("ATH\r"), "0\r");
    EXPECT_FALSE(modem.call_up);
    // One change for the connection and one for the hang-up; the escape and ATO in between kept
    // the call and made none.
    ASSERT_EQ(host.dtr_changes.size(), 2u);
    EXPECT_FALSE(host.dtr_changes[1].first);
}

TEST_F(modem_fixture, dropping_dtr_hangs_up)
{
    connect();
    // The hang-up happens within this call; the modem is not run afterwards.
    modem.dtr(false, t);
    EXPECT_FALSE(modem.call_up);
    EXPECT_EQ(modem.mode, hayes_modem::command);
    EXPECT_EQ(modem.hangups, 1u);
    ASSERT_EQ(host.dtr_changes.size(), 2u);
    EXPECT_FALSE(host.dtr_changes[1].first);
}

}  // namespace
