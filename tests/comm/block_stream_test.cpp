// The streaming file sender on a line the driver reaches directly, in
// simulated time: against the host's block receiver behind a line of 25 ms
// each way, and against scripted receivers for what ends a file.
#include "comm/block_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "comm/block_proto.h"
#include "comm/serial_port.h"
#include "host/block_receiver.h"
#include "platform/files/dos_files.h"
#include "platform/platform.h"
#include "platform/serial/serial_direct.h"
#include "platform/serial/serial_sim.h"
#include "records/program_state.h"
#include "support/sim_machine.h"

namespace {

constexpr char ack = 6, nak = 21, eot = 4, can = 24;
constexpr uint64_t ms = 1000, second = 1000000;

// A far end `latency_us` away each way, as a network puts it.
struct far_away : serial_far_end {
    serial_far_end& inner;
    uint64_t latency_us;
    std::deque<std::pair<uint8_t, uint64_t>> to_inner, to_near;
    far_away(serial_far_end& f, uint64_t l) : inner(f), latency_us(l) {}

    void dtr(bool on, uint64_t t) override { inner.dtr(on, t); }
    void receive(uint8_t b, uint64_t t) override { to_inner.push_back({b, t + latency_us}); }
    uint64_t next_output_us() override { return to_near.empty() ? never_us : to_near.front().second; }
    line_symbol take_output(uint64_t) override
    {
        const uint8_t b = to_near.front().first;
        to_near.pop_front();
        return {b, 0};
    }
    uint64_t next_event_us() override
    {
        uint64_t t = std::min(inner.next_event_us(), inner.next_output_us());
        if (!to_inner.empty()) t = std::min(t, to_inner.front().second);
        return t;
    }
    void advance(uint64_t now) override
    {
        while (!to_inner.empty() && to_inner.front().second <= now) {
            inner.receive(to_inner.front().first, to_inner.front().second);
            to_inner.pop_front();
        }
        if (inner.next_event_us() <= now) inner.advance(now);
        while (inner.next_output_us() <= now) to_near.push_back({inner.take_output(now).byte, now + latency_us});
    }
};

struct stream_test : ::testing::Test {
    sim_machine m;
    direct_serial line{m.clock};
    parm_pk* pk = nullptr;
    std::function<bool()> gone = [] { return false; };   // the far end let the line go

    stream_test()
    {
        link_reset();
        plat.serial = &line;
        work_buffer_alloc();
    }
    ~stream_test() override
    {
        // The far ends of the tests are gone by now.
        line.attach(1, direct_link{});
        port_close(1);
        delete pk;
        link_reset();
    }
    void open(serial_far_end& far)
    {
        direct_link k;
        k.far = &far;
        k.streams = [] { return true; };
        k.dropped = [this] { return gone(); };
        line.attach(1, k);
        ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
        const line_parm lp{2400, 0, 8, 1, 0, 0, 0, 0, 1, 250};
        ASSERT_EQ(line_set(1, lp), 0);
        ASSERT_EQ(pk_init(&pk), 0);
        pk->port = 1;
        ASSERT_TRUE(link_streams(1));
    }
    uint16_t send(const std::string& content, uint16_t& blocks)
    {
        m.write_file("f.bin", content);
        return pk_stream_file("f.bin", blocks);
    }
};

TEST_F(stream_test, a_file_goes_whole_in_a_few_round_trips_every_block_acknowledged_after_its_store)
{
    block_receiver_settings s;
    s.streaming = true;
    s.start_on_dtr = true;
    block_receiver rx(s);
    unsigned flushes = 0;
    std::string stored;
    rx.store = [&](const uint8_t* p, size_t n) {
        stored.append(reinterpret_cast<const char*>(p), n);
        return true;
    };
    rx.flush = [&] { return ++flushes > 0; };
    far_away far(rx, 25 * ms);
    open(far);
    const std::string file = byte_pattern(64 * 1024 + 300);   // 515 blocks
    const uint64_t t0 = m.clock.now;
    uint16_t blocks = 0;
    EXPECT_EQ(send(file, blocks), 0);
    EXPECT_EQ(blocks, 515);
    EXPECT_EQ(stored.substr(0, file.size()), file);
    EXPECT_EQ(stored.size(), 515u * 128);
    EXPECT_TRUE(rx.complete());
    // One way there, the ACKs back, EOT there and its ACK back: two round
    // trips and a little, where one block a round trip would take 26 s.
    EXPECT_LT(m.clock.now - t0, 250 * ms);
    EXPECT_GE(m.clock.now - t0, 100 * ms);
    EXPECT_GT(flushes, 0u);
    EXPECT_EQ(m.text(64, 8, 4), " 515");
    EXPECT_EQ(files_open_count(), 0);
}

TEST_F(stream_test, what_ends_a_file)
{
    const std::string file = byte_pattern(128 * 5);
    const struct {
        const char* what;
        std::string answers;        // sent once all five blocks have come
        std::string to_eot;         // the answer to EOT
        bool silent_after;          // then nothing more
        uint16_t want;
        uint16_t acked;
    } rows[] = {
        {"a NAK for the third block", std::string{ack, ack, nak}, "", false, 258, 2},
        {"CAN CAN: the host could not keep it", std::string{ack, can, can}, "", false, 258, 1},
        {"an answer to nothing sent", std::string(6, ack), "", false, 258, 5},
        {"no answer at all", "", "", true, 257, 0},
        {"EOT answered by CAN", std::string(5, ack), std::string{can}, false, 303, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim_script far{&m.clock.now};
        far.hear(5 * 132);
        if (!row.answers.empty()) far.send(row.answers);
        if (!row.to_eot.empty()) far.hear(1).send(row.to_eot);
        open(far);
        uint16_t blocks = 99;
        const uint64_t t0 = m.clock.now;
        EXPECT_EQ(send(file, blocks), row.want);
        EXPECT_EQ(blocks, row.acked);
        // All five went before any answer; EOT only once every block was acknowledged.
        ASSERT_GE(far.heard.size(), 5u * 132);
        EXPECT_EQ(far.heard.size(), row.want == 303 ? 5u * 132 + 1 : 5u * 132);
        if (row.silent_after) EXPECT_NEAR((m.clock.now - t0) / us_per_tick, stream_stall_ticks, 2.0);
        else EXPECT_LT(m.clock.now - t0, second);
        EXPECT_EQ(files_open_count(), 0);
        ASSERT_EQ(port_close(1), 0);
    }
}

TEST_F(stream_test, a_line_that_drops_ends_the_file_at_once)
{
    sim_script far{&m.clock.now};
    far.hear(132).send(ack);
    // The far end goes once it has heard two blocks.
    gone = [&far] { return far.heard.size() >= 2 * 132; };
    open(far);
    uint16_t blocks = 0;
    const uint64_t t0 = m.clock.now;
    EXPECT_EQ(send(byte_pattern(128 * 40), blocks), 257);
    EXPECT_EQ(blocks, 1);
    EXPECT_LT(m.clock.now - t0, second);
}

TEST_F(stream_test, the_line_settings_are_checked_first)
{
    sim_script far{&m.clock.now};
    open(far);
    ASSERT_EQ(com_set_option(1, 3, 2), 0);   // 7 data bits
    uint16_t blocks = 9;
    EXPECT_EQ(send(byte_pattern(10), blocks), 306);
    EXPECT_EQ(blocks, 0);
    EXPECT_TRUE(far.heard.empty());
    ASSERT_EQ(com_set_option(1, 3, 3), 0);
    EXPECT_EQ(pk_stream_file("missing.bin", blocks), 300);
}

}  // namespace
