// The block sender on the simulated line at 2400 bit/s, against scripted
// receivers and the host's block receiver.
#include "comm/block_proto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "comm/serial_port.h"
#include "host/block_receiver.h"
#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "platform/serial/serial_sim.h"
#include "records/program_state.h"
#include "support/sim_machine.h"
#include "ui/video.h"

namespace {

constexpr char ack = 6, nak = 21, eot = 4;
constexpr uint64_t char_us = 4167;   // 10 bits at 2400 bit/s

// The 132 bytes of block `number` carrying `data` (padded with 0x00).
std::string frame(unsigned number, std::string data)
{
    // The frame is the byte 1, the number, its complement to 255, 128 data bytes and the low byte
    // of their sum: 3 + 128 + 1 = 132. Only the low byte of the number is kept, so block 256
    // starts 1, 0, 255.
    data.resize(128, '\0');
    unsigned sum = 0;
    for (char c : data) sum += static_cast<uint8_t>(c);
    const uint8_t n = static_cast<uint8_t>(number & 0xFF);
    return std::string(1, 1) + static_cast<char>(n) + static_cast<char>(255 - n) + data +
           static_cast<char>(sum & 0xFF);
}

// Numbering starts at 1. A file of 300 bytes gives frames at offsets 0, 128 and 256, the last with
// 44 bytes of data; an empty file gives no frame at all.
std::string frames_of(const std::string& file)
{
    std::string s;
    for (size_t off = 0, n = 1; off < file.size(); off += 128, ++n) s += frame(n, file.substr(off, 128));
    return s;
}

// The line and the scripted far end both hold on to the clock inside m, so m must stay declared
// before them.
struct block_test : ::testing::Test {
    sim_machine m;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};
    parm_pk* pk = nullptr;

    block_test()
    {
        link_reset();
        plat.serial = &line;
    }
    ~block_test() override
    {
        delete pk;
        link_reset();
    }
    // A test may call this again with another far end after closing port 1: pk_init keeps a
    // parameter block that already exists and only resets it. A failed ASSERT in here ends this
    // function, not the test that called it.
    void open(serial_far_end* f, uint16_t tx_size = 1024, int16_t data_bits = 8)
    {
        line.connect(1, f);
        ASSERT_EQ(port_open(1, 1024, tx_size, 0, 0), 0);
        const line_parm lp{2400, 0, data_bits, 1, 0, 0, 0, 0, 1, 250};
        ASSERT_EQ(line_set(1, lp), 0);
        ASSERT_EQ(pk_init(&pk), 0);
    }
    uint16_t send(const std::string& name, const std::string& content, uint16_t& blocks)
    {
        m.write_file(name, content);
        return pk_send_file(name.c_str(), blocks);
    }
    // This counts headers, data and checksums as well as control characters, so it suits only
    // files whose frames do not contain the character.
    size_t count_of(char c) const
    {
        const std::string s = line.sent_text(1);
        return static_cast<size_t>(std::count(s.begin(), s.end(), c));
    }
};

