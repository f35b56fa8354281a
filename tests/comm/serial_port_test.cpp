// Port services on the simulated line and on a real pty: the same bodies.
#include "comm/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "records/program_state.h"
#include "support/serial_rig.h"
#include "support/sim_machine.h"

namespace {

// Checks the status codes and side effects of the port layer: opening, closing, line settings,
// queue traffic, options and raw com_request calls. A new rig is built before each port_services
// body, so port 1 starts closed and a test that needs it opens it first. Bytes enter through
// rig->far_send and are collected with rig->far_heard, and rig->settle has to run in between so
// that the line can carry them. The tick_wait tests at the end use no rig; they build a
// sim_machine and read the counters of its clock.
line_parm good_line()
{
    return {2400, 0, 8, 1, 0, 0, 0, 0, 1, 250};
}

class port_services : public ::testing::TestWithParam<bool> {
protected:
    // The flag comes from the Values list near the end of the file: false builds the rig for the
    // cases named sim, true for those named pty.
    std::unique_ptr<serial_rig> rig = make_serial_rig(GetParam());
};

TEST_P(port_services, port_open_checks_its_arguments_before_allocating)
{
    struct row {
        int port, rx, tx, irq;
        uint16_t want;
    } rows[] = {
        {0, 1024, 1024, 0, 2},  {9, 1024, 1024, 0, 2},   {1, 7, 1024, 0, 114},
        {1, 1024, 7, 0, 124},   {1, 1024, 1024, 8, 134}, {1, 1024, 1024, -1, 134},
        {5, 1024, 1024, 0, 2},  // passes the range check; the driver knows ports 1-4 only
    };
    for (const row& r : rows) {
        EXPECT_EQ(port_open(r.port, r.rx, r.tx, r.irq, 0), r.want) << "port " << r.port;
        // Port 5 is refused later than the other rows, so memory taken by that point has to be
        // given back as well; all slots are looked at, since ports 0 and 9 may have no slot of
        // their own.
        for (uint8_t* p : prog.link.port_buf)
            EXPECT_EQ(p, nullptr) << "memory kept after " << r.want;
    }
}

// The first open's queues live in port_buf[0], so a refused second open must neither free nor
// replace that block. Closing releases it and clears the slot, which is why the next close answers
// 3.
TEST_P(port_services, a_second_open_answers_9_and_keeps_the_queue_memory_in_use)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    uint8_t* held = prog.link.port_buf[0];
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(port_open(1, 1024, 1024, 0, 0), 9);
    EXPECT_EQ(prog.link.port_buf[0], held);
    // The queues in that memory still work.
    rig->far_send("ok");
    rig->settle();
    char buf[4] = {};
    uint16_t got = 0, waiting = 0, errors = 0;
    EXPECT_EQ(com_read(1, 4, buf, got, waiting, errors), 0);
    EXPECT_EQ(std::string(buf, got), "ok");
    EXPECT_EQ(port_close(1), 0);
    EXPECT_EQ(prog.link.port_buf[0], nullptr);
    EXPECT_EQ(port_close(1), 3);
}

TEST_P(port_services, closing_a_port_that_is_not_open_answers_3_and_keeps_its_slot)
{
    uint8_t* stray = static_cast<uint8_t*>(std::malloc(16));
    // Slot 1 belongs to port 2, as slots count from 0 and ports from 1. The pointer is planted
    // without an open, so a close that cleared the slot before asking the driver would show.
    prog.link.port_buf[1] = stray;
    EXPECT_EQ(port_close(2), 3);
    EXPECT_EQ(prog.link.port_buf[1], stray);
    // Ports outside the driver's range answer 2 for every request.
    EXPECT_EQ(com_close(5), 2);
    EXPECT_EQ(com_close(0), 2);
}

