// The tty face on real ptys and on things that are not serial lines.
#include "platform/serial/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/serial_pty.h"

namespace {

// Whether the kernel holds the device in exclusive use: asked on a
// descriptor of its own, which root may open regardless (another user is
// refused).
int exclusive_flag(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EBUSY ? 1 : -1;
    int on = -1;
    ioctl(fd, TIOCGEXCL, &on);
    close(fd);
    return on;
}

// Opens path from a process of another user (nobody, when this one is
// root): 0 when that open succeeds, else its errno.
int open_as_other_user(const std::string& path)
{
    if (getuid() == 0) chmod(path.c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : errno);
    }
    int st = 0;
    waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

termios settings_of(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

TEST(tty_open, refuses_what_is_missing_not_a_tty_or_held)
{
    char tmpl[] = "/tmp/slidecast-tty-XXXXXX";
    const std::string tmp = mkdtemp(tmpl);
    const std::string file = tmp + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string fifo = tmp + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    tty_open_error err;
    const int held = tty_open(pty.slave.c_str(), tty_flag::all, err);
    ASSERT_GE(held, 0);
    EXPECT_EQ(err.kind, tty_error::none);

    struct row {
        std::string path;
        tty_error kind;
        int sys_errno;
    } rows[] = {
        {tmp + "/no-such-tty", tty_error::no_device, ENOENT},
        {"", tty_error::no_device, ENOENT},
        {"/dev/null", tty_error::not_serial, 0},
        {file, tty_error::not_serial, 0},
        {tmp, tty_error::not_serial, EISDIR},
        {fifo, tty_error::not_serial, 0},
        // The lock keeps out a second descriptor even of this program.
        {pty.slave, tty_error::locked, 0},
    };
    for (const row& r : rows) {
        err = {};
        EXPECT_EQ(tty_open(r.path.c_str(), tty_flag::all, err), -1) << r.path;
        EXPECT_EQ(err.kind, r.kind) << r.path;
        EXPECT_EQ(err.sys_errno, r.sys_errno) << r.path;
    }
    tty_close(held);
    const int again = tty_open(pty.slave.c_str(), tty_flag::all, err);
    EXPECT_GE(again, 0) << "the lock went with the close";
    tty_close(again);
    std::string cmd = "rm -rf '" + tmp + "'";
    (void)!std::system(cmd.c_str());
}

TEST(tty_open, exclusive_use_keeps_other_users_out_until_the_close)
{
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    tty_open_error err;
    const int shared = tty_open(pty.slave.c_str(), tty_flag::none, err);
    ASSERT_GE(shared, 0);
    EXPECT_EQ(exclusive_flag(pty.slave), 0);
    tty_close(shared);

    const int fd = tty_open(pty.slave.c_str(), tty_flag::exclusive, err);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exclusive_flag(pty.slave), 1);
    EXPECT_EQ(open_as_other_user(pty.slave), EBUSY);
    tty_close(fd);
    EXPECT_EQ(exclusive_flag(pty.slave), 0);
    EXPECT_EQ(open_as_other_user(pty.slave), 0);
}

TEST(tty_settings, raw_mode_passes_bytes_untouched_and_keeps_the_format_when_asked)
{
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    // A line as a login would leave it: cooked, echoing, translating, with
    // flow control and two stop bits.
    termios cooked = settings_of(pty.hold);
    cooked.c_iflag |= ICRNL | IXON | IXOFF | IGNPAR;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag |= CRTSCTS | CSTOPB;
    ASSERT_EQ(tcsetattr(pty.hold, TCSANOW, &cooked), 0);
    tty_open_error err;
    const int fd = tty_open(pty.slave.c_str(), tty_flag::all, err);
    ASSERT_GE(fd, 0);

    ASSERT_TRUE(tty_make_raw(fd, tty_raw::keep_format | tty_raw::mark_errors));
    termios t = settings_of(fd);
    EXPECT_EQ(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK | IGNPAR), tcflag_t(PARMRK | INPCK));

    ASSERT_TRUE(tty_make_raw(fd));
    t = settings_of(fd);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              tcflag_t(CS8 | CLOCAL | CREAD));
    // What the far end sends comes in as it was, at once, and nothing is echoed.
    const std::string in("a\r\x03\x11\xFF", 5);
    ASSERT_EQ(write(pty.master, in.data(), in.size()), 5);
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_EQ(tty_read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), in);
    EXPECT_EQ(tty_write(fd, "b\n", 2), 2);
    std::string out;
    pty.read_until(out, 2, 1000);
    EXPECT_EQ(out, "b\n");

    // The settings the device had come back at the close.
    tty_close(fd);
    t = settings_of(pty.hold);
    EXPECT_EQ(t.c_lflag & ICANON, tcflag_t(ICANON));
    EXPECT_EQ(t.c_cflag & CRTSCTS, tcflag_t(CRTSCTS));
}

