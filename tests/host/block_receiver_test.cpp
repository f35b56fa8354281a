// The host's block receiver fed directly: start signal, checks, repeats,
// broken-off blocks, the end, and its fault switches.
#include "host/block_receiver.h"

#include <gtest/gtest.h>

#include "support/serial_drive.h"

namespace {

constexpr uint64_t ms = 1000;
constexpr char ack = 6, nak = 21, can = 24;

std::string frame(unsigned number, char fill)
{
    const std::string data(128, fill);
    unsigned sum = 0;
    for (char c : data) sum += static_cast<uint8_t>(c);
    const uint8_t n = static_cast<uint8_t>(number & 0xFF);
    return std::string(1, 1) + static_cast<char>(n) + static_cast<char>(255 - n) + data +
           static_cast<char>(sum & 0xFF);
}

TEST(block_receiver, asks_to_start_at_intervals_and_gives_up)
{
    block_receiver_settings s;
    s.start_interval_us = 3000 * ms;
    s.start_limit = 3;
    block_receiver rx(s);
    rx.dtr(true, 0);
    EXPECT_EQ(far_run(rx, 0), std::string(1, nak));
    EXPECT_EQ(far_run(rx, 8999 * ms), std::string(2, nak));
    EXPECT_EQ(rx.state, block_receiver::starting);
    far_run(rx, 9000 * ms);
    EXPECT_EQ(rx.state, block_receiver::failed);
}

TEST(block_receiver, checks_each_block_and_answers_it)
{
    block_receiver rx;
    rx.dtr(true, 0);
    uint64_t t = 0;
    far_run(rx, t);
    auto feed = [&](const std::string& bytes) {
        t += 10 * ms;
        far_type(rx, bytes, t);
        return far_run(rx, t);
    };
    EXPECT_EQ(feed(frame(1, 'a')), std::string(1, ack));
    std::string bad_sum = frame(2, 'b');
    bad_sum[131] ^= 1;
    EXPECT_EQ(feed(bad_sum), std::string(1, nak));
    std::string bad_number = frame(2, 'b');
    bad_number[2] ^= 1;
    EXPECT_EQ(feed(bad_number), std::string(1, nak));
    EXPECT_EQ(feed(frame(1, 'a')), std::string(1, ack)) << "a repeat is acknowledged again";
    EXPECT_EQ(feed(frame(2, 'b')), std::string(1, ack));
    // A block broken off: after a second of silence it is dropped and asked for.
    far_type(rx, frame(3, 'c').substr(0, 60), t);
    EXPECT_EQ(far_run(rx, t + 999 * ms), "");
    t += 1000 * ms;
    EXPECT_EQ(far_run(rx, t), std::string(1, nak));
    EXPECT_EQ(feed(frame(3, 'c')), std::string(1, ack));
    EXPECT_EQ(feed("\x04"), std::string(1, ack));
    EXPECT_TRUE(rx.complete());
    EXPECT_EQ(rx.blocks, 3u);
    EXPECT_EQ(std::string(rx.data.begin(), rx.data.end()),
              std::string(128, 'a') + std::string(128, 'b') + std::string(128, 'c'));
}

TEST(block_receiver, block_numbers_wrap_past_255)
{
    // Block 256 goes with number 0, 257 with 1; a repeat of 256 after it is
    // answered and not kept twice.
    block_receiver rx;
    rx.dtr(true, 0);
    far_run(rx, 0);
    std::string answers;
    uint64_t t = 0;
    for (unsigned n = 1; n <= 258; ++n) {
        t += 10 * ms;
        far_type(rx, frame(n, static_cast<char>('a' + n % 26)), t);
        if (n == 256) far_type(rx, frame(256, static_cast<char>('a' + 256 % 26)), t);
        answers += far_run(rx, t);
    }
    EXPECT_EQ(answers, std::string(259, ack));
    EXPECT_EQ(rx.blocks, 258u);
    ASSERT_EQ(rx.data.size(), 258u * 128);
    EXPECT_EQ(rx.data[256 * 128], static_cast<uint8_t>('a' + 257 % 26));
}

TEST(block_receiver, a_block_out_of_step_cancels)
{
    block_receiver rx;
    rx.dtr(true, 0);
    far_run(rx, 0);
    far_type(rx, frame(1, 'a'), 10 * ms);
    far_type(rx, frame(3, 'c'), 20 * ms);
    EXPECT_EQ(far_run(rx, 30 * ms), std::string(1, ack) + std::string(2, can));
    EXPECT_EQ(rx.state, block_receiver::failed);
}

TEST(block_receiver, fault_switches_nak_blocks_and_eot_and_fall_silent)
{
    block_receiver_settings s;
    s.nak_block[2] = 2;
    s.eot_naks = 1;
    block_receiver rx(s);
    rx.dtr(true, 0);
    far_run(rx, 0);
    std::string answers;
    for (const std::string& f : {frame(1, 'a'), frame(2, 'b'), frame(2, 'b'), frame(2, 'b')}) {
        far_type(rx, f, 10 * ms);
        answers += far_run(rx, 10 * ms);
    }
    EXPECT_EQ(answers, std::string(1, ack) + nak + nak + ack);
    far_type(rx, "\x04", 20 * ms);
    far_type(rx, "\x04", 30 * ms);
    EXPECT_EQ(far_run(rx, 40 * ms), std::string(1, nak) + ack);

    block_receiver_settings q;
    q.silent_after = 1;
    block_receiver mute(q);
    mute.dtr(true, 0);
    far_run(mute, 0);
    far_type(mute, frame(1, 'a') + frame(2, 'b'), 10 * ms);
    EXPECT_EQ(far_run(mute, 20 * ms), std::string(1, ack));
}

}  // namespace