TEST_F(block_test, a_file_goes_as_numbered_blocks_with_zero_padding_and_one_eot)
{
    open(&far);
    far.send(nak);
    for (int i = 0; i < 3; ++i) far.hear(132).send(ack);
    far.hear(1).send(ack);
    const std::string file = byte_pattern(300);
    // The odd starting value shows whether the sender really sets the count.
    uint16_t blocks = 99;
    EXPECT_EQ(send("f300.bin", file, blocks), 0);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(line.sent_text(1), frames_of(file) + eot);
    // Two frames of 132, the 3 header bytes and the last 44 data bytes (300 - 256) lead to the
    // padding, which is 128 - 44 = 84 bytes.
    EXPECT_EQ(line.sent_text(1).substr(2 * 132 + 3 + 44, 84), std::string(84, '\0'));
    EXPECT_EQ(m.text(64, 8, 4), "   3");
    EXPECT_EQ(m.attr(64, 8), 14);
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(block_test, empty_files_and_whole_block_files_send_no_empty_block)
{
    // With size 0 the script goes from the start NAK straight to EOT, and with 128 or 256 no extra
    // block of padding may follow. Each pass closes the port so that the next can open it with a
    // new receiver.
    for (size_t size : {size_t{0}, size_t{128}, size_t{256}}) {
        sim_script rx{&m.clock.now};
        open(&rx);
        rx.send(nak);
        for (size_t i = 0; i < size / 128; ++i) rx.hear(132).send(ack);
        rx.hear(1).send(ack);
        const std::string file = byte_pattern(size);
        uint16_t blocks = 99;
        EXPECT_EQ(send("whole.bin", file, blocks), 0) << size;
        EXPECT_EQ(blocks, size / 128);
        EXPECT_EQ(rx.heard_text(), frames_of(file) + eot);
        ASSERT_EQ(port_close(1), 0);
    }
}

TEST_F(block_test, nak_twice_then_ack_sends_the_block_three_times_on_one_budget)
{
    open(&far);
    // By the count in the next test, the two refused tries use three attempts each and the third
    // try two more before its ACK. That makes 8 of 12, so a budget shared by all three tries is
    // enough.
    far.send(nak).hear(132).send(nak).hear(132).send(nak).hear(132).send(ack).hear(1).send(ack);
    const std::string file = byte_pattern(100);
    uint16_t blocks = 0;
    EXPECT_EQ(send("f.bin", file, blocks), 0);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(line.sent_text(1), frame(1, file) + frame(1, file) + frame(1, file) + eot);
}

TEST_F(block_test, naks_and_empty_polls_draw_on_the_same_twelve_attempts)
{
    // Each try: two empty polls while the block is on the wire (0.55 s),
    // and the NAK. Twelve attempts run out in the fourth try.
    open(&far);
    far.send(nak);
    // Twenty NAKs are more than the sender can use, so it is the budget that ends the test and not
    // the script. The fourth NAK takes the twelfth attempt, hence four copies of the block and no
    // fifth.
    for (int i = 0; i < 20; ++i) far.hear(132).send(nak);
    uint16_t blocks = 99;
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 258);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(line.sent(1).size(), 4u * 132);
    EXPECT_EQ(count_of(eot), 0u);
}

TEST_F(block_test, characters_0x43_and_can_are_ignored_at_an_attempt_each)
{
    open(&far);
    // Two empty polls and these three characters use 5 of the 12 attempts before the ACK. The 133
    // bytes checked below are one block and EOT, so none of the three caused a repeat.
    far.send(nak).hear(132).send("\x43\x43\x18").send(ack).hear(1).send(ack);
    uint16_t blocks = 0;
    EXPECT_EQ(send("f.bin", byte_pattern(50), blocks), 0);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(line.sent(1).size(), 133u);
}

TEST_F(block_test, silence_after_a_block_fails_after_twelve_polls_of_ten_ticks)
{
    open(&far);
    far.send(nak).hear(132).send(ack).hear(132).send(ack);   // then nothing
    uint16_t blocks = 0;
    // Silence gives 257, while NAKs that use up the attempts give 258. The count covers
    // acknowledged blocks only, so the third block, though sent, is left out.
    EXPECT_EQ(send("f.bin", byte_pattern(300), blocks), 257);
    EXPECT_EQ(blocks, 2);
    ASSERT_EQ(line.sent(1).size(), 3u * 132) << "the block is not sent again";
    // Block 3 was queued when the second ACK arrived.
    const uint64_t queued = far.heard[2 * 132 - 1].at_us + char_us;
    EXPECT_NEAR((m.clock.now - queued) / us_per_tick, 120.0, 0.5);
    EXPECT_EQ(m.text(64, 8, 4), "   2");
}

TEST_F(block_test, a_character_waiting_on_another_port_does_not_shorten_the_pauses)
{
    sim_script other{&m.clock.now};
    // Nobody reads these two characters, so they wait on port 2 throughout. If a pause ended on
    // input from any port, the total would fall well below 120 ticks.
    other.send("zz");
    line.connect(2, &other);
    ASSERT_EQ(port_open(2, 64, 64, 0, 0), 0);
    open(&far);
    far.send(nak);
    uint16_t blocks = 0;
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 257);
    // The first byte is heard one character time after it was queued, so that time is taken off
    // again. The test for an empty list keeps front() from being called when nothing was sent.
    const uint64_t queued = far.heard.empty() ? 0 : far.heard.front().at_us - char_us;
    EXPECT_NEAR((m.clock.now - queued) / us_per_tick, 120.0, 0.5);
}