TEST(tty_settings, speed_and_format_read_back_what_the_device_took)
{
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    tty_open_error err;
    const int fd = tty_open(pty.slave.c_str(), tty_flag::all, err);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tty_get_speed(fd), 38400u) << "a pty starts at 38400";
    for (unsigned bps : {50u, 134u, 300u, 1200u, 2400u, 9600u, 19200u, 57600u, 115200u}) {
        EXPECT_TRUE(tty_set_speed(fd, bps)) << bps;
        EXPECT_EQ(tty_get_speed(fd), bps);
        EXPECT_EQ(tty_get_speed(pty.master), bps) << "the far end sees the same line";
    }
    // Speeds outside the table are refused and change nothing.
    for (unsigned bps : {0u, 1234u, 230400u}) EXPECT_FALSE(tty_set_speed(fd, bps)) << bps;
    EXPECT_EQ(tty_get_speed(fd), 115200u);

    const tty_format asked{7, tty_parity::even, 2};
    EXPECT_TRUE(tty_set_format(fd, asked));
    tty_format got;
    ASSERT_TRUE(tty_get_format(fd, got));
    // A pty carries 8 data bits without parity whatever it is told; the
    // stop bits it keeps.
    EXPECT_EQ(got.data_bits, 8);
    EXPECT_EQ(got.parity, tty_parity::none);
    EXPECT_EQ(got.stop_bits, 2);
    EXPECT_FALSE(tty_set_format(fd, {9, tty_parity::none, 1}));
    EXPECT_FALSE(tty_set_format(fd, {8, tty_parity::none, 3}));

    EXPECT_TRUE(tty_set_cts_flow(fd, true));
    EXPECT_EQ(settings_of(fd).c_cflag & CRTSCTS, tcflag_t(CRTSCTS));
    EXPECT_TRUE(tty_set_cts_flow(fd, false));
    EXPECT_EQ(settings_of(fd).c_cflag & CRTSCTS, 0u);
    EXPECT_TRUE(tty_set_hupcl(fd, false));
    EXPECT_EQ(settings_of(fd).c_cflag & HUPCL, 0u);
    EXPECT_TRUE(tty_set_hupcl(fd, true));
    EXPECT_EQ(settings_of(fd).c_cflag & HUPCL, tcflag_t(HUPCL));
    tty_close(fd);
}

TEST(tty_data, never_waits_and_tells_a_gone_line_from_an_empty_one)
{
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    tty_open_error err;
    const int fd = tty_open(pty.slave.c_str(), tty_flag::all, err);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(tty_make_raw(fd));
    char buf[1024] = {};
    EXPECT_EQ(tty_read(fd, buf, sizeof buf), 0);

    // Received and not yet read: a flush of the receive side drops it.
    ASSERT_EQ(write(pty.master, "zz", 2), 2);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(tty_flush(fd, true, false));
    EXPECT_EQ(tty_read(fd, buf, sizeof buf), 0);

    // A far end that reads nothing: the device fills, then takes nothing.
    long total = 0, n = 1;
    for (int i = 0; i < 10000 && n > 0; ++i) {
        n = tty_write(fd, buf, sizeof buf);
        if (n > 0) total += n;
    }
    EXPECT_EQ(n, 0);
    EXPECT_GT(total, 0);
    EXPECT_GE(tty_output_queued(fd), 0);

    pty.close_master();
    EXPECT_EQ(tty_read(fd, buf, sizeof buf), -1);
    tty_close(fd);
}

TEST(tty_lines, a_pty_has_no_modem_lines_and_says_so)
{
    test_pty pty;
    ASSERT_TRUE(pty.ok());
    tty_open_error err;
    const int fd = tty_open(pty.slave.c_str(), tty_flag::all, err);
    ASSERT_GE(fd, 0);
    tty_lines lines;
    EXPECT_FALSE(tty_get_lines(fd, lines));
    EXPECT_FALSE(tty_set_lines(fd, true, true));
    EXPECT_FALSE(tty_set_lines(fd, false, false));
    tty_counts counts;
    EXPECT_FALSE(tty_get_counts(fd, counts));
    // Nothing held back on a pty: the drain is over at once.
    EXPECT_TRUE(tty_drain(fd, 2000));
    tty_close(fd);
}

// A program that holds two lines and dies of a signal: its handler lets
// both go while the process (and its descriptors) still lives.
TEST(tty_release_all_for_exit, lets_every_device_go_from_a_signal_handler)
{
    test_pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(tty_set_speed(a.hold, 4800));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        static int report = ready[1];
        struct sigaction sa{};
        sa.sa_handler = [](int) {
            tty_release_all_for_exit();
            (void)!write(report, "r", 1);
        };
        sigaction(SIGUSR1, &sa, nullptr);
        tty_open_error err;
        const int fa = tty_open(a.slave.c_str(), tty_flag::all, err);
        const int fb = tty_open(b.slave.c_str(), tty_flag::exclusive, err);
        const bool ok = fa >= 0 && fb >= 0 && tty_make_raw(fa) && tty_set_speed(fa, 1200);
        (void)!write(report, ok ? "o" : "n", 1);
        for (;;) pause();
    }
    auto next_report = [&] {
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 5000) == 1) (void)!read(ready[0], &c, 1);
        return c;
    };
    ASSERT_EQ(next_report(), 'o');
    tty_open_error err;
    EXPECT_EQ(tty_open(a.slave.c_str(), tty_flag::none, err), -1);
    EXPECT_EQ(err.kind, tty_error::locked);
    EXPECT_EQ(exclusive_flag(a.slave), 1);
    EXPECT_EQ(exclusive_flag(b.slave), 1);
    EXPECT_EQ(tty_get_speed(a.master), 1200u);

    kill(child, SIGUSR1);
    EXPECT_EQ(next_report(), 'r');
    EXPECT_EQ(exclusive_flag(a.slave), 0);
    EXPECT_EQ(exclusive_flag(b.slave), 0);
    EXPECT_EQ(tty_get_speed(a.master), 4800u) << "the settings a had are back";
    for (const test_pty* p : {&a, &b}) {
        const int fd = tty_open(p->slave.c_str(), tty_flag::none, err);
        EXPECT_GE(fd, 0) << "the lock is free while the dying program still has the device open";
        tty_close(fd);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
