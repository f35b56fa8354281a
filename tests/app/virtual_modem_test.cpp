// The virtual modem at the far end of the simulated line, in simulated time,
// called by the program's own send_order over a simulated network whose
// bureau is the host dialogue: whole orders dialled by tone, pulse and by
// hand; each way the network fails ending on the no-carrier path with its
// reason; a bureau that never speaks, one that floods, one that hangs up;
// the escape and hang-up closing the connection, and a dial given up.
#include "app/virtual_modem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "host/host_dialogue.h"
#include "platform/net/net_sim.h"
#include "platform/serial/serial_sim.h"
#include "records/logon.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "platform/platform.h"
#include "support/program_fixture.h"

namespace {

// Times are in microseconds, as on the simulated clock.
constexpr uint64_t ms = 1000, second = 1000000;
const char* const no_carrier = " No carrier detected; modem offline";
const char* const problems = "Problems Connecting.  Please Check Number & Baud";

// Test contents that differ by seed, so swapped files are noticed. The bytes run from 1 to 253 and
// are never NUL: picture(1, 3) is the single byte (93 + 3) % 253 + 1 = 97.
std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 31 + 3) % 253 + 1);
    return s;
}

// Every text each row showed, once per change, as the screen was pushed.
struct screen_log : null_screen_sink {
    std::vector<std::string> rows[screen_rows];
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        for (int r = 0; r < screen_rows; ++r) {
            std::string t;
            for (int c = 0; c < screen_cols; ++c) t += static_cast<char>(s.cells[r][c].ch);
            // Only a changed row is stored, so a screen pushed again and again does not grow the
            // log.
            if (rows[r].empty() || rows[r].back() != t) rows[r].push_back(t);
        }
    }
    // Searches all that the row ever showed, so a message overwritten before the call ended is
    // still found. The text must start exactly at col.
    bool saw(int col, int row, const std::string& text) const
    {
        for (const std::string& t : rows[row])
            if (t.compare(col, text.size(), text) == 0) return true;
        return false;
    }
};

// A bureau that sends without end, and hears nothing.
struct flood_peer : serial_far_end {
    uint64_t sent = 0, last = 0;
    void receive(uint8_t, uint64_t) override {}
    // Gives the time of the last byte taken, which has already passed, so another byte is due at
    // once, however often one is taken.
    uint64_t next_output_us() override { return last; }
    line_symbol take_output(uint64_t now_us) override
    {
        last = now_us;
        ++sent;
        return {static_cast<uint8_t>('A' + sent % 26), 0};
    }
};

// COM1 is the virtual modem; the bureau at bureau.example:2300 is the host
// dialogue behind the simulated network.
struct vmodem_rig {
    // Declared first because the line is built on its clock; members are destroyed in reverse
    // order, so the machine also outlives the rest.
    sim_machine m;
    screen_log screen;
    sim_serial line{m.clock};
    sim_net net;
    std::unique_ptr<host_dialogue> bureau;
    virtual_modem_settings vs;
    std::unique_ptr<virtual_modem> vm;
    std::vector<std::pair<net_failure, uint64_t>> failures;
    // The sizes try the ends of 128-byte blocks: 700 leaves the last one partly filled (5 x 128 +
    // 60), 256 fits exactly and 1 is the smallest file with data.
    std::vector<picture_spec> pics = {{"ONE.PIC", "First", 700}, {"TWO.PIC", "Second", 256},
                                      {"SIX.PIC", "Third", 1}};
    // In the same order as pics; the two are matched by index.
    std::vector<std::string> data = {picture(700, 1), picture(256, 2), picture(1, 3)};

    // Builds the bureau, network, modem, screen and an order of three pictures, ready for call().
    // A test changes customer settings only after this, since the constructor resets them to the
    // defaults.
    explicit vmodem_rig(sim_net_site site = {}, bool tls = false)
    {
        host_settings hs;
        hs.spool = m.dir + "/bureau";
        hs.idle_timeout_us = 0;
        bureau = std::make_unique<host_dialogue>(hs);
        bureau->wall = &m.clock;
        // The host dialogue stands in only where a site answers and the test gave no peer of its
        // own, so a silent or flooding peer is kept.
        if (!site.peer && site.how == sim_net_site::answers) site.peer = bureau.get();
        net.site("bureau.example", 2300, site);
        vs.target = {"bureau.example", 2300, tls};
        vm = std::make_unique<virtual_modem>(vs, net);
        // Keeps the simulated time with each failure, so a test can measure it from the dial.
        vm->on_failure = [this](net_failure f, const std::string&) {
            failures.push_back({f, m.clock.now});
        };
        plat.screen = &screen;
        plat.serial = &line;
        work_buffer_alloc();
        line.connect(1, vm.get());
        customer_defaults(&prog.cust.customer);
        prog.cust.customer.baud_rate = 2400;
        m.key('x', 3600 * second);   // ends the confirmation screen, long after the call
        make_picture_folder(m, "pics", pics);
        // Puts the known bytes in place of what the folder helper wrote, so the received files can
        // be compared byte for byte.
        for (size_t i = 0; i < pics.size(); ++i) m.write_file("pics/" + pics[i].name, data[i]);
        std::strcpy(prog.session.picture_dir, "pics\\");
        EXPECT_TRUE(find_catalogue(true));
        // Marks the three pictures in the catalogue, counted from 1; rebuild_order comes after, so
        // that the order is made with the marks in place.
        for (int i : {1, 2, 3}) std::strcpy(prog.catalogue.image_table[i].mark, "DE");
        rebuild_order();
    }
    // Runs before any member is destroyed, so the port is closed while the modem and line still
    // exist.
    ~vmodem_rig() { port_close(prog.cust.customer.com_port); }
    vmodem_rig(const vmodem_rig&) = delete;
    vmodem_rig& operator=(const vmodem_rig&) = delete;

