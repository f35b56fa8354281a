// send_order on the simulated line in simulated time: the port and line
// failures, the modem's preparation and the dial, the countdown, the logon,
// the upload with its results, the closing answer and the reset ending. The
// far end is a script standing for the modem and the host.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/serial/serial_sim.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/logon.h"
#include "records/order_files_layout.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "support/program_fixture.h"

namespace {

constexpr uint64_t second = 1000000;
constexpr char nak = 21, ack = 6, eot = 4;
const std::string modem_prep = "ATZ\rATV0\rATE0\rATX2\rATS2?\r";
const std::string reset_text = "AT+++\rATH\r";

// Every text each row showed, once per change, as the screen was pushed.
struct screen_log : null_screen_sink {
    std::vector<std::string> rows[screen_rows];
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        for (int r = 0; r < screen_rows; ++r) {
            std::string t;
            for (int c = 0; c < screen_cols; ++c) t += static_cast<char>(s.cells[r][c].ch);
            if (rows[r].empty() || rows[r].back() != t) rows[r].push_back(t);
        }
    }
    // Did `text` show at (col, row) at some push?
    bool saw(int col, int row, std::string_view text) const
    {
        for (const std::string& t : rows[row])
            if (t.compare(col, text.size(), text) == 0) return true;
        return false;
    }
    // A timed message (column 22).
    bool msg(int row, std::string_view text) const { return saw(22, row, text); }
    // The status line (column 20).
    bool status(std::string_view text) const { return saw(20, 23, text); }
};

// A file as blocks on the line: SOH, number, complement, 128 bytes padded
// with NULs, the 8-bit sum.
std::string blocks_of(const std::string& data)
{
    std::string out;
    for (size_t at = 0, n = 1; at < data.size(); at += 128, ++n) {
        std::string b = data.substr(at, 128);
        b.resize(128, '\0');
        uint8_t sum = 0;
        for (char c : b) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        out += '\x01';
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>(255 - (n & 0xFF));
        out += b;
        out += static_cast<char>(sum);
    }
    return out;
}

// A picture's 12-byte name on the line as a tofc holds it (blank-padded).
std::string name12(const std::string& s)
{
    std::string n = s.substr(0, 12);
    n.resize(12, ' ');
    return n;
}

// One simulated machine with the line on COM1, a far end scripted as the
// modem and the host, and a customer calling 5551234 at 2400 bit/s.
struct call_rig {
    sim_machine m;
    screen_log log;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};

    call_rig()
    {
        plat.screen = &log;
        plat.serial = &line;
        work_buffer_alloc();
        line.connect(1, &far);
        customer_defaults(&prog.cust.customer);
        std::strcpy(prog.cust.customer.dial_number, "5551234");
        prog.cust.customer.baud_rate = 2400;
        // The key that ends a confirmed order, long after everything else.
        m.key('x', 3600 * second);
    }
    ~call_rig()
    {
        port_close(prog.cust.customer.com_port);   // as output_menu does
    }
    call_rig(const call_rig&) = delete;
    call_rig& operator=(const call_rig&) = delete;

    // Folder "pics" with the pictures, those picked selected.
    void order(const std::vector<picture_spec>& pics, std::initializer_list<int> picked,
               bool with_tofc = true)
    {
        make_picture_folder(m, "pics", pics, with_tofc);
        std::strcpy(prog.session.picture_dir, "pics\\");
        ASSERT_TRUE(find_catalogue(true));
        for (int i : picked) std::strcpy(prog.catalogue.image_table[i].mark, "DE");
        rebuild_order();
    }
    void order() { order(numbered_pictures(1, 300), {1}); }

    // The modem: silent to the preparation but for the answer to S2?, then
    // `result` a while after the dial (or after a dial by hand).
    void modem(const std::string& result = "1\r", bool dial = true)
    {
        for (int i = 0; i < 4; ++i) far.hear_byte('\r');
        far.hear_byte('\r').send("043\r0\r");
        if (dial) far.hear_byte('\r');
        far.wait((dial ? 3 : 10) * second);
        if (!result.empty()) far.send(result);
    }
    void host_logon(const std::string& answer) { far.hear(9).wait(100000).send(answer); }
    // One file received: its name, the start NAK, an ACK per block and for EOT.
    void host_file(size_t bytes)
    {
        far.hear(12).wait(3 * second).send(nak);
        for (size_t b = 0; b < (bytes + 127) / 128; ++b) far.hear(132).send(ack);
        far.hear(1).send(ack);
    }
    void host_done(const std::string& answer) { far.hear(13).wait(200000).send(answer); }
    // Connected, logged on, and both order files received.
    void host_order_files(int lines)
    {
        modem();
        host_logon(logon_answer);
        host_file(order_dat_size(lines));
        host_file(order_tofc_size(lines));
    }

    std::string sent() const { return line.sent_text(1); }
    bool ended_with_reset() const
    {
        const std::string s = sent();
        return s.size() >= reset_text.size() &&
               s.compare(s.size() - reset_text.size(), std::string::npos, reset_text) == 0 &&
               log.status("Resetting Modem") && prog.link.port_buf[0] == nullptr && !line.dtr(1);
    }
    double ticks_between(size_t a, size_t b) const
    {
        return (line.sent(1).at(b).at_us - line.sent(1).at(a).at_us) / us_per_tick;
    }
    std::string text(int col, int row, int width) const { return m.text(col, row, width); }
    uint8_t attr(int col, int row) const { return m.attr(col, row); }
};

