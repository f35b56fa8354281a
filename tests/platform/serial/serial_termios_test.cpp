// The termios driver on real ptys and on things that are not serial lines.
#include "platform/serial/serial_termios.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "comm/serial_port.h"
#include "platform/platform.h"
#include "records/program_state.h"
#include "support/serial_pty.h"

namespace {

// Counts the processor time of the whole process, not elapsed time: a wait that sleeps adds almost
// nothing, while one that spins adds nearly its full length.
double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Each test gets a fresh pty with port 1 pointed at its slave end, and the driver and a real clock
// plugged into plat. Ports count from 1 but prog.link.port_buf from 0, so port 1 is port_buf[0].
struct termios_test : ::testing::Test {
    real_clock clock;
    termios_serial driver;
    test_pty pty;
    std::string tmp;
    termios_test()
    {
        link_reset();
        plat = platform_seams{};
        plat.clock = &clock;
        plat.serial = &driver;
        serial_set_device(1, pty.slave);
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/slidecast-serial-XXXXXX";
        tmp = mkdtemp(tmpl);
    }
    ~termios_test() override
    {
        // This body runs before the members are destroyed, so plat lets go of its pointers to
        // clock and driver while both still exist.
        plat = platform_seams{};
        link_reset();
        serial_devices_reset();
        std::string cmd = "rm -rf '" + tmp + "'";
        (void)!std::system(cmd.c_str());
    }
    // On Linux both ends of a pty share one set of line settings, so the master shows what the
    // driver did to the slave without asking the driver.
    termios master_termios() const
    {
        termios t{};
        tcgetattr(pty.master, &t);
        return t;
    }
};

TEST_F(termios_test, devices_that_are_missing_or_not_serial_lines_are_refused)
{
    const std::string file = tmp + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string fifo = tmp + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct row {
        std::string path;
        uint16_t want;
    } rows[] = {
        {tmp + "/no-such-tty", 6}, {"", 6}, {"/dev/null", 4}, {file, 4}, {tmp, 4}, {fifo, 4},
    };
    // A path that is absent or empty answers 6; one that exists but is no tty answers 4. Every row
    // reuses port 2, so a failed open must leave no buffer behind.
    for (const row& r : rows) {
        serial_set_device(2, r.path);
        EXPECT_EQ(port_open(2, 64, 64, 0, 0), r.want) << r.path;
        EXPECT_EQ(prog.link.port_buf[1], nullptr);
    }
}

TEST_F(termios_test, a_port_held_by_another_program_answers_5_until_it_is_let_go)
{
    // Another process takes the device's lock and holds it until told.
    int ready[2], release[2];
    // ready carries the child's report and release keeps it alive. Without the first, port_open
    // could run before the lock is taken.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    if (other == 0) {
        const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        // _exit skips the exit handlers and stdio buffers copied from the test runner. The child's
        // end also closes fd, which releases the lock.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(port_open(1, 64, 64, 0, 0), 5);
    EXPECT_EQ(prog.link.port_buf[0], nullptr);
    (void)!write(release[1], "x", 1);
    int st = 0;
    // Once the child has been waited for, its descriptor is closed, so the next open cannot race
    // with the lock's release.
    waitpid(other, &st, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    ASSERT_EQ(port_open(1, 64, 64, 0, 0), 0);
    // Two ports on one device do not share it either.
    serial_set_device(2, pty.slave);
    EXPECT_EQ(port_open(2, 64, 64, 0, 0), 5);
    // ... and while this program holds it, another cannot take it.
    const int again = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    // flock belongs to the open file, not the process, so a second descriptor here can stand in
    // for another program. If the open itself is refused, again is -1 and flock fails on that too.
    EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
    EXPECT_EQ(port_close(1), 0);
    EXPECT_EQ(port_open(2, 64, 64, 0, 0), 0);
}

TEST_F(termios_test, open_makes_the_line_raw_and_the_settings_live_on_the_device)
{
    termios t = master_termios();
    // Starting from 38400 proves that the 9600 seen after the open was set by it and not
    // inherited.
    ASSERT_EQ(cfgetospeed(&t), speed_t(B38400)) << "a pty starts outside the speed table";
    ASSERT_EQ(port_open(1, 64, 64, 0, 0), 0);
    t = master_termios();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ISTRIP | ICRNL | IXON | IXOFF | IGNPAR | IGNBRK | BRKINT), 0u);
    // PARMRK with INPCK puts receive errors into the byte stream as marks. IGNPAR would drop the
    // bad characters instead, and ISTRIP would cut the 0xFF that starts a mark.
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), tcflag_t(PARMRK | INPCK));
    EXPECT_EQ(t.c_cflag & (HUPCL | CLOCAL | CREAD | CRTSCTS), tcflag_t(HUPCL | CLOCAL | CREAD | CRTSCTS));

    const line_parm lp{1200, 0, 8, 2, 0, 0, 0, 0, 0, 250};
    ASSERT_EQ(line_set(1, lp), 0);
    t = master_termios();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B1200));
    // CRTSCTS is in the mask but not in the expected value: the open had switched it on and this
    // line_set switches it off.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8 | CSTOPB));
    // A pty carries 8 data bits without parity whatever it is told; the
    // driver says so rather than report a setting the line does not have.
    int v = -1;
    EXPECT_EQ(com_set_option(1, 3, 2), 4);
    EXPECT_EQ(com_get_option(1, 3, v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(com_set_option(1, 2, 1), 4);
    EXPECT_EQ(com_get_option(1, 2, v), 0);
    EXPECT_EQ(v, 0);

    // What the device says is what the driver reports.
    t = master_termios();
    // The change goes in from the master side, behind the driver's back, so line_get can only
    // answer 300 by reading the device and not a remembered value.
    cfsetospeed(&t, B300);
    cfsetispeed(&t, B300);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &t), 0);
    line_parm got{};
    ASSERT_EQ(line_get(1, got), 0);
    EXPECT_EQ(got.baud, 300);
    EXPECT_EQ(got.data_bits, 8);
    EXPECT_EQ(got.parity, 0);
    EXPECT_EQ(got.stop_bits, 1);
}