TEST_F(block_test, a_prompt_ack_is_seen_when_it_arrives)
{
    open(&far);
    // The block is sent directly, without pk_send_file, so the script has no start NAK.
    far.hear(132).wait(50000).send(ack);
    const std::string data = byte_pattern(128);
    const uint64_t t0 = m.clock.now;
    EXPECT_EQ(pk_send_block(reinterpret_cast<const uint8_t*>(data.data()), 1), 0);
    // The time is exact: 132 characters take 550044 us, the receiver waits 50000 and the ACK
    // itself takes 4167, 604211 in all. A pause that ran its full ten ticks after the ACK would
    // end later.
    EXPECT_EQ(m.clock.now, t0 + 132 * char_us + 50000 + char_us);
    EXPECT_EQ(pk->attempts, 2) << "two pauses, the second ended by the ACK";
}

TEST_F(block_test, eot_goes_once_and_only_ack_ends_it)
{
    open(&far);
    // The NAK after EOT is passed over: the sender neither repeats EOT nor gives up, and the ACK
    // behind it ends the file.
    far.send(nak).hear(132).send(ack).hear(1).send(nak).send(ack);
    uint16_t blocks = 0;
    EXPECT_EQ(send("f.bin", byte_pattern(20), blocks), 0);
    EXPECT_EQ(count_of(eot), 1u);

    sim_script deaf{&m.clock.now};
    ASSERT_EQ(port_close(1), 0);
    open(&deaf);
    deaf.send(nak).hear(132).send(ack).hear(1).send(nak);
    // With no ACK for EOT the result is 303, yet the count stays 1 because the block itself was
    // acknowledged.
    EXPECT_EQ(send("f.bin", byte_pattern(20), blocks), 303);
    EXPECT_EQ(blocks, 1);
    const std::string heard = deaf.heard_text();
    EXPECT_EQ(heard.back(), eot);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), eot), 1);
}

TEST_F(block_test, block_256_is_numbered_0_and_the_host_gets_every_byte)
{
    block_receiver rx;
    open(&rx);
    // The length is 33068 bytes: 256 full blocks, then 300 bytes in three more, 259 in all. That
    // carries the one-byte number past 255.
    const std::string file = byte_pattern(256 * 128 + 300);
    uint16_t blocks = 0;
    EXPECT_EQ(send("big.bin", file, blocks), 0);
    EXPECT_EQ(blocks, 259);
    const std::string sent = line.sent_text(1);
    // Block 256 starts at offset 255 * 132, with its number at +1 and the complement at +2. The
    // block after it is numbered 1 again.
    EXPECT_EQ(static_cast<uint8_t>(sent[255 * 132 + 1]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(sent[255 * 132 + 2]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(sent[256 * 132 + 1]), 0x01);
    ASSERT_TRUE(rx.complete());
    std::string padded = file;
    padded.resize(259 * 128, '\0');
    EXPECT_EQ(std::string(rx.data.begin(), rx.data.end()), padded);
    EXPECT_EQ(m.text(64, 8, 4), " 259");
}

TEST_F(block_test, the_line_settings_are_checked_before_anything_happens)
{
    open(&far, 1024, 7);
    far.send(nak);
    // This gives the NAK time to arrive before the call. It can then be found still waiting
    // afterwards, and an unmoved clock shows that the sender did not wait for anything.
    plat_sleep_us(100000);
    const uint64_t t0 = m.clock.now;
    uint16_t blocks = 99;
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 306);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(m.clock.now, t0);
    EXPECT_TRUE(line.sent(1).empty());
    uint16_t waiting = 0, errors = 0;
    EXPECT_EQ(com_rx_status(1, waiting, errors), 0);
    EXPECT_EQ(waiting, 1) << "the start NAK was not taken";

    // Option 3 goes back to eight data bits, or the 306 check would answer first and 307 would not
    // be reached. Options 5 and 6 are each set alone and cleared again, so either one is shown to
    // be enough.
    ASSERT_EQ(com_set_option(1, 3, 3), 0);
    for (int option : {5, 6}) {
        ASSERT_EQ(com_set_option(1, option, 1), 0);
        EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 307);
        ASSERT_EQ(com_set_option(1, option, 0), 0);
    }
    EXPECT_TRUE(line.sent(1).empty());
}