TEST(send_order_call, port_and_line_failures_end_before_the_modem)
{
    const struct {
        int16_t port;
        sim_port_kind kind;
        int16_t baud;
        const char* message;
    } cases[] = {
        {3, sim_port_kind::none, 2400, " Can't Find Port"},
        {9, sim_port_kind::line, 2400, "Invalid Port Number"},
        {2, sim_port_kind::not_a_line, 2400, "Invalid Paramater"},
        {2, sim_port_kind::busy, 2400, " Port is in use by another program"},
        {4, sim_port_kind::no_access, 2400, " No Permission to Use Port"},
        {1, sim_port_kind::line, 2000, " Invalid Baud Rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        call_rig r;
        r.order();
        if (c.port >= 2 && c.port <= 4) r.line.set_kind(c.port, c.kind);
        prog.cust.customer.com_port = c.port;
        prog.cust.customer.baud_rate = c.baud;
        send_order();
        EXPECT_TRUE(r.log.msg(22, c.message));
        EXPECT_FALSE(r.log.saw(2, 4, "Initializing Modem"));
        EXPECT_EQ(r.sent(), "");
    }
}

TEST(send_order_call, speed_300_is_set_and_a_port_left_open_is_opened_again)
{
    call_rig r;
    r.order();
    prog.cust.customer.baud_rate = 300;
    ASSERT_EQ(port_open(1, 1024, 1024, 0, 0), 0);
    send_order();   // a silent modem: the countdown runs out
    EXPECT_EQ(r.line.bps(1), 300u);
    EXPECT_EQ(r.sent(), modem_prep + "ATDT5551234\r");
    EXPECT_TRUE(r.log.msg(22, " No carrier detected; modem offline"));
}

// A port with no modem behind it answers nothing to the preparation: the
// status row says so while the count runs, and is blank again after it.
TEST(send_order_call, a_silent_modem_is_named_during_the_countdown)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "answers");
        call_rig r;
        r.order();
        if (!silent) r.modem("3\r");   // NO CARRIER: the count runs out all the same
        send_order();
        EXPECT_TRUE(r.log.msg(22, " No carrier detected; modem offline"));
        EXPECT_EQ(r.log.saw(22, 21, " No response from modem on COM1"), silent);
        EXPECT_EQ(r.text(22, 21, 31), std::string(31, ' '));
    }
}

