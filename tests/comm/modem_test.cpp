// Modem command layer on the simulated line: framing, answers, and a whole
// Hayes dialogue with the host's modem at the far end.
#include "comm/modem.h"

#include <gtest/gtest.h>

#include "comm/block_proto.h"
#include "comm/serial_port.h"
#include "host/block_receiver.h"
#include "host/hayes_modem.h"
#include "platform/platform.h"
#include "platform/serial/serial_sim.h"
#include "records/program_state.h"
#include "support/sim_machine.h"

namespace {

// The command layer reaches the line through plat.serial, so the constructor puts the simulated
// line there after link_reset has cleared the link state the tests share. The machine m comes
// first because line and far are built from its clock. The tests script the far end, call the
// layer and compare codes, counts and elapsed simulated time; teardown releases the md block
// before the link state is reset again.
struct modem_test : ::testing::Test {
    sim_machine m;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};
    parm_md* md = nullptr;

    modem_test()
    {
        link_reset();
        plat.serial = &line;
    }
    ~modem_test() override
    {
        md_release(&md);
        link_reset();
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on with a port that is not ready.
    void open(serial_far_end* f, int16_t baud = 2400)
    {
        line.connect(1, f);
        ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
        const line_parm lp{baud, 0, 8, 1, 0, 0, 0, 0, 1, 250};
        ASSERT_EQ(line_set(1, lp), 0);
        ASSERT_EQ(md_init(&md), 0);
    }
    double ticks_since(uint64_t t0) const { return (m.clock.now - t0) / us_per_tick; }
};

TEST_F(modem_test, a_command_is_framed_as_at_text_cr)
{
    open(&far);
    uint16_t sent = 0;
    EXPECT_EQ(md_command("Z", sent), 0);
    // The count covers the whole frame: 2 for AT, 1 for Z, 1 for CR. The dial below gives 2 + 9 +
    // 1 = 12.
    EXPECT_EQ(sent, 4);
    // The count comes back before the characters have gone out, so the line needs simulated time
    // before sent_text can show them.
    plat_sleep_us(100000);
    EXPECT_EQ(line.sent_text(1), "ATZ\r");
    EXPECT_EQ(md_command("DT5551234", sent), 0);
    EXPECT_EQ(sent, 12);
    plat_sleep_us(100000);
    EXPECT_EQ(line.sent_text(1), "ATZ\rATDT5551234\r");
}

// The code names the part refused: 266 no block, 267 the prefix, 268 the text, 269 the suffix. The
// count holds what the queue took before that; the 99 put in first proves it is written even on
// failure.
TEST_F(modem_test, commands_fail_by_the_part_that_was_not_accepted)
{
    uint16_t sent = 99;
    EXPECT_EQ(md_command("Z", sent), 266) << "no block yet";
    EXPECT_EQ(sent, 0);
    char buf[4];
    uint16_t got = 0;
    EXPECT_EQ(md_answer(buf, 2, got), 266);

    ASSERT_EQ(md_init(&md), 0);   // the port is not open
    sent = 99;
    EXPECT_EQ(md_command("Z", sent), 267);
    EXPECT_EQ(sent, 0);

    // A transmit queue that fills up (CTS low) refuses the text, then the suffix.
    far.cts(false);
    line.connect(1, &far);
    ASSERT_EQ(port_open(1, 1024, 8, 0, 0), 0);
    // AT leaves 6 of the 8 places, so 6 of the 9 characters are queued and the call fails within
    // the text.
    EXPECT_EQ(md_command("S0=1S7=30", sent), 268);   // 2 + 9 into 8
    EXPECT_EQ(sent, 8);
    // With CTS low nothing drains, so the queue must be emptied by hand for the next command to
    // start with all 8 places.
    ASSERT_EQ(com_flush_tx(1), 0);
    EXPECT_EQ(md_command("S0=1S7", sent), 269);      // 2 + 6, then no room for CR
    EXPECT_EQ(sent, 8);
}

TEST_F(modem_test, answers_arrive_in_up_to_three_tries_of_six_ticks)
{
    open(&far);
    char buf[8] = {};
    uint16_t got = 0;

    // Two characters already waiting: done after the first wait.
    far.send("10");
    plat_sleep_us(20000);
    uint64_t t0 = m.clock.now;
    EXPECT_EQ(md_answer(buf, 2, got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(buf, 2), "10");
    // Both characters were there at the start, yet the full 6 ticks pass because no CR follows
    // them.
    EXPECT_NEAR(ticks_since(t0), 6, 0.01);

    // Four of six: all three tries, then 271 with the four kept.
    far.send("043\r");
    t0 = m.clock.now;
    EXPECT_EQ(md_answer(buf, 6, got), 271);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "043\r");
    EXPECT_NEAR(ticks_since(t0), 18, 0.01);

    // Characters that come over several tries are put together.
    far.send("1").wait(400000).send("\r");
    // The 400 ms gap outlasts one try of 6 ticks (about 330 ms), so the CR falls into a later try
    // and must be added after the 1 already held.
    EXPECT_EQ(md_answer(buf, 2, got), 0);
    EXPECT_EQ(std::string(buf, 2), "1\r");
}

// A try ends early only when the count is reached and a CR has come at or after its last
// character. In 043 CR LF 0 CR the first CR is the fourth of six, so the wait runs on to the
// seventh character.
TEST_F(modem_test, a_try_ends_once_the_answer_and_its_line_are_complete)
{
    open(&far);
    const uint64_t char_us = line.char_time_us(1);
    struct {
        const char* what;
        std::string sent;   // from the modem, from the start of md_answer
        uint16_t count;
        std::string got;
        double ticks;       // md_answer's time
    } cases[] = {
        {"the count ends in CR", "1\r", 2, "1\r", 2 * char_us / us_per_tick},
        {"the CR after the count", "10\r", 2, "10", 3 * char_us / us_per_tick},
        {"info text and result", "043\r\n0\r", 6, "043\r\n0", 7 * char_us / us_per_tick},
        {"no CR after the count: the whole try", "10", 2, "10", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        com_flush_rx(1);
        const uint64_t t0 = m.clock.now;
        far.send(c.sent);
        char buf[8] = {};
        uint16_t got = 0;
        EXPECT_EQ(md_answer(buf, c.count, got), 0);
        EXPECT_EQ(std::string(buf, got), c.got);
        EXPECT_NEAR(ticks_since(t0), c.ticks, 0.01);
        plat_sleep_us(100000);
    }
}

// The 19 ticks are an upper limit. In the verbose case the wait ends at the CR after OK, the ninth
// character, without waiting for the LF.
TEST_F(modem_test, a_pause_after_a_command_ends_with_the_result_code)
{
    open(&far);
    struct {
        const char* what;
        std::string answer;   // 20 ms after the command
        bool result;
        size_t chars;         // of the answer taken when the pause ends
    } cases[] = {
        {"echo, then a verbose result", "ATZ\r\r\nOK\r\n", true, 9},
        {"echo, then a numeric result", "ATV0\r0\r", true, 7},
        {"a numeric result", "0\r", true, 2},
        {"lower-case echo only", "atz\r", false, 0},
        {"a result without its CR", "0", false, 0},
        {"nothing", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        com_flush_rx(1);
        const uint64_t t0 = m.clock.now;
        far.wait(20000).send(c.answer);
        EXPECT_EQ(md_result_wait(19), c.result);
        const double ticks = ticks_since(t0);
        if (c.result) {
            EXPECT_NEAR(ticks, (20000 + c.chars * line.char_time_us(1)) / us_per_tick, 0.01);
        } else {
            EXPECT_NEAR(ticks, 19, 1);
        }
        // Lets late characters, such as that last LF, arrive so that the flush at the top of the
        // next case removes them.
        plat_sleep_us(100000);
    }
}

TEST_F(modem_test, a_line_error_fails_the_answer_keeping_what_was_counted)
{
    open(&far);
    far.send("5").wait(400000).send("1").send_error('0', line_err::framing);
    char buf[8] = {};
    uint16_t got = 0;
    EXPECT_EQ(md_answer(buf, 6, got), 270);
    // The 5 from an earlier try, the 1 and the damaged 0 all count, so a caller can see how far
    // the answer got.
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(buf, 3), "510");
    // A closed port: 270 with nothing counted.
    ASSERT_EQ(port_close(1), 0);
    EXPECT_EQ(md_answer(buf, 2, got), 270);
    EXPECT_EQ(got, 0);
}

// The block must stay at the same address, since a caller may still hold the pointer; only its
// fields return to their defaults.
TEST_F(modem_test, md_init_reuses_a_block_and_puts_its_fields_back)
{
    ASSERT_EQ(md_init(&md), 0);
    parm_md* first = md;
    md->port = 2;
    md->answer_wait = 1;
    md->prefix_len = 0;
    ASSERT_EQ(md_init(&md), 0);
    EXPECT_EQ(md, first);
    EXPECT_EQ(md->port, 1);
    EXPECT_EQ(md->answer_wait, 6);
    EXPECT_EQ(md->prefix_len, 2);
    EXPECT_STREQ(md->prefix, "AT");
    EXPECT_EQ(md->suffix_len, 1);
    EXPECT_EQ(md->suffix[0], '\r');
}

// The program's side of a call, as the transmission will run it, against
// the bureau's modem with the block receiver behind it.
TEST_F(modem_test, a_whole_call_with_the_host_modem)
{
    for (int16_t baud : {2400, 1200}) {
        block_receiver receiver;
        hayes_modem modem(hayes_settings{}, &receiver);
        open(&modem, baud);
        uint16_t sent = 0;
        char buf[40];
        uint16_t got = 0;
        ASSERT_EQ(md_command("Z", sent), 0);
        // V0 and E0 shape the S2? answer checked below: no echo ahead of it and a numeric 0 as its
        // result. The flush comes before each command, so the answer to the last one is kept.
        for (const char* cmd : {"V0", "E0", "X2", "S2?"}) {
            tick_wait(19);
            ASSERT_EQ(com_flush_rx(1), 0);
            ASSERT_EQ(md_command(cmd, sent), 0);
        }
        EXPECT_EQ(md_answer(buf, 6, got), 0);
        EXPECT_EQ(std::string(buf, got), "043\r\n0");

        ASSERT_EQ(com_flush_rx(1), 0);
        ASSERT_EQ(md_command("DT5551234", sent), 0);
        std::string result;
        // A partial answer (271) is accepted too, as long as something came; silence uses up a
        // round of three tries.
        for (int j = 0; j < 99 && result.empty(); ++j)
            if (md_answer(buf, 2, got) != 266 && got > 0) result.assign(buf, got);
        EXPECT_EQ(result, baud == 2400 ? "10" : "5\r");
        EXPECT_EQ(modem.dialled, "5551234");
        EXPECT_EQ(modem.mode, hayes_modem::online);

        // A file through the call.
        m.write_file("call.dat", std::string(300, 'q'));
        ASSERT_EQ(com_flush_rx(1), 0);
        parm_pk* pk = nullptr;
        ASSERT_EQ(pk_init(&pk), 0);
        uint16_t blocks = 0;
        EXPECT_EQ(pk_send_file("call.dat", blocks), 0);
        EXPECT_EQ(blocks, 3);
        EXPECT_TRUE(receiver.complete());
        // 300 bytes fill two blocks of 128 and part of a third, which is padded, so the receiver
        // holds 3 * 128 = 384.
        EXPECT_EQ(receiver.data.size(), 384u);
        delete pk;
        // The link state must not keep pointing at the block just deleted, as the second pass and
        // link_reset both come after this.
        prog.link.pk_current = nullptr;

        // The escape, then hang up.
        tick_wait(32);
        ASSERT_EQ(com_flush_rx(1), 0);
        ASSERT_EQ(md_command("+++", sent), 0);
        tick_wait(32);
        EXPECT_EQ(modem.mode, hayes_modem::command);
        EXPECT_EQ(md_answer(buf, 2, got), 0);
        EXPECT_EQ(std::string(buf, got), "0\r");
        ASSERT_EQ(md_command("H", sent), 0);
        tick_wait(19);
        EXPECT_FALSE(modem.call_up);
        // receiver and modem end with this pass, so the port is closed while the far end still
        // exists, and the 1200 pass opens it afresh.
        EXPECT_EQ(port_close(1), 0);
        md_release(&md);
    }
}

}  // namespace