// The expected code is ten times the place of the field in the checking order, plus 4: baud is
// first and gives 14, break_ms is tenth and gives 104. The row with three bad fields expects 24
// because parity is checked before data_bits and break_ms. The two break_ms rows fix the limits at
// 1 and 255.
TEST_P(port_services, line_set_reports_the_first_field_that_is_wrong)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    struct row {
        void (*change)(line_parm&);
        uint16_t want;
    } rows[] = {
        {[](line_parm& l) { l.baud = 2000; }, 14},
        {[](line_parm& l) { l.parity = 3; l.data_bits = 9; l.break_ms = 0; }, 24},
        {[](line_parm& l) { l.data_bits = 4; }, 34},
        {[](line_parm& l) { l.stop_bits = 3; }, 44},
        {[](line_parm& l) { l.xon_out = 2; }, 54},
        {[](line_parm& l) { l.xon_in = -1; }, 64},
        {[](line_parm& l) { l.strip_hi = 2; }, 74},
        {[](line_parm& l) { l.force_hi = 2; }, 84},
        {[](line_parm& l) { l.cts_flow = 2; }, 94},
        {[](line_parm& l) { l.break_ms = 0; }, 104},
        {[](line_parm& l) { l.break_ms = 256; }, 104},
        {[](line_parm& l) { l.baud = 300; }, 0},
    };
    for (const row& r : rows) {
        // Every row starts from a fresh valid record, so a bad field from one row cannot decide
        // the code of the next.
        line_parm lp = good_line();
        r.change(lp);
        EXPECT_EQ(line_set(1, lp), r.want);
    }
    line_parm got{};
    ASSERT_EQ(line_get(1, got), 0);
    EXPECT_EQ(got.baud, 300);   // only the last, valid record reached the port
    EXPECT_EQ(port_close(1), 0);
    EXPECT_EQ(line_set(1, good_line()), 3);
    EXPECT_EQ(line_get(1, got), 3);
}

TEST_P(port_services, line_get_after_open_shows_the_driver_defaults_and_set_values_read_back)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    line_parm lp{};
    ASSERT_EQ(line_get(1, lp), 0);
    EXPECT_EQ(lp.cts_flow, 1);
    EXPECT_EQ(lp.xon_out, 0);
    EXPECT_EQ(lp.xon_in, 0);
    EXPECT_EQ(lp.strip_hi, 0);
    EXPECT_EQ(lp.force_hi, 0);
    EXPECT_EQ(lp.break_ms, 250);
    // The opening speed is left to the line; it only has to be one that baud_table lists.
    bool in_table = false;
    for (int16_t b : baud_table) in_table |= b == lp.baud;
    EXPECT_TRUE(in_table) << lp.baud;

    // (8 data bits without parity: a pty carries nothing else.)
    const line_parm want{1200, 0, 8, 2, 0, 0, 1, 0, 0, 99};
    ASSERT_EQ(line_set(1, want), 0);
    ASSERT_EQ(line_get(1, lp), 0);
    // memcmp covers the whole record, including fields not named here. It would also count
    // padding, so line_parm has to stay free of it.
    EXPECT_EQ(0, std::memcmp(&lp, &want, sizeof lp));

    // The switches start again at open; the break length is kept.
    ASSERT_EQ(port_close(1), 0);
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    ASSERT_EQ(line_get(1, lp), 0);
    EXPECT_EQ(lp.cts_flow, 1);
    EXPECT_EQ(lp.strip_hi, 0);
    EXPECT_EQ(lp.break_ms, 99);
}

TEST_P(port_services, reads_on_empty_and_partly_filled_queues)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    // The odd starting values show that a read answering 10 still writes its outputs: ch, waiting
    // and got must come back as 0.
    uint8_t ch = 0xEE;
    uint16_t waiting = 99, errors = 99, got = 99;
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 10);
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(waiting, 0);
    char buf[8] = {};
    EXPECT_EQ(com_read(1, 6, buf, got, waiting, errors), 10);
    EXPECT_EQ(got, 0);

    rig->far_send("abcd");
    rig->settle();
    EXPECT_EQ(com_rx_status(1, waiting, errors), 0);
    EXPECT_EQ(waiting, 4);
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 0);
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(waiting, 3);
    // Asking for more than is queued is no error: 6 are requested, 3 delivered, and the status is
    // 0. The waiting count is taken after the removal, so it goes from 4 to 3 to 0.
    EXPECT_EQ(com_read(1, 6, buf, got, waiting, errors), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(buf, got), "bcd");
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(errors, 0);
    // A request for zero bytes answers 0 on an empty queue, where a request for 6 answered 10.
    EXPECT_EQ(com_read(1, 0, buf, got, waiting, errors), 0);   // only the counts
    EXPECT_EQ(got, 0);

    // Flushing empties the receive queue.
    rig->far_send("xyz");
    rig->settle();
    EXPECT_EQ(com_flush_rx(1), 0);
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 10);
}

