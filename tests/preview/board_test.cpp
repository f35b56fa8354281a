// Showing a picture on the display board: the probe, the copy in pieces,
// the release, and the real device seam with a FIFO and a regular file.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/board_device.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "preview/board.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "support/order_fixture.h"
#include "ui/video.h"

namespace {

// Stands in for the device and keeps what it is sent, with picture data and control data apart.
// The size of each write is kept too, so a test can see how the copy was cut up. Sending while
// closed fails the test.
struct recording_board : board_port {
    bool can_open = true;
    bool is_open = false;
    int opens = 0, closes = 0;
    std::vector<size_t> pieces;
    std::string bytes, control_bytes;
    bool open() override
    {
        if (!can_open) return false;
        ++opens;
        is_open = true;
        return true;
    }
    bool write(const void* data, size_t n) override
    {
        EXPECT_TRUE(is_open);
        pieces.push_back(n);
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    bool control(const void* data, size_t n) override
    {
        EXPECT_TRUE(is_open);
        control_bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    void close() override
    {
        ++closes;
        is_open = false;
    }
};

// The i / 256 term keeps one block of 256 bytes from looking like the next. Pieces of 32000 are
// 125 whole blocks, so without it each piece would begin with the same bytes; with it, byte 0 is 0
// and byte 32000 is 125. A lost or swapped piece therefore shows.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
    return s;
}

// Row 20 is read from every pushed screen.
struct board_test : ::testing::Test {
    sim_machine m;
    screen_watch watch;
    recording_board board;