    // Places the order and returns the simulated time it took. The port is closed even after a
    // failed call, so the checks see the modem's final state.
    uint64_t call()
    {
        const uint64_t start = m.clock.now;
        send_order();
        port_close(prog.cust.customer.com_port);
        return m.clock.now - start;
    }
    std::string text(int col, int row, int width) const { return m.text(col, row, width); }
    bool saw(int col, int row, const std::string& t) const { return screen.saw(col, row, t); }
    // When the dial command's CR reached the modem.
    uint64_t dialled_at() const
    {
        // The sent text and the record of sent bytes share their indexes, so the CR's place in the
        // text finds its time. Without a complete dial command the result is 0.
        const std::string s = line.sent_text(1);
        const size_t d = s.find("ATD");
        const size_t cr = d == std::string::npos ? std::string::npos : s.find('\r', d);
        return cr == std::string::npos ? 0 : line.sent(1)[cr].at_us;
    }
};

// The way of dialling must make no difference to what arrives, so all three rows share the same
// checks apart from the count of manual connects.
TEST(virtual_modem, an_order_goes_through_dialled_by_tone_pulse_or_hand)
{
    const struct {
        const char* what;
        const char* auto_dial;
        const char* tone_dial;
    } rows[] = {{"tone", "Y", "Y"}, {"pulse", "Y", "N"}, {"by hand", "N", "Y"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new rig for each row means an empty spool, which is why each order gets number 100001.
        vmodem_rig r;
        std::strcpy(prog.cust.customer.auto_dial, row.auto_dial);
        std::strcpy(prog.cust.customer.tone_dial, row.tone_dial);
        r.call();
        EXPECT_EQ(r.text(25, 2, 29), "Communication is at 2400 BAUD");
        EXPECT_EQ(r.text(2, 12, 36), "  3 Image Files have been received. ");
        EXPECT_EQ(r.text(2, 14, 34), "Your Confirmation Number is 100001");
        const std::string folder = "bureau/ORDER-100001/";
        EXPECT_EQ(r.m.read_file(folder + "order.dat"), r.m.read_file("pics/order.dat"));
        EXPECT_EQ(r.m.read_file(folder + "ordrtofc.new"), r.m.read_file("pics/ordrtofc.new"));
        for (size_t i = 0; i < r.pics.size(); ++i)
            EXPECT_EQ(r.m.read_file(folder + r.pics[i].name), r.data[i]) << r.pics[i].name;
        // The modem's commands stayed local; the network heard the call only.
        EXPECT_EQ(r.net.heard.compare(0, 9, logon_text, 9), 0);
        EXPECT_EQ(r.net.heard.find("ATZ"), std::string::npos);
        EXPECT_EQ(r.vm->modem.manual_connects, row.auto_dial[0] == 'N' ? 1u : 0u);
        // The reset ending: escape, hang-up, and the connection closed from here.
        EXPECT_EQ(r.vm->modem.escapes, 1u);
        EXPECT_EQ(r.net.opens, 1u);
        EXPECT_EQ(r.net.closed_here, 1u);
        EXPECT_EQ(r.vm->connection(), nullptr);
        EXPECT_TRUE(r.failures.empty());
    }
}

TEST(virtual_modem, a_call_at_1200_connects_at_1200)
{
    vmodem_rig r;
    prog.cust.customer.baud_rate = 1200;
    r.call();
    EXPECT_EQ(r.text(25, 2, 29), "Communication is at 1200 BAUD");
    EXPECT_EQ(r.text(2, 14, 34), "Your Confirmation Number is 100001");
}

// Each kind of failure must reach the program as a lost carrier, while on_failure reports the
// particular reason, once.
TEST(virtual_modem, each_failed_connection_ends_on_the_no_carrier_path_with_its_reason)
{
    using b = sim_net_site;
    const struct {
        const char* what;
        b::behaviour how;
        bool tls;
        net_failure want;
        // The earliest time allowed; the checks give 100 ms beyond it, so "no answer" must fail
        // between 30 and 30.1 seconds after the dial.
        uint64_t fails_after_us;   // from the dial
    } rows[] = {
        {"no such name", b::unknown_name, false, net_failure::no_such_host, 20 * ms},
        {"refused", b::refuses, false, net_failure::refused, 20 * ms},
        {"unreachable", b::unreachable, false, net_failure::unreachable, 20 * ms},
        {"no answer", b::never_answers, false, net_failure::timed_out, 30 * second},
        {"untrusted certificate", b::untrusted, true, net_failure::tls_untrusted, 20 * ms},
        {"certificate for another name", b::wrong_name, true, net_failure::tls_wrong_name, 20 * ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim_net_site site;
        site.how = row.how;
        vmodem_rig r(site, row.tls);
        r.call();
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].first, row.want);
        EXPECT_TRUE(r.saw(22, 22, no_carrier));
        EXPECT_FALSE(r.saw(23, 3, "Logging on")) << "no logon without a connection";
        // The dial was made but no connection opened, so the bureau can have heard nothing and
        // kept no order.
        EXPECT_EQ(r.net.opens, 0u);
        EXPECT_EQ(r.net.heard, "");
        EXPECT_EQ(r.vm->connection(), nullptr);
        EXPECT_FALSE(r.m.exists("bureau/ORDER-100001"));
        EXPECT_EQ(r.vm->dials, 1u);
        EXPECT_GE(r.failures[0].second - r.dialled_at(), row.fails_after_us);
        EXPECT_LT(r.failures[0].second - r.dialled_at(), row.fails_after_us + 100 * ms);
    }
}