TEST_P(port_services, every_byte_value_crosses_the_line_unchanged_both_ways)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    // good_line leaves the xon, strip_hi and force_hi switches at 0, which this test needs: bytes
    // 0x11 and 0x13 and the upper 128 values must pass as data. The speed is raised because 256
    // characters of 10 bits would take over a second at 2400.
    line_parm fast = good_line();
    fast.baud = 19200;
    ASSERT_EQ(line_set(1, fast), 0);
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    uint16_t sent = 0;
    ASSERT_EQ(com_write(1, 256, all.data(), sent), 0);
    EXPECT_EQ(sent, 256);
    rig->far_send(all);
    rig->settle(300000);   // 256 characters each way at 19200 bit/s take 133 ms
    EXPECT_EQ(rig->far_heard(), all);
    // The buffer and the request exceed 256, so a surplus byte would be read too and spoil the
    // comparison.
    char buf[300];
    uint16_t got = 0, waiting = 0, errors = 0;
    EXPECT_EQ(com_read(1, 300, buf, got, waiting, errors), 0);
    EXPECT_EQ(std::string(buf, got), all);
    EXPECT_EQ(errors, 0);
}

TEST_P(port_services, requests_on_a_port_that_is_not_open_answer_3)
{
    uint8_t ch;
    uint16_t w, e, n;
    int v;
    EXPECT_EQ(com_putc(1, 'x'), 3);
    EXPECT_EQ(com_write(1, 1, "x", n), 3);
    // The sent count is set to 0 even when the port is refused.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(com_getc(1, ch, w, e), 3);
    EXPECT_EQ(com_get_option(1, 1, v), 3);
    EXPECT_EQ(com_flush_tx(1), 3);
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    // Options and control sub-codes outside their ranges answer 4.
    EXPECT_EQ(com_set_option(1, 11, 0), 4);
    EXPECT_EQ(com_set_option(1, 1, 9), 4);
    EXPECT_EQ(com_set_option(1, 3, 4), 4);
    EXPECT_EQ(com_get_option(1, 0, v), 4);
    com_req r{};
    // A raw request packs its number in the low byte of w[0], here 6 with a 1 above it (0x0106),
    // and the sub-code in w[1]. The status comes back in that same low byte, hence the mask.
    r.w[0] = 6 | 1 << 8;
    r.w[1] = 6;
    com_request(r);
    EXPECT_EQ(r.w[0] & 0xFF, 4);
}

INSTANTIATE_TEST_SUITE_P(lines, port_services, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pty" : "sim"; });

// ---------------------------------------------------------------- tick_wait

TEST(tick_wait, sleeps_the_ticks_and_counts_across_midnight)
{
    // The second start lies three ticks before the counter returns to 0, so a wait of 10 ends with
    // the counter near 7. Comparing with start plus 10 would not work there.
    for (uint32_t start : {uint32_t{1000}, ticks_per_day - 3}) {
        sim_machine m;
        m.clock.start_tick = start;
        const uint64_t waits = m.clock.waits;
        // A wait of zero ticks must return without sleeping or moving the clock.
        tick_wait(0);
        EXPECT_EQ(m.clock.now, 0u);
        EXPECT_EQ(m.clock.waits, waits);
        tick_wait(10);
        const double ticks = m.clock.now / us_per_tick;
        EXPECT_GE(ticks, 10.0) << start;
        EXPECT_LT(ticks, 10.01) << start;
        EXPECT_LE(m.clock.waits - waits, 2u) << "it sleeps, it does not poll";
    }
}

TEST(tick_wait, a_tick_count_read_reports_the_counter)
{
    sim_machine m;
    // The value needs more than 16 bits, so it shows the word order: w[2] holds the high half,
    // 0x0001, and w[3] the low half, 0x2345.
    m.clock.start_tick = 0x12345;
    com_req r{};
    r.w[0] = 8;
    com_request(r);
    EXPECT_EQ(uint32_t(r.w[2]) << 16 | r.w[3], 0x12345u);
    r = {};
    r.w[0] = 20;   // the BIOS serial service does not exist here
    com_request(r);
    EXPECT_EQ(r.w[0] & 0xFF, 4);
}

}  // namespace