TEST_F(termios_test, a_far_end_that_goes_away_drops_the_line_without_waking_every_wait)
{
    ASSERT_EQ(port_open(1, 64, 64, 0, 0), 0);
    pty.close_master();
    close(pty.hold);
    pty.hold = -1;
    uint8_t ch;
    uint16_t waiting, errors;
    EXPECT_EQ(com_getc(1, ch, waiting, errors), 10);
    EXPECT_TRUE(driver.line_dropped(1));
    // A pty whose far end is gone reports a hangup at every poll, so a wait still watching it
    // would return at once and spin. Here 300 ms and 200 ms of waiting may cost less than 100 ms
    // of processor time.
    const double cpu0 = cpu_seconds();
    plat_sleep_us(300000);
    plat_wait(clock.now_us() + 200000, wake_serial);
    EXPECT_LT(cpu_seconds() - cpu0, 0.1) << "the waits slept";
    // Writes pile up in the queue until it is full; nothing claims success.
    uint16_t sent = 0;
    const std::string block(50, 'x');
    EXPECT_EQ(com_write(1, 50, block.data(), sent), 0);
    // The queue holds 64 bytes and nothing leaves it: the first 50 fit, then 64 - 50 = 14 of the
    // next block, and the short write answers 7.
    EXPECT_EQ(com_write(1, 50, block.data(), sent), 7);
    EXPECT_EQ(sent, 14);
    EXPECT_EQ(port_close(1), 0);
}

TEST_F(termios_test, a_far_end_that_does_not_read_fills_the_transmit_queue_and_loses_nothing)
{
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    std::string chunk(1024, '\0');
    size_t total = 0;
    uint16_t status = 0;
    for (int i = 0; i < 1000 && status != 7; ++i) {
        // Letters follow the position in the whole stream, not in the chunk: after one full chunk
        // total is 1024 and 1024 % 26 is 10, so the next starts with 'k'. A lost or repeated piece
        // therefore shows up later.
        for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<char>('a' + (total + k) % 26);
        uint16_t sent = 0;
        status = com_write(1, 1024, chunk.data(), sent);
        total += sent;
    }
    ASSERT_EQ(status, 7);
    // Now the far end reads: everything arrives, in order.
    std::string got;
    while (got.size() < total) {
        const size_t before = got.size();
        pty.drain(got);
        plat_sleep_us(2000);
        if (got.size() == before) pty.read_until(got, total, 200);
        // A round that brings nothing, even after the longer read, ends the loop, so lost bytes
        // fail the size check below instead of hanging the test.
        if (got.size() == before) break;
    }
    ASSERT_EQ(got.size(), total);
    for (size_t k = 0; k < total; ++k)
        if (got[k] != static_cast<char>('a' + k % 26)) FAIL() << "byte " << k;
}

TEST(parmrk_decoder, turns_marked_input_into_characters_and_errors)
{
    struct row {
        std::string in;
        std::string chars;   // c: clean, e: error, b: break
        std::string out;
    } rows[] = {
        {"ab", "cc", "ab"},
        {std::string("\xFF\xFF", 2), "c", "\xFF"},
        {std::string("\xFF\x00x", 3), "e", "x"},
        {std::string("\xFF\x00\x00", 3), "b", std::string(1, '\0')},
        {std::string("a\xFF\x00\xFFz", 5), "cec", "a\xFFz"},
        {std::string("\xFFq", 2), "e", "q"},
    };
    for (const row& r : rows) {
        parmrk_decoder d;
        std::string kinds, out;
        for (char c : r.in) {
            uint8_t o = 0;
            // feed answers none while a mark is incomplete, and continue then goes to the next
            // input byte, past the append below. For a FF 00 FF z that gives plain, none, none,
            // error, plain: three characters from five bytes.
            switch (d.feed(static_cast<uint8_t>(c), o)) {
            case parmrk_decoder::none: continue;
            case parmrk_decoder::plain: kinds += 'c'; break;
            case parmrk_decoder::error_char: kinds += 'e'; break;
            case parmrk_decoder::break_char: kinds += 'b'; break;
            }
            out += static_cast<char>(o);
        }
        EXPECT_EQ(kinds, r.chars);
        EXPECT_EQ(out, r.out);
    }
}

}  // namespace