TEST(send_order_call, dial_texts_and_busy_running_out_the_countdown)
{
    const struct {
        const char* auto_dial;
        const char* tone_dial;
        std::string on_line;
    } cases[] = {
        {"Y", "Y", modem_prep + "ATDT5551234\r"},
        {"Y", "N", modem_prep + "ATD5551234\r"},
        {"N", "Y", modem_prep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on_line);
        call_rig r;
        r.order();
        std::strcpy(prog.cust.customer.auto_dial, c.auto_dial);
        std::strcpy(prog.cust.customer.tone_dial, c.tone_dial);
        const bool manual = c.auto_dial[0] == 'N';
        r.modem("7\r", !manual);   // BUSY does not end the wait

        send_order();
        EXPECT_EQ(r.sent(), c.on_line);
        EXPECT_EQ(r.log.status("***  Dial Number Manually Now  ***"), manual);
        EXPECT_EQ(r.log.saw(2, 5, "Dialing 5551234"), !manual);
        EXPECT_TRUE(r.log.saw(2, 8, "Waiting for connection ...  1"));
        // By hand, the status row keeps asking for the dial.
        EXPECT_EQ(r.log.status("Type ESC to Quit"), !manual);
        EXPECT_TRUE(r.log.msg(22, " No carrier detected; modem offline"));
        // 99 counts of about a second each after the preparation.
        EXPECT_GT(r.m.clock.now, 100 * second);
        EXPECT_LT(r.m.clock.now, 120 * second);
        // The pauses between the preparation's commands.
        const double gaps[] = {29, 19, 19, 19};
        std::vector<size_t> cr;
        for (size_t i = 0; i < r.line.sent(1).size(); ++i)
            if (r.line.sent(1)[i].byte == '\r') cr.push_back(i);
        ASSERT_GE(cr.size(), 5u);
        for (int g = 0; g < 4; ++g) EXPECT_GE(r.ticks_between(cr[g], cr[g + 1]), gaps[g]);
    }
}

// A modem that answers as one does: it echoes until E0 and gives each
// command its result code 20 ms after the command. Its answers end the
// pauses of the set-up; the pauses for the host stay as they are.
TEST(send_order_call, the_modem_s_result_codes_end_its_pauses_and_the_host_s_pauses_stay)
{
    call_rig r;
    r.order();
    const uint64_t connect_at = 5 * second, answer_at = 10 * second;
    r.far.hear(4).send("ATZ\r").wait(20000).send("\r\nOK\r\n");
    r.far.hear(5).send("ATV0\r").wait(20000).send("0\r");
    r.far.hear(5).send("ATE0\r").wait(20000).send("0\r");
    r.far.hear(5).wait(20000).send("0\r");
    r.far.hear(6).wait(20000).send("043\r\n0\r");
    r.far.hear_byte('\r').at(connect_at).send("10\r");
    r.far.hear(9).at(answer_at).send(logon_answer);

    send_order();
    const std::string s = r.sent();
    ASSERT_EQ(s.substr(0, modem_prep.size() + 12 + 9 + 12),
              modem_prep + "ATDT5551234\r" + logon_text + "BILLINGS.DAT");
    std::vector<size_t> cr;
    for (size_t i = 0; i < modem_prep.size(); ++i)
        if (s[i] == '\r') cr.push_back(i);
    // Each command follows the result of the one before, not its full pause.
    for (int g = 0; g < 5; ++g) {
        SCOPED_TRACE(g);
        EXPECT_LT(r.ticks_between(cr[g], cr[g] + 1), 2.0);
    }
    EXPECT_LT((r.line.sent(1).at(modem_prep.size()).at_us - r.line.sent(1).at(0).at_us), second / 2);
    // The logon 38 ticks after the connect result, BILLINGS.DAT 18 + 19 after the logon answer.
    const uint64_t ch = r.line.char_time_us(1);
    auto ticks_after = [&](uint64_t t, size_t at) { return (r.line.sent(1).at(at).at_us - ch - t) / us_per_tick; };
    const size_t logon = modem_prep.size() + 12, billings = logon + 9;
    EXPECT_NEAR(ticks_after(connect_at + 3 * ch, logon), 38, 1);
    EXPECT_NEAR(ticks_after(answer_at + 12 * ch, billings), 18 + 19, 1.5);
}