    void SetUp() override
    {
        watch.keep_screens = true;
        plat.screen = &watch;
        plat.board = &board;
        ASSERT_TRUE(work_buffer_alloc());
        std::snprintf(prog.session.picture_dir, sizeof prog.session.picture_dir, "pics\\");
    }
    // The global pointer would otherwise outlast the fixture's board, or a device owned by the
    // test body.
    void TearDown() override { plat.board = nullptr; }
};

// 64001 bytes leave a last piece of one byte, and exactly 32000 must not be followed by an empty
// write. An empty picture still opens and closes the device, but writes nothing.
TEST_F(board_test, picture_goes_to_the_board_unchanged_in_pieces_of_32000)
{
    struct {
        size_t size;
        std::vector<size_t> pieces;
    } cases[] = {{64001, {32000, 32000, 1}}, {32000, {32000}}, {5, {5}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Assigning in place clears the record while plat.board goes on pointing at the same
        // object.
        board = recording_board{};
        const std::string bytes = pattern(c.size);
        // The file is stored in upper case and asked for in lower case, so the lookup must ignore
        // case.
        m.write_file("pics/PIC1.PIC", bytes);
        preview_picture("pic1.pic");
        EXPECT_EQ(board.pieces, c.pieces);
        EXPECT_TRUE(board.bytes == bytes);
        EXPECT_EQ(board.opens, 1);
        EXPECT_FALSE(board.is_open);
        EXPECT_EQ(files_open_count(), 0);
    }
    // The notice was up while the picture went out, and is gone afterwards.
    EXPECT_TRUE(watch.showed(0, 20, pad("  Previewing Image", 80)));
    EXPECT_EQ(m.text(1, 20, 29), std::string(29, ' '));
    EXPECT_EQ(the_screen.cursor_col, 1);
    EXPECT_EQ(the_screen.cursor_row, 20);
    EXPECT_TRUE(watch.messages.empty());
}

TEST_F(board_test, each_preview_opens_the_device_anew)
{
    m.write_file("pics/A.PIC", "abc");
    preview_picture("A.PIC");
    EXPECT_FALSE(board.is_open);
    preview_picture("A.PIC");
    EXPECT_EQ(board.opens, 2);
    EXPECT_EQ(board.closes, 2);
    EXPECT_EQ(board.bytes, "abcabc");
}

// The name with "..\\" points at no file in the picture folder and gets the same message as a
// missing one. In none of the cases may a byte reach the board or a file stay open.
TEST_F(board_test, failures_show_their_message_and_remove_the_notice)
{
    m.write_file("pics/A.PIC", "abc");
    struct {
        const char* what;
        const char* name;
        bool device;
        std::string message;
    } cases[] = {
        {"missing picture", "NONE.PIC", true, "Can't find picture file"},
        {"a name that leaves the folder", "..\\A.PIC", true, "Can't find picture file"},
        {"device gone since start-up", "A.PIC", false, "Drivers Not Loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board = recording_board{};
        board.can_open = c.device;
        watch.messages.clear();
        preview_picture(c.name);
        EXPECT_EQ(watch.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(board.bytes.empty());
        EXPECT_EQ(m.text(1, 20, 29), std::string(29, ' '));
        EXPECT_EQ(files_open_count(), 0);
    }
}

// The control string goes through control, not write, so it never mixes with picture bytes here.
// Both a device that will not open and a null plat.board make the probe fail.
TEST_F(board_test, probe_and_release)
{
    EXPECT_TRUE(probe_board());
    EXPECT_FALSE(board.is_open);
    release_board();
    EXPECT_EQ(board.control_bytes, "PC");
    EXPECT_TRUE(board.bytes.empty());
    EXPECT_FALSE(board.is_open);
    board.can_open = false;
    EXPECT_FALSE(probe_board());
    plat.board = nullptr;
    EXPECT_FALSE(probe_board());
}

// The real device seam: a FIFO read by another thread.
struct fifo_reader {
    std::string path;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::string got;
    std::thread t;

    explicit fifo_reader(const std::string& p) : path(p)
    {
        mkfifo(path.c_str(), 0600);
        // Opening a FIFO for reading would normally wait for a writer. O_NONBLOCK returns at once,
        // so a reader is already there when the device opens its end.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // The thread uses fd and captures this, so it starts after the open, and the object must
        // not move while it runs.
        t = std::thread([this] {
            char buf[65536];
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 20);
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                    continue;
                }
                // stop counts only once a read has brought nothing, so bytes still waiting in the
                // FIFO are collected first.
                if (stop) break;
                // After a writer closes, poll returns at once with a hang-up; the pause keeps the
                // loop from spinning until the next open.
                if (n == 0) usleep(1000);   // no writer at the moment
            }
        });
    }
    // Call it exactly once, after the last write. Only the join makes reading got from this thread
    // sound, and a thread left unjoined would end the program when the reader is destroyed.
    std::string finish()
    {
        stop = true;
        t.join();
        ::close(fd);
        return got;
    }
};

TEST_F(board_test, fifo_board_receives_the_picture_and_the_control_string)
{
    fifo_reader reader(m.path("board"));
    std::unique_ptr<board_port> dev(make_board(m.path("board")));
    plat.board = dev.get();
    // More than a Linux FIFO holds by default, 65536 bytes, so the copy can finish only because
    // the reader drains it meanwhile.
    const std::string bytes = pattern(100000);
    m.write_file("pics/BIG.PIC", bytes);
    ASSERT_TRUE(probe_board());
    preview_picture("BIG.PIC");
    release_board();
    EXPECT_TRUE(reader.finish() == bytes + "PC");
    EXPECT_TRUE(watch.messages.empty());
}

// Both the probe and the preview must refuse a regular file, and the release must leave it empty
// as well, control string included.
TEST_F(board_test, regular_file_as_board_never_receives_a_byte)
{
    m.write_file("board.dat", "");
    std::unique_ptr<board_port> dev(make_board(m.path("board.dat")));
    plat.board = dev.get();
    m.write_file("pics/A.PIC", "picture");
    EXPECT_FALSE(probe_board());
    preview_picture("A.PIC");
    EXPECT_EQ(watch.messages, std::vector<std::string>{"Drivers Not Loaded"});
    release_board();
    EXPECT_EQ(m.read_file("board.dat"), "");
}

// F2 through the main loop.
struct preview_key_test : program_test {};

// With no board, F2 raises an alert box text instead of the "Drivers Not Loaded" message that a
// failed open gives.
TEST_F(preview_key_test, f2_without_a_board_is_unable_to_preview)
{
    screen_watch watch;
    plat.screen = &watch;
    make_picture_folder(m, "", numbered_pictures(2));
    m.key(key::enter);
    m.key(key::f2);
    EXPECT_EQ(run(""), -1);
    EXPECT_EQ(watch.alert_texts(), std::vector<std::string>{"     Unable to Preview     "});
}

TEST_F(preview_key_test, f2_with_a_fifo_board_sends_the_current_picture)
{
    fifo_reader reader(m.path("board"));
    std::unique_ptr<board_port> dev(make_board(m.path("board")));
    plat.board = dev.get();
    make_picture_folder(m, "", numbered_pictures(3, 40000));
    m.key(key::enter);
    // One step down makes the second picture current, which is why P2.PIC is the file expected.
    m.key(key::down);
    m.key(key::f2);
    EXPECT_EQ(run(""), -1);
    // Cleared before dev goes out of scope. The exact comparison below also shows that this run
    // sends no control string after the picture.
    plat.board = nullptr;
    EXPECT_TRUE(reader.finish() == m.read_file("P2.PIC"));
}

}  // namespace
