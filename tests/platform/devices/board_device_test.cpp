// The real board seam: only a character device or a FIFO with a reader
// takes bytes; nothing hangs and nothing kills the program.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/board_device.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own, removed afterwards along with the FIFOs, links
// and files made in it.
struct board_device_test : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/slidecast-board-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // One test shortens this global limit. Restoring it here works even when that test stops
        // early at a failed assertion.
        board_stall_timeout_ms = 10000;
        fs::remove_all(dir);
    }
    std::string path(const std::string& n) const { return dir + "/" + n; }
    std::string read(const std::string& n) const
    {
        std::ifstream f(path(n), std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(board_device_test, no_value_means_no_board)
{
    EXPECT_EQ(make_board(""), nullptr);
}

TEST_F(board_device_test, only_devices_and_fifos_with_a_reader_open)
{
    std::ofstream(path("plain")) << "keep";
    fs::create_directory(path("folder"));
    fs::create_symlink(path("plain"), path("to_plain"));
    // Nobody opens this FIFO for reading, and a plain blocking open for writing would wait for a
    // reader forever. The time limit below catches that.
    mkfifo(path("fifo").c_str(), 0600);
    const std::string not_a_device = "not a device or FIFO (pictures are never written to a file)";
    struct {
        std::string target;
        bool opens;
        std::string why;
    } cases[] = {
        {path("plain"), false, not_a_device},
        {path("to_plain"), false, not_a_device},
        {path("folder"), false, "a folder, not a device or FIFO"},
        {path("missing"), false, "no such device or FIFO"},
        {path("fifo"), false, "a FIFO that nobody is reading"},   // refused at once
        {"/dev/null", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Any non-empty target gives an object, even an unusable one; the refusal and its reason
        // come from open.
        std::unique_ptr<board_port> b(make_board(c.target));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(b->open(), c.opens);
        EXPECT_EQ(b->why(), c.why);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        // After a refused open, write and control must fail as well and send nothing, which the
        // unchanged file confirms at the end.
        EXPECT_EQ(b->write("x", 1), c.opens);
        EXPECT_EQ(b->control("PC", 2), c.opens);
        b->close();
    }
    EXPECT_EQ(read("plain"), "keep");
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(board_device_test, fifo_through_a_symlink_gets_the_bytes_unchanged)
{
    mkfifo(path("fifo").c_str(), 0600);
    fs::create_symlink(path("fifo"), path("link"));
    // Non-blocking, so that this open returns although no writer exists yet. It must come before
    // the board opens, which refuses a FIFO without a reader.
    const int r = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(r, 0);
    std::string got;
    std::atomic<bool> done{false};
    // The bytes outnumber what a FIFO normally buffers, so they have to be drained while the board
    // is writing.
    std::thread reader([&] {
        char buf[65536];
        while (!done) {
            pollfd p{r, POLLIN, 0};
            poll(&p, 1, 10);
            const ssize_t n = ::read(r, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            else usleep(1000);
        }
        // Collects what was still buffered when done was set. The board is closed by then, so read
        // returns 0 once the FIFO is empty.
        ssize_t n;
        while ((n = ::read(r, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    std::string bytes(200000, '\0');
    // A period of 251 does not divide the 32000-byte first write, so lost or repeated blocks would
    // shift the pattern. CR, LF and 0x1A are bytes that a text mode could alter.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    bytes[10] = '\r';
    bytes[11] = '\n';
    bytes[12] = 0x1A;
    std::unique_ptr<board_port> b(make_board(path("link")));
    ASSERT_TRUE(b->open());
    EXPECT_TRUE(b->write(bytes.data(), 32000));
    EXPECT_TRUE(b->write(bytes.data() + 32000, bytes.size() - 32000));
    EXPECT_TRUE(b->control("PC", 2));
    b->close();
    done = true;
    // The thread must have finished before its descriptor is closed and got is compared.
    reader.join();
    ::close(r);
    EXPECT_TRUE(got == bytes + "PC");
}

TEST_F(board_device_test, a_reader_that_leaves_or_stops_fails_the_writes_without_hanging)
{
    mkfifo(path("fifo").c_str(), 0600);
    std::unique_ptr<board_port> b(make_board(path("fifo")));
    std::string bytes(300000, 'z');

    // The reader goes away: EPIPE, not a SIGPIPE that ends the program.
    int r = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // Opens while a reader exists; closing that reader afterwards makes the next write fail.
    ASSERT_TRUE(b->open());
    ::close(r);
    EXPECT_FALSE(b->write(bytes.data(), 100));
    EXPECT_FALSE(b->write(bytes.data(), 100));   // and stays failed until closed
    b->close();

    // The reader stays but reads nothing.
    board_stall_timeout_ms = 100;
    r = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // The same object opens again, so close must have cleared the earlier failure.
    ASSERT_TRUE(b->open());
    const auto t0 = std::chrono::steady_clock::now();
    // 300,000 bytes overfill the FIFO's usual buffer, so the write stalls until the 100 ms limit
    // ends it. The short write after it must fail too.
    EXPECT_FALSE(b->write(bytes.data(), bytes.size()));
    EXPECT_FALSE(b->write(bytes.data(), 10));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    b->close();
    ::close(r);
}

}  // namespace
