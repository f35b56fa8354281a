// The simulated line: the driver's queues, switches and errors, with the
// time characters take on the wire.
#include "platform/serial/serial_sim.h"

#include <gtest/gtest.h>

#include "comm/serial_port.h"
#include "platform/platform.h"
#include "records/program_state.h"
#include "support/sim_machine.h"

namespace {

// The members' order matters: line and far take the machine's clock, so m must be built first and
// destroyed last. The tests call the program's own port functions, which reach the simulated line
// through plat.serial, while the script far plays the other end and records what it hears. Time is
// the simulated clock, so exact arrival times can be checked.
struct sim_line_test : ::testing::Test {
    sim_machine m;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};
    sim_line_test()
    {
        // The link state is global, so it is reset before and after each test. The destructor's
        // body runs while line still exists.
        link_reset();
        line.connect(1, &far);
        plat.serial = &line;
    }
    ~sim_line_test() override { link_reset(); }

    void open_at(int16_t baud, uint16_t rx = 1024, uint16_t tx = 1024, int16_t data = 8,
                 int16_t parity = 0, int16_t stop = 1)
    {
        ASSERT_EQ(port_open(1, rx, tx, 0, 0), 0);
        // line_parm takes parity before data bits, the reverse of open_at's own parameters.
        const line_parm lp{baud, parity, data, stop, 0, 0, 0, 0, 1, 250};
        ASSERT_EQ(line_set(1, lp), 0);
    }
    std::string read_all(uint16_t* errors_out = nullptr)
    {
        char buf[2048];
        uint16_t got = 0, waiting = 0, errors = 0;
        // The buffer is larger than any receive queue opened here, so one call empties the queue.
        // The read also clears the error word, so calling without errors_out discards the errors.
        com_read(1, sizeof buf, buf, got, waiting, errors);
        if (errors_out) *errors_out = errors;
        return std::string(buf, got);
    }
    void write(const std::string& s, uint16_t expect_status = 0)
    {
        uint16_t sent = 0;
        EXPECT_EQ(com_write(1, static_cast<uint16_t>(s.size()), s.data(), sent), expect_status);
    }
};

TEST_F(sim_line_test, characters_take_their_bits_of_time_at_the_line_speed)
{
    // A character is a start bit, the data bits, an optional parity bit and the stop bits. For 7
    // data bits with parity that is 1 + 7 + 1 + 1 = 10, and 10 / 2400 s rounds to 4167 us; 11 /
    // 19200 s rounds to 573 us.
    struct row {
        int16_t baud, data, parity, stop;
        uint64_t char_us;
    } rows[] = {
        {2400, 8, 0, 1, 4167},   // 10 bits
        {2400, 7, 2, 1, 4167},   // 7 data + parity: still 10
        {1200, 8, 0, 2, 9167},   // 11 bits
        {19200, 8, 1, 1, 573},   // 11 bits
    };
    for (const row& r : rows) {
        open_at(r.baud, 1024, 1024, r.data, r.parity, r.stop);
        EXPECT_EQ(line.char_time_us(1), r.char_us);
        far.heard.clear();
        const uint64_t t0 = m.clock.now;
        write("ABC");
        plat_sleep_us(100000);
        ASSERT_EQ(far.heard.size(), 3u);
        // A character counts as heard when its last bit is through, so at 2400 the three come at
        // t0 + 4167, 8334 and 12501.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(far.heard[i].at_us, t0 + (i + 1) * r.char_us);
        ASSERT_EQ(port_close(1), 0);
    }
    // The far end's characters take the same time the other way.
    open_at(2400);
    const uint64_t t0 = m.clock.now + 1000;
    far.at(t0).send("xy");
    // With no deadline only the serial event can end the wait. It returns at the first character's
    // arrival, so the second needs a wait of its own.
    plat_wait(never_us, wake_serial);
    EXPECT_EQ(m.clock.now, t0 + 4167);
    EXPECT_EQ(read_all(), "x");
    plat_wait(never_us, wake_serial);
    EXPECT_EQ(m.clock.now, t0 + 2 * 4167);
    EXPECT_EQ(read_all(), "y");
}