TEST(send_order_call, connect_results_and_the_speed_shown)
{
    const struct {
        int16_t baud;
        std::string result;
        unsigned bps;
    } cases[] = {
        {2400, "5\r", 1200},    // CONNECT 1200: the port follows
        {2400, "10\r", 2400},   // CONNECT 2400
        {2400, "1\r", 2400},
        {1200, "5\r", 1200},
        {2400, "3\r1\r", 2400}, // NO CARRIER first: the count goes on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + std::to_string(c.baud));
        call_rig r;
        r.order();
        prog.cust.customer.baud_rate = c.baud;
        r.modem(c.result);
        r.host_logon("wrong answer");

        send_order();
        EXPECT_TRUE(r.log.status(" Carrier detected and modem is online"));
        char shown[32];
        std::snprintf(shown, sizeof shown, "Communication is at %4u BAUD", c.bps);
        EXPECT_EQ(r.text(25, 2, 29), shown);
        EXPECT_EQ(r.attr(25, 2), 31);
        EXPECT_EQ(r.line.bps(1), c.bps);
        const std::string s = r.sent();
        EXPECT_EQ(s.substr(s.size() - 9 - reset_text.size()), logon_text + reset_text);
    }
}

TEST(send_order_call, esc_during_the_countdown_resets_the_modem)
{
    call_rig r;
    r.order();
    r.m.keys.queue.clear();
    r.m.key('a', 8 * second);   // any other key is dropped
    r.m.key(key::esc, 20 * second);
    send_order();
    EXPECT_EQ(r.sent(), modem_prep + "ATDT5551234\r" + reset_text);
    EXPECT_TRUE(r.ended_with_reset());
    EXPECT_FALSE(r.log.msg(22, " No carrier detected; modem offline"));
    EXPECT_LT(r.m.clock.now, 40 * second);
    // The hang-up 32 ticks after the escape.
    const size_t plus = r.sent().size() - reset_text.size();
    EXPECT_GE(r.ticks_between(plus, plus + 6), 32.0);
    EXPECT_TRUE(r.m.keys.queue.empty());
}

