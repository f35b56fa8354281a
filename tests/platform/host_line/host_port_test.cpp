// The paced driver of a far end on the master side of a real pty: the
// caller's open and close of the slave as DTR, the speed it sets, and both
// directions carried no faster than the line's speed. Only lower bounds of
// time are asserted (a slow machine can only make things later).
#include "platform/host_line/host_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_line/pty_pair.h"

namespace {

constexpr uint64_t ms = 1000;
constexpr uint64_t char_us_2400 = 4167;   // 10 bits at 2400 bit/s

// Records what the driver tells it; sends what the test queues.
struct recorder : serial_far_end {
    std::vector<std::pair<uint8_t, uint64_t>> got;
    std::vector<std::pair<bool, uint64_t>> dtrs;
    std::vector<unsigned> speeds;
    std::deque<std::pair<uint8_t, uint64_t>> to_send;
    uint64_t last_call = 0;
    bool times_ordered = true;

    void stamp(uint64_t t)
    {
        if (t < last_call) times_ordered = false;
        last_call = t;
    }
    void dtr(bool on, uint64_t t) override
    {
        stamp(t);
        dtrs.push_back({on, t});
    }
    void speed(unsigned bps, uint64_t t) override
    {
        stamp(t);
        speeds.push_back(bps);
    }
    void receive(uint8_t b, uint64_t t) override
    {
        stamp(t);
        got.push_back({b, t});
    }
    uint64_t next_output_us() override { return to_send.empty() ? never_us : to_send.front().second; }
    line_symbol take_output(uint64_t t) override
    {
        stamp(t);
        const uint8_t b = to_send.front().first;
        to_send.pop_front();
        return {b, 0};
    }
};

struct port_rig : ::testing::Test {
    real_clock clock;
    pty_pair pair;
    recorder far;
    std::unique_ptr<host_port> port;
    int slave = -1;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(pty_open(pair, error)) << error;
        port = std::make_unique<host_port>(pair.master, host_port::pty_master, far, clock,
                                           [] { return 2400u; });
    }
    void TearDown() override
    {
        port.reset();
        if (slave >= 0) close(slave);
        pty_close(pair);
    }
    // Serves the port (as a wait would) until pred holds or timeout passes.
    bool serve_until(const std::function<bool()>& pred, uint64_t timeout_us)
    {
        const uint64_t end = clock.now_us() + timeout_us;
        std::vector<pollfd> fds;
        while (!pred()) {
            const uint64_t now = clock.now_us();
            if (now >= end) return false;
            fds.clear();
            port->add_fds(fds);
            // Short sleeps: the condition may look at the slave, which is not among the fds.
            poll(fds.data(), fds.size(), static_cast<int>(std::min<uint64_t>((end - now) / 1000 + 1, 20)));
            port->on_fds(fds);
        }
        return true;
    }
    void open_slave(speed_t speed)
    {
        slave = open(pair.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave, 0);
        termios t;
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    }
    std::string read_slave(size_t n, uint64_t timeout_us, std::vector<uint64_t>* when = nullptr)
    {
        std::string out;
        const uint64_t end = clock.now_us() + timeout_us;
        serve_until(
            [&] {
                char buf[64];
                const ssize_t k = read(slave, buf, sizeof buf);
                for (ssize_t i = 0; i < k; ++i) {
                    out += buf[i];
                    if (when) when->push_back(clock.now_us());
                }
                return out.size() >= n;
            },
            end - clock.now_us());
        return out;
    }
};