TEST_F(sim_line_test, cts_low_holds_the_queue_until_it_is_full)
{
    far.cts(false).at(2000000).cts(true);
    open_at(2400, 1024, 16);
    uint16_t sent = 0;
    // CTS is low from the start, so nothing leaves the queue: 16 of the 20 characters fit, and the
    // status 7 comes with the count that was taken.
    EXPECT_EQ(com_write(1, 20, "0123456789abcdefghij", sent), 7);
    EXPECT_EQ(sent, 16);
    EXPECT_EQ(com_putc(1, 'x'), 7);
    plat_sleep_us(1000000);
    EXPECT_TRUE(far.heard.empty());
    plat_sleep_us(1200000);   // CTS came up at 2 s: 16 characters take 67 ms
    EXPECT_EQ(far.heard_text(), "0123456789abcdef");
    EXPECT_EQ(far.heard.front().at_us, 2000000u + 4167);
    // With cts_flow off CTS does not matter.
    far.cts(false);
    // Gives the CTS change time to take effect before the write; otherwise the first character
    // could already be on its way.
    plat_sleep_us(1000);
    write("zz");
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard.size(), 16u);
    // Option 9 is cts_flow. Turning it off must start the two waiting characters without another
    // write, which makes 16 + 2 = 18.
    ASSERT_EQ(com_set_option(1, 9, 0), 0);
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard.size(), 18u);
}

TEST_F(sim_line_test, a_full_receive_queue_loses_characters_with_the_overflow_bit)
{
    open_at(9600, 8, 1024);
    far.send("0123456789");
    plat_sleep_us(100000);
    uint16_t errors = 0;
    // The characters that came first are kept, and the two that found the queue full are lost.
    EXPECT_EQ(read_all(&errors), "01234567");
    EXPECT_EQ(errors, line_err::overflow);
    far.send("z");
    plat_sleep_us(100000);
    EXPECT_EQ(read_all(&errors), "z");
    EXPECT_EQ(errors, 0) << "the error word is cleared by the read that returned it";
}

TEST_F(sim_line_test, line_errors_are_reported_by_the_next_read)
{
    open_at(2400);
    far.send("a").send_error('b', line_err::framing).send_error(0, line_err::brk).send("c");
    plat_sleep_us(100000);
    uint8_t ch = 0;
    uint16_t waiting = 0, errors = 0;
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 0);
    EXPECT_EQ(ch, 'a');
    // Errors belong to the line and not to a character: all four items arrived before this read,
    // so reading the 'a' reports the trouble of the later ones. The 'b' with the framing error is
    // still delivered.
    EXPECT_EQ(errors, line_err::framing | line_err::brk);
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 0);
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(errors, 0);
}

TEST_F(sim_line_test, xoff_from_the_far_end_pauses_sending_when_obeyed)
{
    open_at(2400);
    ASSERT_EQ(com_set_option(1, 5, 1), 0);
    far.send(0x13).wait(500000).send(0x11).wait(500000).send(0x13);
    // The XOFF needs 4167 us to arrive, so after 10 ms it is in force before anything is written.
    plat_sleep_us(10000);
    write("hello");
    plat_sleep_us(300000);
    EXPECT_EQ(far.heard_text(), "");
    uint16_t errors = 0;
    EXPECT_EQ(read_all(&errors), "") << "XON and XOFF do not enter the queue";
    EXPECT_EQ(errors, line_err::xoff_received);
    plat_sleep_us(400000);   // XON at 0.5 s
    // By now 710 ms have passed. The XON came shortly after 500 ms, and five characters take about
    // 21 ms.
    EXPECT_EQ(far.heard_text(), "hello");
    read_all(&errors);
    EXPECT_EQ(errors, line_err::xon_received);
    // Paused again; switching xon_out off ends the pause.
    plat_sleep_us(600000);
    write("!");
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard_text(), "hello");
    // The waiting character must go out without a new write and without an XON from the far end.
    ASSERT_EQ(com_set_option(1, 5, 0), 0);
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard_text(), "hello!");
    // Without xon_out they are ordinary characters.
    far.send(0x13);
    plat_sleep_us(100000);
    EXPECT_EQ(read_all(), "\x13");
}