TEST(send_order_call, logon_answers)
{
    const std::string odd("B\0D\x1b[2J\x07\r\n!?", 12);   // shown cell by cell, NUL too
    const struct {
        std::string answer;       // from the host; empty: silence
        bool logged_on;
        std::string at_8_8;       // row 8 from column 8 afterwards
        bool receive_error;
    } cases[] = {
        {logon_answer, true, "", false},
        {"WRONG-ANSWER", false, "WRONG-ANSWER", false},
        {odd, false, odd, false},
        {"SHORT", false, "SHORT       ", false},
        {"", false, std::string(12, ' '), true},   // the host never answers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        call_rig r;
        r.order();
        r.modem();
        r.far.hear(9);
        if (!c.answer.empty()) r.far.send(c.answer);

        send_order();
        EXPECT_TRUE(r.log.saw(23, 3, "Logging on to Corvella Host System"));
        EXPECT_EQ(r.log.saw(23, 3, "Logged on to Corvella Host System\x07"), c.logged_on);
        EXPECT_EQ(r.log.msg(22, "error receiving logon"), c.receive_error);
        const std::string s = r.sent();
        if (c.logged_on) {
            EXPECT_NE(s.find(std::string(logon_text) + "BILLINGS.DAT"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.text(8, 8, 12), c.at_8_8);
        EXPECT_EQ(r.attr(8, 8), 15);
        EXPECT_TRUE(r.log.msg(22, "Problems Connecting.  Please Check Number & Baud"));
        EXPECT_EQ(s.substr(s.size() - 9 - reset_text.size()), logon_text + reset_text);
        EXPECT_TRUE(r.ended_with_reset());
        // A host that never answers is given up after a minute.
        if (c.answer.empty()) {
            EXPECT_LT(r.m.clock.now, 90 * second);
        }
    }
}

TEST(send_order_call, a_key_ends_the_logon_wait_and_stays_unread)
{
    call_rig r;
    r.order();
    r.m.keys.queue.clear();
    r.m.key('q', 30 * second);
    r.modem();
    r.far.hear(9).wait(50 * second).send(logon_answer);   // too late
    send_order();
    EXPECT_TRUE(r.log.msg(22, "error receiving logon"));
    EXPECT_TRUE(r.log.msg(22, "Problems Connecting.  Please Check Number & Baud"));
    EXPECT_TRUE(r.ended_with_reset());
    EXPECT_LT(r.m.clock.now, 50 * second);
    ASSERT_EQ(r.m.keys.queue.size(), 1u);
    EXPECT_EQ(r.m.keys.queue.front().code, 'q');
}

TEST(send_order_call, a_small_order_byte_for_byte)
{
    for (bool with_tofc : {true, false}) {
        SCOPED_TRACE(with_tofc);
        call_rig r;
        // Three pictures: 3 blocks (the last one padded), 1 block, none.
        const std::vector<picture_spec> pics = {
            {"P1.PIC", "First", 300}, {"P2.PIC", "Second", 128}, {"P3.PIC", "Third", 0}};
        r.order(pics, {1, 2, 3}, with_tofc);
        r.host_order_files(3);
        r.host_file(300);
        r.host_file(128);
        r.host_file(0);
        r.host_done("AB1234 ");

        send_order();

        std::string expect = modem_prep + "ATDT5551234\r" + logon_text;
        expect += "BILLINGS.DAT" + blocks_of(r.m.read_file("pics/order.dat")) + eot;
        expect += "ordrtofc.new" + blocks_of(r.m.read_file("pics/ordrtofc.new")) + eot;
        for (const auto& p : pics) {
            // Without a tofc the pictures travel under their normalised names.
            const std::string travel = with_tofc ? p.name : p.name.substr(0, 2) + "000000.PIC";
            expect += name12(travel) + blocks_of(r.m.read_file("pics/" + p.name)) + eot;
        }
        expect += std::string("DONEDONEDONE\0", 13) + reset_text;
        EXPECT_EQ(r.sent(), expect);

        EXPECT_EQ(r.text(2, 2, 18), "  3 files in order");
        EXPECT_EQ(r.text(2, 3, 18), "  3 files sent    ");
        EXPECT_EQ(r.attr(2, 3), 30);
        EXPECT_TRUE(r.log.saw(60, 2, " 0.00% finished"));
        EXPECT_TRUE(r.log.saw(60, 2, "70.09% finished"));
        EXPECT_EQ(r.text(60, 2, 15), "100.00 finished");
        EXPECT_TRUE(r.log.saw(2, 8, "Sending Order Information"));
        EXPECT_TRUE(r.log.saw(2, 8, "Sending File Information"));
        EXPECT_TRUE(r.log.saw(2, 8, "Sending   1-"));
        EXPECT_TRUE(r.log.saw(50, 8, "Packets Sent =   3"));
        EXPECT_TRUE(r.log.status(" Packets transmitted : 3    "));
        EXPECT_EQ(r.text(2, 8, 34), "Corvella has received your order. ");
        EXPECT_EQ(r.text(2, 12, 36), "  3 Image Files have been received. ");
        EXPECT_EQ(r.text(2, 14, 40), "Your Confirmation Number is AB1234      ");
        EXPECT_TRUE(r.log.status("Hit Any Key to Return to Main Menu"));
        EXPECT_TRUE(r.m.keys.queue.empty());
        EXPECT_TRUE(r.ended_with_reset());
    }
}

TEST(send_order_call, a_missing_second_picture_of_three)
{
    call_rig r;
    std::vector<picture_spec> pics = numbered_pictures(3, 200);
    pics[1].bytes = std::string::npos;
    r.order(pics, {1, 2, 3});
    r.host_order_files(3);
    r.host_file(200);
    r.host_file(200);
    r.host_done("CONF001");
    send_order();

    // The first picture, then straight on to the third.
    const std::string pictures = name12("P1.PIC") + blocks_of(r.m.read_file("pics/P1.PIC")) + eot +
                                 name12("P3.PIC") + blocks_of(r.m.read_file("pics/P3.PIC")) + eot +
                                 "DONEDONEDONE";
    EXPECT_NE(r.sent().find(pictures), std::string::npos);
    EXPECT_TRUE(r.log.saw(0, 23, "File Not Found - Not Sent"));
    EXPECT_EQ(r.text(2, 12, 35), "  2 Image Files have been received.");
    EXPECT_EQ(r.text(2, 14, 35), "Your Confirmation Number is CONF001");
    EXPECT_TRUE(r.ended_with_reset());
}

TEST(send_order_call, closing_answers)
{
    const struct {
        std::string answer;   // empty: none comes
        std::string shown;    // the confirmation number; empty: none shown
        const char* message;
        int row;
    } cases[] = {
        {"NOFILES", "", "No Image Files Were Received By Host", 21},
        {"N_FILES", "", "No Image Files Were Received By Host", 21},   // damaged on the line
        {"NNOFILE", "", "No Image Files Were Received By Host", 21},   // a character doubled
        {"XY1234 ", "XY1234", nullptr, 0},
        {"XYZ1234", "XYZ1234", nullptr, 0},
        {"%s%n%x!", "%s%n%x!", nullptr, 0},   // shown literally, never a format
        {"", "", "No response from host", 22},
        // What the line brings instead of a confirmation confirms nothing: a
        // modem's NO CARRIER, a stray answer to a block, noise with control
        // characters, a shorter answer.
        {"3\r", "", "Order Not Confirmed By Host", 22},
        {"\x15", "", "Order Not Confirmed By Host", 22},
        {std::string("Q\0\x1b[2JZ", 7), "", "Order Not Confirmed By Host", 22},
        {"ABC", "", "Order Not Confirmed By Host", 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        call_rig r;
        r.order();
        r.host_order_files(1);
        r.host_file(300);
        if (!c.answer.empty()) r.host_done(c.answer);

        send_order();
        const bool confirmed = !c.shown.empty();
        EXPECT_EQ(r.log.status("Hit Any Key to Return to Main Menu"), confirmed);
        if (confirmed) {
            EXPECT_EQ(r.text(2, 14, 29 + static_cast<int>(c.shown.size())),
                      "Your Confirmation Number is " + c.shown + " ");
            EXPECT_TRUE(r.m.keys.queue.empty());
        } else {
            EXPECT_TRUE(r.log.msg(c.row, c.message));
            EXPECT_FALSE(r.log.saw(2, 14, "Your Confirmation Number"));
            EXPECT_EQ(r.m.keys.queue.size(), 1u);
        }
        const std::string s = r.sent();
        EXPECT_EQ(s.substr(s.size() - 13 - reset_text.size()),
                  std::string("DONEDONEDONE\0", 13) + reset_text);
        EXPECT_TRUE(r.ended_with_reset());
    }
}

TEST(send_order_call, every_call_leaves_its_line_in_the_record_of_sent_orders)
{
    call_rig r;
    r.order();
    r.host_order_files(1);
    r.host_file(300);
    r.host_done("100012 ");
    send_order();
    // A second call that gets no answer to its logon.
    port_close(prog.cust.customer.com_port);
    r.m.key('y', r.m.clock.now + 3600 * second);
    sim_script silent{&r.m.clock.now};
    silent.hear_byte('\r').hear_byte('\r').hear_byte('\r').hear_byte('\r').hear_byte('\r').send("0\r");
    silent.hear_byte('\r').wait(2 * second).send("1\r");
    r.line.connect(1, &silent);
    send_order();

    const std::string log = r.m.read_file("sentlog.txt");
    const size_t first_end = log.find("\r\n");
    ASSERT_NE(first_end, std::string::npos) << log;
    const std::string first = log.substr(0, first_end), second = log.substr(first_end + 2);
    // Date and time of the simulated machine, the port, the outcome, the
    // pictures and the bytes of the files acknowledged.
    EXPECT_EQ(first.substr(0, 11), "2026-12-22T");
    EXPECT_EQ(first[19], 'Z');
    EXPECT_NE(first.find("  COM1  confirmed 100012 "), std::string::npos) << first;
    EXPECT_NE(first.find(" 1 picture "), std::string::npos) << first;
    EXPECT_NE(first.find(std::to_string(128 * (5 + 1 + 3)) + " bytes"), std::string::npos) << first;
    EXPECT_NE(second.find("  COM1  not confirmed: Problems Connecting.  Please Check Number & Baud "),
              std::string::npos)
        << second;
    EXPECT_NE(second.find(" 0 pictures"), std::string::npos) << second;
    EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
}

TEST(send_order_call, silence_after_a_picture_block_ends_without_the_reset)
{
    call_rig r;
    r.order();
    r.host_order_files(1);
    r.far.hear(12).wait(3 * second).send(nak).hear(132).send(ack).hear(132);   // then nothing
    send_order();
    EXPECT_TRUE(r.log.msg(22, "SPACK_DT ERROR"));
    EXPECT_TRUE(r.log.status(" Packets transmitted : 1    "));
    EXPECT_FALSE(r.log.status("Resetting Modem"));
    EXPECT_EQ(r.sent().find("AT+++"), std::string::npos);
    // The port is left to output_menu.
    EXPECT_NE(prog.link.port_buf[0], nullptr);
    EXPECT_TRUE(r.line.dtr(1));
}

TEST(send_order_call, no_start_nak_for_order_dat)
{
    call_rig r;
    r.order();
    r.modem();
    r.host_logon(logon_answer);   // then silence
    send_order();
    EXPECT_TRUE(r.log.msg(22, "Error in Transmitting File"));
    EXPECT_TRUE(r.log.msg(22, "Please Retry Call"));
    EXPECT_EQ(r.text(2, 14, 15), "Error Code 302 ");
    EXPECT_EQ(r.attr(2, 14), 15);
    EXPECT_EQ(r.sent(), modem_prep + "ATDT5551234\r" + logon_text + "BILLINGS.DAT" + reset_text);
    EXPECT_TRUE(r.ended_with_reset());
}

TEST(send_order_call, picture_failures_that_go_to_the_reset_ending)
{
    const struct {
        bool eot_nak;   // the host NAKs the EOT; otherwise it never starts the picture
        const char* first;
        const char* second;
    } cases[] = {
        {true, "No End of Transmission Received", "Logging Off Host"},
        {false, "No response from host", "Cancelling Call. Please Retry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        call_rig r;
        r.order(numbered_pictures(2, 100), {1, 2});
        r.host_order_files(2);
        if (c.eot_nak) r.far.hear(12).wait(3 * second).send(nak).hear(132).send(ack).hear(1).send(nak);
        send_order();
        EXPECT_TRUE(r.log.msg(22, c.first));
        EXPECT_TRUE(r.log.msg(22, c.second));
        // Nothing after the first picture but the reset.
        const std::string tail = name12("P1.PIC") +
                                 (c.eot_nak ? blocks_of(r.m.read_file("pics/P1.PIC")) + eot : "") +
                                 reset_text;
        const std::string s = r.sent();
        EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
        EXPECT_TRUE(r.ended_with_reset());
    }
}

}  // namespace
