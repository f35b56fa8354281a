/*
 * Drives the display board as a character device or FIFO and keeps a readable reason when it
 * cannot be opened. make_board only stores the path; open() must succeed before write() or
 * control() can send anything. Both send through fd_write_all, and a failure there blocks further
 * writes until the descriptor is closed or reopened.
 */
#include "platform/devices/board_device.h"

#include "platform/devices/fd_write.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

int board_stall_timeout_ms = 10000;

namespace {

struct device_board : board_port {
    std::string path;
    int fd = -1;
    bool failed = false;
    std::string last_why;

    // Deleting the board through its base pointer also closes the descriptor.
    ~device_board() override { close(); }

    bool open() override
    {
        plat_show();
        close();
        const int f = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (f < 0) {
            // Kept aside because the stat() below can overwrite errno.
            const int e = errno;
            struct stat st{};
            // ENXIO can also come from a device node with no device behind it, so the path must
            // prove to be a FIFO before a missing reader is given as the reason.
            if (e == ENOENT) last_why = "no such device or FIFO";
            else if (e == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
                last_why = "a FIFO that nobody is reading";
            else if (e == EISDIR) last_why = "a folder, not a device or FIFO";
            else last_why = std::strerror(e);
            return false;
        }
        struct stat st{};
        if (fstat(f, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            last_why = S_ISDIR(st.st_mode) ? "a folder, not a device or FIFO"
                                           : "not a device or FIFO (pictures are never written to a file)";
            ::close(f);
            return false;
        }
        if (isatty(f)) {
            termios t{};
            // Terminal output processing could change picture bytes, for example by sending a
            // carriage return before each 0x0A; raw mode turns it off.
            if (tcgetattr(f, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(f, TCSANOW, &t);
            }
        }
        fd = f;
        failed = false;
        return true;
    }

    bool write(const void* data, size_t n) override
    {
        if (fd < 0 || failed) return false;
        plat_show();
        if (!fd_write_all(fd, static_cast<const char*>(data), n, board_stall_timeout_ms)) failed = true;
        return !failed;
    }

    bool control(const void* data, size_t n) override { return write(data, n); }

    void close() override
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        failed = false;
    }

    std::string why() const override { return last_why; }
};

}  // namespace

board_port* make_board(const std::string& dev)
{
    if (dev.empty()) return nullptr;
    auto* b = new device_board;
    b->path = dev;
    // With "board" given in /tmp, the stored path is "/tmp/board", whatever folder is current when
    // open() runs.
    if (dev[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) b->path = std::string(cwd) + "/" + dev;
    }
    return b;
}