TEST_F(sim_line_test, xon_in_sends_xoff_as_the_queue_fills_and_xon_as_it_drains)
{
    open_at(9600, 16, 64);
    ASSERT_EQ(com_set_option(1, 6, 1), 0);
    far.send("0123456789AB");   // 12 of 16: three quarters
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard_text(), "\x13");
    // The read that drains the queue sends XON at once and reports both.
    uint16_t errors = 0;
    EXPECT_EQ(read_all(&errors), "0123456789AB");
    EXPECT_EQ(errors, line_err::xoff_sent | line_err::xon_sent);
    plat_sleep_us(10000);
    EXPECT_EQ(far.heard_text(), "\x13\x11");
    // Switching xon_in off while an XOFF is in force sends the XON too.
    far.send("0123456789AB");
    plat_sleep_us(100000);
    // The 12 characters are still unread, so it is the switch and not a drained queue that sends
    // the XON. Without it the far end would stay paused.
    ASSERT_EQ(com_set_option(1, 6, 0), 0);
    plat_sleep_us(10000);
    EXPECT_EQ(far.heard_text(), "\x13\x11\x13\x11");
}

TEST_F(sim_line_test, bit_7_is_stripped_or_forced)
{
    open_at(9600);
    ASSERT_EQ(com_set_option(1, 7, 1), 0);
    far.send("\xC1");
    write("\xC2");
    plat_sleep_us(10000);
    // Stripping works both ways: 0xC1 is read as 0x41, 'A', and the 0xC2 written is heard as 0x42,
    // 'B'. Forcing then turns 'C', 0x43, into 0xC3.
    EXPECT_EQ(read_all(), "A");
    ASSERT_EQ(com_set_option(1, 7, 0), 0);
    ASSERT_EQ(com_set_option(1, 8, 1), 0);
    write("C");
    plat_sleep_us(10000);
    EXPECT_EQ(far.heard_text(), "B\xC3");
}

TEST_F(sim_line_test, flushing_drops_the_queue_but_not_the_character_on_the_wire)
{
    open_at(2400);
    write("0123456789");
    // No time passes between the write and the flush, yet the '0' is already on the wire and is
    // finished; the other nine are dropped.
    EXPECT_EQ(com_flush_tx(1), 0);
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard_text(), "0");
    EXPECT_EQ(line.sent_text(1), "0");
    // Closing drops what is queued too, and lowers DTR.
    write("abc");
    ASSERT_EQ(port_close(1), 0);
    plat_sleep_us(100000);
    EXPECT_EQ(far.heard_text(), "0a");
    ASSERT_EQ(far.dtr_changes.size(), 2u);
    EXPECT_TRUE(far.dtr_changes[0].first);
    EXPECT_FALSE(far.dtr_changes[1].first);
    EXPECT_FALSE(line.dtr(1));
}

TEST_F(sim_line_test, a_corrupted_character_reaches_the_far_end_changed)
{
    open_at(9600);
    // Character 1, counted from 0, is the 'B': 0x42 changed by 0x20 is 0x62, 'b'. sent_text keeps
    // what the program sent, so the two records differ.
    line.corrupt_sent(1, 1, 0x20);
    write("ABC");
    plat_sleep_us(10000);
    EXPECT_EQ(far.heard_text(), "AbC");
    EXPECT_EQ(line.sent_text(1), "ABC");
}

TEST_F(sim_line_test, ports_without_a_line_refuse_to_open)
{
    line.set_kind(2, sim_port_kind::not_a_line);
    line.set_kind(3, sim_port_kind::busy);
    EXPECT_EQ(port_open(2, 64, 64, 0, 0), 4);
    EXPECT_EQ(port_open(3, 64, 64, 0, 0), 5);
    EXPECT_EQ(port_open(4, 64, 64, 0, 0), 6);
    EXPECT_EQ(port_open(1, 64, 64, 0, 0x2F8), 4) << "not the first port's address";
    // The refused attempt just before must not leave port 1 taken.
    EXPECT_EQ(port_open(1, 64, 64, 0, 0x3F8), 0);
    // Entry 0 belongs to port 1, the one that opened. The others must be null, so a refused open
    // leaves no buffer behind.
    for (int p = 1; p < 8; ++p) EXPECT_EQ(prog.link.port_buf[p], nullptr);
}

}  // namespace