TEST_F(port_rig, the_callers_open_and_close_are_dtr_and_its_speed_is_told)
{
    serve_until([] { return false; }, 150 * ms);
    EXPECT_TRUE(far.dtrs.empty()) << "nobody has the line open yet";
    // Idle, the port sleeps until the slave is opened: no timer is armed.
    EXPECT_EQ(port->timer_due(), never_us);
    open_slave(B2400);
    ASSERT_TRUE(serve_until([&] { return !far.dtrs.empty(); }, 1000 * ms));
    EXPECT_TRUE(far.dtrs[0].first);
    EXPECT_TRUE(port->near_open());
    ASSERT_FALSE(far.speeds.empty());
    EXPECT_EQ(far.speeds.back(), 2400u);

    close(slave);
    slave = -1;
    ASSERT_TRUE(serve_until([&] { return far.dtrs.size() == 2; }, 1000 * ms));
    EXPECT_FALSE(far.dtrs[1].first);
    // Closed, the line stays out of the sleeps (no wake-up for each poll).
    std::vector<pollfd> fds;
    port->add_fds(fds);
    for (const pollfd& p : fds) EXPECT_NE(p.fd, pair.master);
    EXPECT_EQ(port->timer_due(), never_us);

    open_slave(B1200);
    ASSERT_TRUE(serve_until([&] { return far.dtrs.size() == 3; }, 1000 * ms));
    EXPECT_TRUE(far.dtrs[2].first);
    EXPECT_EQ(far.speeds.back(), 1200u);
    EXPECT_TRUE(far.times_ordered);
}

TEST_F(port_rig, both_directions_go_at_the_line_speed)
{
    open_slave(B2400);
    ASSERT_TRUE(serve_until([&] { return !far.dtrs.empty(); }, 1000 * ms));

    // To the far end: 48 characters written at once arrive one character
    // time apart, the last no sooner than 48 character times after the write.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";
    const uint64_t written = clock.now_us();
    ASSERT_EQ(write(slave, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(serve_until([&] { return far.got.size() == text.size(); }, 3000 * ms));
    std::string arrived;
    for (const auto& g : far.got) arrived += static_cast<char>(g.first);
    EXPECT_EQ(arrived, text);
    for (size_t i = 1; i < far.got.size(); ++i) EXPECT_GE(far.got[i].second - far.got[i - 1].second, char_us_2400);
    EXPECT_GE(far.got.back().second - written, text.size() * char_us_2400 - char_us_2400);

    // From the far end: 24 characters ready at once come out paced too.
    const uint64_t now = clock.now_us();
    for (char c : std::string("the host's answer, paced")) far.to_send.push_back({static_cast<uint8_t>(c), now});
    std::vector<uint64_t> when;
    EXPECT_EQ(read_slave(24, 3000 * ms, &when), "the host's answer, paced");
    ASSERT_EQ(when.size(), 24u);
    EXPECT_GE(when.back() - now, 23 * char_us_2400);
    EXPECT_TRUE(far.times_ordered);
}

TEST_F(port_rig, what_the_line_has_not_carried_yet_can_still_be_flushed)
{
    open_slave(B2400);
    ASSERT_TRUE(serve_until([&] { return !far.dtrs.empty(); }, 1000 * ms));
    // 400 characters queued: about a second and two thirds on the line.
    const std::string lots(400, 'x');
    ASSERT_EQ(write(slave, lots.data(), lots.size()), 400);
    serve_until([] { return false; }, 200 * ms);
    tcflush(slave, TCOFLUSH);
    serve_until([] { return false; }, 300 * ms);
    EXPECT_GT(far.got.size(), 0u);
    EXPECT_LT(far.got.size(), 200u) << "the rest was dropped by the caller's flush";
}

TEST(host_tty_open, sets_the_line_raw_at_the_speed_or_says_why_it_cannot)
{
    pty_pair pair;
    std::string error;
    ASSERT_TRUE(pty_open(pair, error)) << error;
    const int fd = host_tty_open(pair.slave, 1200, error);
    ASSERT_GE(fd, 0) << error;
    termios t{};
    ASSERT_EQ(tcgetattr(pair.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              tcflag_t(CS8 | CLOCAL | CREAD));
    struct row {
        std::string path, said;
    } rows[] = {
        {pair.slave, pair.slave + ": in use by another program"},
        {"/dev/null", "/dev/null: not a serial line"},
        {"/no-such-dir/tty", "/no-such-dir/tty: No such file or directory"},
    };
    for (const row& r : rows) {
        error.clear();
        EXPECT_EQ(host_tty_open(r.path, 2400, error), -1) << r.path;
        EXPECT_EQ(error, r.said);
    }
    host_tty_close(fd);
    const int again = host_tty_open(pair.slave, 2400, error);
    EXPECT_GE(again, 0) << error;
    host_tty_close(again);
    pty_close(pair);
}

}  // namespace