TEST_F(block_test, a_missing_file_is_found_missing_only_after_the_start_signal)
{
    open(&far);
    far.at(5000000).send(nak);
    uint16_t blocks = 99;
    // The helper send() would create the file, so the sender is called directly. The clock check
    // below puts the failure at the moment the NAK has fully arrived.
    EXPECT_EQ(pk_send_file("missing.bin", blocks), 300);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(m.clock.now, 5000000 + char_us);
    EXPECT_TRUE(line.sent(1).empty());
}

TEST_F(block_test, no_start_signal_gives_302_after_twelve_passes_of_twelve_polls)
{
    open(&far);
    const uint64_t t0 = m.clock.now;
    uint16_t blocks = 99;
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 302);
    EXPECT_EQ(blocks, 0);
    EXPECT_NEAR((m.clock.now - t0) / us_per_tick, 12 * 12 * 10, 0.5);   // about 79 s

    // A receiver that asks for CRC mode with 0x43 never starts this sender.
    sim_script crc{&m.clock.now};
    ASSERT_EQ(port_close(1), 0);
    open(&crc);
    // Thirty characters three seconds apart span about 90 s, longer than the 79 s the sender waits
    // at most, so they do not run dry before it gives up.
    for (int i = 0; i < 30; ++i) crc.send("C").wait(3000000);
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 302);
    EXPECT_TRUE(line.sent(1).empty());
}

TEST_F(block_test, line_noise_never_passes_for_an_acknowledgement)
{
    struct row {
        const char* what;
        uint8_t byte;
        uint16_t errors;
    } rows[] = {
        {"corrupted ACK", 0x86, 0},
        {"ACK with a parity error", 0x06, line_err::parity},
        {"ACK with a framing error", 0x06, line_err::framing},
        {"NUL", 0x00, 0},
        {"CAN", 0x18, 0},
        {"NAK with a break", 0x15, line_err::brk},
    };
    // Each row is tried twice, because a sender could fail either way: by taking the noise for an
    // ACK, or by letting it spoil the real ACK that follows.
    for (const row& r : rows) {
        // Only noise after the block: the sender gives up, never claims it.
        {
            sim_script rx{&m.clock.now};
            open(&rx);
            rx.send(nak).hear(132);
            for (int i = 0; i < 20; ++i) rx.send_error(r.byte, r.errors).wait(100000);
            uint16_t blocks = 99;
            const uint16_t st = send("f.bin", byte_pattern(10), blocks);
            // Either failure code will do here; what matters is that the file fails and no block
            // is counted.
            EXPECT_TRUE(st == 257 || st == 258) << r.what << " " << st;
            EXPECT_EQ(blocks, 0) << r.what;
            ASSERT_EQ(port_close(1), 0);
        }
        // Noise and then a clean ACK: the attempt is used and the block goes.
        {
            sim_script rx{&m.clock.now};
            open(&rx);
            rx.send(nak).hear(132).send_error(r.byte, r.errors).send(ack).hear(1).send(ack);
            uint16_t blocks = 0;
            EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 0) << r.what;
            EXPECT_EQ(blocks, 1);
            // 133 bytes are one block and EOT. For the NAK with a break this also shows that a
            // damaged NAK does not make the sender repeat the block.
            EXPECT_EQ(rx.heard.size(), 133u) << r.what << ": the block went once";
            ASSERT_EQ(port_close(1), 0);
        }
    }
}

