// send_order on a real pty with the termios driver and the real clock: a far
// end that goes away while the logon answer is awaited ends the call at once
// (the wait has no time-out of its own but the line's), resets the modem and
// closes the port.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/serial/serial_termios.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/logon.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "support/program_fixture.h"
#include "support/serial_pty.h"

namespace {

// Timed messages (row 22 from column 22) and the status line as pushed.
struct row_log : null_screen_sink {
    std::vector<std::string> seen;
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        for (int row : {22, 23}) {
            std::string t;
            for (int c = 0; c < screen_cols; ++c) t += static_cast<char>(s.cells[row][c].ch);
            if (seen.empty() || seen.back() != t) seen.push_back(t);
        }
    }
    bool saw(const std::string& text) const
    {
        for (const std::string& t : seen)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

// Runs send_order against a modem that connects after the dial command (the
// sixth command) and, when `log_on`, a host that answers the logon; the far
// end then goes away once `drop_after` more bytes have come. Returns what it
// heard and how long send_order took.
struct pty_call {
    std::string heard;
    std::chrono::steady_clock::duration took{};
    row_log log;

    void run(bool log_on, size_t drop_after)
    {
        sim_machine m;   // the folder, the keys (none) and the program's state
        test_pty pty;
        ASSERT_TRUE(pty.ok());
        real_clock clock;
        termios_serial driver;
        plat.clock = &clock;
        plat.serial = &driver;
        plat.screen = &log;
        serial_set_device(1, pty.slave);

        make_picture_folder(m, "pics", numbered_pictures(1, 300));
        std::strcpy(prog.session.picture_dir, "pics\\");
        ASSERT_TRUE(find_catalogue(true));
        std::strcpy(prog.catalogue.image_table[1].mark, "DE");
        rebuild_order();
        customer_defaults(&prog.cust.customer);
        std::strcpy(prog.cust.customer.dial_number, "5551234");
        prog.cust.customer.baud_rate = 2400;
        ASSERT_TRUE(work_buffer_alloc());

        std::thread far([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            size_t connected_at = std::string::npos;
            bool answered = false;
            while (std::chrono::steady_clock::now() < give_up) {
                pollfd p{pty.master, POLLIN, 0};
                poll(&p, 1, 20);
                pty.drain(heard);
                if (connected_at == std::string::npos &&
                    std::count(heard.begin(), heard.end(), '\r') >= 6) {
                    (void)!write(pty.master, "1\r", 2);
                    connected_at = heard.size();
                }
                if (connected_at == std::string::npos) continue;
                if (log_on && !answered && heard.size() >= connected_at + logon_text_len) {
                    (void)!write(pty.master, logon_answer, logon_answer_len);
                    answered = true;
                }
                if (heard.size() >= connected_at + drop_after) {
                    pty.close_master();
                    return;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        send_order();
        took = std::chrono::steady_clock::now() - start;
        far.join();
        EXPECT_EQ(prog.link.port_buf[0], nullptr);
        serial_devices_reset();
    }
};

const std::string dialled = "ATZ\rATV0\rATE0\rATX2\rATS2?\rATDT5551234\r";

TEST(send_order_pty, the_far_end_closing_during_the_logon_ends_the_call)
{
    pty_call c;
    c.run(false, logon_text_len);
    EXPECT_EQ(c.heard, dialled + logon_text);
    EXPECT_TRUE(c.log.saw("error receiving logon"));
    EXPECT_TRUE(c.log.saw("Problems Connecting.  Please Check Number & Baud"));
    EXPECT_TRUE(c.log.saw("Resetting Modem"));
    // Well before the logon wait's own minute would have run out.
    EXPECT_LT(c.took, std::chrono::seconds(40));
}

TEST(send_order_pty, the_far_end_closing_before_the_first_file_ends_the_call)
{
    pty_call c;
    c.run(true, logon_text_len + 12);
    EXPECT_EQ(c.heard, dialled + logon_text + "BILLINGS.DAT");
    EXPECT_TRUE(c.log.saw("Error in Transmitting File"));
    EXPECT_TRUE(c.log.saw("Resetting Modem"));
    char code[16] = {};
    screen_text(2, 14, 14, code);
    EXPECT_STREQ(code, "Error Code 302");
    // Without waiting out the 79 seconds of a silent host.
    EXPECT_LT(c.took, std::chrono::seconds(40));
}

}  // namespace