// Here the connection does open, unlike in the test above, but no valid logon comes. The program
// must give up within a bounded time and hang up by itself.
TEST(virtual_modem, a_bureau_that_never_speaks_or_floods_gets_the_wrong_logon_path)
{
    // Outlives the loop so that its count can be read after the rigs are gone.
    flood_peer flood;
    sim_script silent;
    const struct {
        const char* what;
        serial_far_end* peer;
    } rows[] = {{"never speaks", &silent}, {"floods", &flood}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim_net_site site;
        site.peer = row.peer;
        vmodem_rig r(site);
        const uint64_t took = r.call();
        EXPECT_TRUE(r.saw(23, 3, "Logging on to Corvella Host System"));
        EXPECT_TRUE(r.saw(22, 22, problems));
        EXPECT_TRUE(r.saw(20, 23, "Resetting Modem"));
        EXPECT_EQ(r.net.closed_here, 1u) << "the hang-up closes the connection";
        EXPECT_EQ(r.vm->connection(), nullptr);
        EXPECT_FALSE(r.vm->modem.call_up);
        EXPECT_LT(took, 120 * second);
    }
    // The lower bound shows that the flood really ran; the upper one shows that bytes are fetched
    // only as the line takes them, not as fast as the peer could give them.
    EXPECT_GT(flood.sent, 12u);
    EXPECT_LT(flood.sent, 200000u) << "what the program does not take stays in the network";
}

TEST(virtual_modem, the_far_end_hanging_up_is_a_lost_carrier)
{
    sim_net_site site;
    // 161 bytes in all: late enough for the host to have begun an order, too early for it to be
    // complete.
    site.close_after_bytes = 9 + 12 + 140;   // the logon, a name, a block and a bit
    vmodem_rig r(site);
    r.call();
    EXPECT_EQ(r.net.closed_there, 1u);
    EXPECT_TRUE(r.vm->far_hung_up) << "the owner drops the line";
    EXPECT_FALSE(r.vm->modem.call_up);
    EXPECT_EQ(r.vm->modem.hangups, 1u);
    EXPECT_EQ(r.vm->connection(), nullptr);
    EXPECT_FALSE(r.saw(2, 14, "Your Confirmation Number"));
    // What had arrived is kept, but under a name that cannot be taken for a finished order.
    EXPECT_FALSE(r.m.exists("bureau/ORDER-100001"));
    EXPECT_TRUE(r.m.exists("bureau/ORDER-100001-INCOMPLETE"));
}

TEST(virtual_modem, esc_while_connecting_gives_the_dial_up)
{
    sim_net_site site;
    // Also shorter than the 30 seconds after which a site that never answers fails, so it is the
    // key that ends this dial and not a time-out.
    site.delay_us = 25 * second;   // the connection would open long after the key
    vmodem_rig r(site);
    // Drops the key the rig queued for the confirmation screen, so that ESC is the only one
    // waiting.
    r.m.keys.queue.clear();
    r.m.key(27, 12 * second);
    r.call();
    // One attempt was begun and none opened: the two counts tell a dial given up from one never
    // made.
    EXPECT_EQ(r.net.connects, 1u);
    EXPECT_EQ(r.net.opens, 0u);
    EXPECT_EQ(r.vm->connection(), nullptr);
    EXPECT_TRUE(r.saw(20, 23, "Resetting Modem"));
    // Time goes on: the given-up connection never opens.
    r.m.key('x', r.m.clock.now + 60 * second);
    // Waiting for the key moves the simulated clock on by a minute, past the moment the connection
    // would have opened.
    plat_read_key();
    EXPECT_EQ(r.net.opens, 0u);
}

}  // namespace