TEST_F(block_test, a_damaged_block_is_asked_for_again_by_the_host)
{
    block_receiver rx;
    open(&rx);
    line.corrupt_sent(1, 50, 0x01);   // a data byte of block 1
    const std::string file = byte_pattern(200);
    uint16_t blocks = 0;
    EXPECT_EQ(send("f.bin", file, blocks), 0);
    EXPECT_EQ(rx.naks_sent, 2u);   // the start, and the damaged block
    // Block 1 goes twice, block 2 once, and EOT adds one byte: 397 in all.
    EXPECT_EQ(line.sent(1).size(), 3u * 132 + 1);
    std::string padded = file;
    padded.resize(256, '\0');
    EXPECT_EQ(std::string(rx.data.begin(), rx.data.end()), padded);
}

TEST_F(block_test, a_full_transmit_queue_pauses_and_runs_out_of_attempts)
{
    // CTS low: a 64-byte queue cannot take the block.
    far.send(nak).cts(false);
    // The script has already lowered CTS when the port opens, so nothing drains. The queue of 64
    // bytes is smaller than one frame of 132.
    open(&far, 64);
    uint16_t blocks = 99;
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 258);
    EXPECT_EQ(blocks, 0);
    EXPECT_TRUE(line.sent(1).empty());

    // CTS back up in time: the pauses just wait for it.
    ASSERT_EQ(port_close(1), 0);
    sim_script slow{&m.clock.now};
    // Three seconds are less than six pauses of about 0.55 s, so attempts are left for the block
    // and its ACK once CTS rises.
    slow.send(nak).cts(false).wait(3000000).cts(true).hear(132).send(ack).hear(1).send(ack);
    open(&slow, 64);
    EXPECT_EQ(send("f.bin", byte_pattern(10), blocks), 0);
    EXPECT_EQ(blocks, 1);
}

TEST_F(block_test, a_read_error_stops_the_file_without_eot)
{
    block_receiver rx;
    open(&rx);
    m.write_file("f.bin", byte_pattern(400));
    // The failure at byte 200 falls in the second block, bytes 128 to 255, so one block is sent
    // and counted first. EOT must not follow, as the receiver would take the shortened file for a
    // complete one. The file has to be closed on this path too.
    files_inject_read_failure("f.bin", 200);
    uint16_t blocks = 0;
    EXPECT_EQ(pk_send_file("f.bin", blocks), 301);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(count_of(eot), 0u);
    EXPECT_EQ(files_open_count(), 0);
}

// open() is not called, so pk is still null for the first calls. pk_checksum has its own
// convention: 0 means no checksum was made and 1 means it was, while the others answer 256.
TEST_F(block_test, without_a_parameter_block_everything_answers_256)
{
    uint16_t blocks = 99;
    uint8_t ch = 0, check = 0;
    const uint8_t data[128] = {};
    EXPECT_EQ(pk_send_file("f.bin", blocks), 256);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(pk_send_block(data, 1), 256);
    EXPECT_EQ(pk_send_eot(), 256);
    EXPECT_EQ(pk_wait_char("\x06", ch), 256);
    EXPECT_EQ(pk_putc('x'), 256);
    EXPECT_EQ(pk_write(data, 1), 256);
    EXPECT_EQ(pk_checksum(data, check), 0);

    ASSERT_EQ(pk_init(&pk), 0);
    parm_pk* first = pk;
    // These values differ from the defaults, so the checks after the second pk_init prove that it
    // resets the block in place. The pointer stays the same, which is what lets open() run
    // repeatedly on one pk.
    pk->retries = 3;
    pk->port = 2;
    pk->check_type = 1;
    EXPECT_EQ(pk_checksum(data, check), 0) << "an unknown kind of check";
    ASSERT_EQ(pk_init(&pk), 0);
    EXPECT_EQ(pk, first);
    EXPECT_EQ(pk->retries, 12);
    EXPECT_EQ(pk->port, 1);
    EXPECT_EQ(pk->delay, 10);
    EXPECT_EQ(pk->block_size, 128);
    uint8_t ones[128];
    std::fill(std::begin(ones), std::end(ones), 3);
    EXPECT_EQ(pk_checksum(ones, check), 1);
    // The sum is 384, and its low byte is 128.
    EXPECT_EQ(check, (3 * 128) & 0xFF);
}

}  // namespace
