// The block sender over a real pty to a receiver written by others: lrzsz's
// rx in checksum mode, behind a relay (rx flushes and exits right after its
// last ACK, which a pty of its own would often lose).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "comm/block_proto.h"
#include "comm/serial_port.h"
#include "platform/platform.h"
#include "platform/serial/serial_termios.h"
#include "records/program_state.h"
#include "support/serial_pty.h"

namespace {

// Binary mode keeps CR, LF and 0x1A as they are on disk. A file that is empty or cannot be opened
// gives an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Bytes that a careless line would change: CR, LF, XON, XOFF, SUB, 0xFF, NUL.
std::string tricky(size_t n)
{
    // The array also holds 0x18, 0x15 and 0x06, which the protocol uses as CAN, NAK and ACK. It is
    // a char array and not a string, so sizeof counts all ten entries, NUL included. Every fifth
    // byte takes the next entry: byte 0 is CR, byte 5 is LF, byte 30 is NUL, and byte 50 is CR
    // again.
    static const char special[] = {'\r', '\n', 0x11, 0x13, 0x1A, '\xFF', '\0', 0x18, 0x15, 0x06};
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = i % 5 == 0 ? special[(i / 5) % sizeof special] : static_cast<char>((i * 31) & 0xFF);
    return s;
}

// The parameter is the file size in bytes. pk stays null until the test body calls pk_init, so
// TearDown can delete it even when SetUp stopped early.
class rx_receiver : public ::testing::TestWithParam<size_t> {
protected:
    real_clock clock;
    termios_serial driver;
    test_pty pty;
    std::string dir;
    parm_pk* pk = nullptr;

    void SetUp() override
    {
        // A skip here leaves SetUp at once and the test body does not run, but TearDown still
        // does, with dir empty and pk null.
        if (!have_rx()) GTEST_SKIP() << "lrzsz's rx is not installed (tools/deps.sh installs it)";
        ASSERT_TRUE(pty.ok());
        char tmpl[] = "/tmp/slidecast-rx-XXXXXX";
        dir = mkdtemp(tmpl);
        link_reset();
        plat = platform_seams{};
        plat.clock = &clock;
        plat.serial = &driver;
        serial_set_device(1, pty.slave);
    }
    void TearDown() override
    {
        // plat points at the clock and driver members of this fixture, so it is cleared before
        // they are destroyed.
        plat = platform_seams{};
        delete pk;
        link_reset();
        serial_devices_reset();
        if (!dir.empty()) (void)!std::system(("rm -rf '" + dir + "'").c_str());
    }
};

TEST_P(rx_receiver, receives_the_file_byte_for_byte)
{
    const size_t size = GetParam();
    const std::string content = tricky(size);
    const std::string src = dir + "/send.bin", dst = dir + "/got.bin";
    {
        std::ofstream f(src, std::ios::binary);
        f << content;
    }
    // sv[1] becomes rx's line and sv[0] the relay's side. The parent closes its own copy of sv[1]
    // after the spawn, so that sv[0] can see the end of the stream once rx exits.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t rx = spawn_rx(sv[1], dir, "got.bin");
    close(sv[1]);
    ASSERT_GT(rx, 0);
    uint16_t status = 0, blocks = 0;
    {
        // The inner scope ends the relay before sv[0] is closed below. The relay must also outlive
        // the wait for rx, since it carries the last ACK.
        relay_thread relay(pty.master, sv[0]);
        ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
        const line_parm lp{2400, 0, 8, 1, 0, 0, 0, 0, 1, 250};
        ASSERT_EQ(line_set(1, lp), 0);
        ASSERT_EQ(pk_init(&pk), 0);
        status = pk_send_file(src.c_str(), blocks);   // rx takes about 1 s to start
        int rx_status = -1;
        EXPECT_TRUE(wait_child(rx, 10000, rx_status));
        EXPECT_EQ(rx_status, 0);
        EXPECT_EQ(port_close(1), 0);
    }
    close(sv[0]);
    EXPECT_EQ(status, 0);
    // Rounding up gives 0 blocks for 0 bytes, 1 for 128, 3 for 300 and 313 for 40000. The receiver
    // cannot know the true length, so its file keeps the zero padding: 300 bytes arrive as 384.
    EXPECT_EQ(blocks, (size + 127) / 128);
    std::string padded = content;
    padded.resize((size + 127) / 128 * 128, '\0');
    const std::string got = read_file(dst);
    EXPECT_EQ(got.size(), padded.size());
    // EXPECT_EQ would print both binary strings on a mismatch, up to 40064 bytes each.
    EXPECT_TRUE(got == padded) << "the received file differs";
}

INSTANTIATE_TEST_SUITE_P(sizes, rx_receiver, ::testing::Values(0, 128, 300, 40000),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

}  // namespace
