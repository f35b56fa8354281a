// Whole calls of send_order through a network port as the program runs it
// (the driver reaching the virtual modem directly), over a simulated network
// with a 50 ms round trip, to the host dialogue as slidecast-host --listen
// runs it: streaming over TCP and TLS, the dialogue as it always was with a
// host that does not take part, and what may go wrong mid-stream never
// shown as a success.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/virtual_modem.h"
#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "host/host_dialogue.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/net/net_sim.h"
#include "platform/platform.h"
#include "platform/serial/serial_direct.h"
#include "records/logon.h"
#include "records/order_files_layout.h"
#include "records/program_state.h"
#include "records/stream_link.h"
#include "support/order_fixture.h"
#include "support/program_fixture.h"

namespace {

constexpr uint64_t ms = 1000, second = 1000000;

std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed * 7 + i / 300) % 251 + 1);
    return s;
}

// Every text the screen showed at (col, row), once per change.
struct screen_log : null_screen_sink {
    const uint64_t* now;
    std::vector<std::pair<std::string, uint64_t>> rows[screen_rows];
    explicit screen_log(const uint64_t* clock_now) : now(clock_now) {}
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        for (int r = 0; r < screen_rows; ++r) {
            std::string t;
            for (int c = 0; c < screen_cols; ++c) t += static_cast<char>(s.cells[r][c].ch);
            if (rows[r].empty() || rows[r].back().first != t) rows[r].push_back({t, *now});
        }
    }
    // When the text was first shown there (never_us: never).
    uint64_t when(int col, int row, const std::string& text) const
    {
        for (const auto& [t, at] : rows[row])
            if (t.compare(col, text.size(), text) == 0) return at;
        return never_us;
    }
    bool saw(int col, int row, const std::string& text) const { return when(col, row, text) != never_us; }
};

enum class bureau { streams, old_host };

struct stream_rig {
    sim_machine m;
    screen_log screen{&m.clock.now};
    direct_serial line{m.clock};
    sim_net net;
    std::unique_ptr<host_dialogue> host;
    std::unique_ptr<virtual_modem_port> port;
    std::vector<std::string> said;
    std::vector<picture_spec> pics = {{"ONE.PIC", "First", 40000}, {"TWO.PIC", "Second", 300}};
    std::vector<std::string> data = {picture(40000, 1), picture(300, 2)};

    stream_rig(bool tls, bureau b, sim_net_site site = {}, bool pace = false)
    {
        host_settings hs;
        hs.spool = m.dir + "/bureau";
        hs.idle_timeout_us = 0;
        // As slidecast-host --listen sets up a call of each kind.
        if (b == bureau::streams) {
            hs.stream_offers = !tls;
            hs.streaming = tls;
            if (tls) site.protocol = stream_alpn;
        }
        host = std::make_unique<host_dialogue>(hs);
        host->wall = &m.clock;
        host->note = [this](const std::string& s) { said.push_back(s); };
        site.peer = host.get();
        site.latency_us = 25 * ms;
        net.site("bureau.example", 2300, site);
        virtual_modem_settings vs;
        vs.target = {"bureau.example", 2300, tls};
        vs.stream = !pace;
        port = std::make_unique<virtual_modem_port>(1, vs, net, m.clock, pace, line);
        plat.screen = &screen;
        plat.serial = &line;
        work_buffer_alloc();
        customer_defaults(&prog.cust.customer);
        prog.cust.customer.baud_rate = 2400;
        m.key('x', 3600 * second);   // ends the confirmation screen, long after the call
        make_picture_folder(m, "pics", pics);
        for (size_t i = 0; i < pics.size(); ++i) m.write_file("pics/" + pics[i].name, data[i]);
        load_order("pics\\", {1, 2});
    }
    ~stream_rig()
    {
        port_close(1);
        spool_fail_writes_after(-1);
    }
    stream_rig(const stream_rig&) = delete;
    stream_rig& operator=(const stream_rig&) = delete;

    // The call from "Transmit Order" to the port closed; how long it took
    // to its end on the screen (the confirmation, or the last message).
    uint64_t call()
    {
        const uint64_t start = m.clock.now;
        send_order();
        port_close(1);
        const uint64_t shown = screen.when(2, 14, "Your Confirmation Number is ");
        return (shown != never_us ? shown : m.clock.now) - start;
    }
    bool confirmed() const { return screen.saw(2, 14, "Your Confirmation Number is "); }
    bool host_said(const std::string& s) const
    {
        for (const std::string& x : said)
            if (x.find(s) != std::string::npos) return true;
        return false;
    }
    void expect_order_kept(const std::string& folder)
    {
        EXPECT_EQ(m.read_file(folder + "order.dat"), m.read_file("pics/order.dat"));
        EXPECT_EQ(m.read_file(folder + "ordrtofc.new"), m.read_file("pics/ordrtofc.new"));
        for (size_t i = 0; i < pics.size(); ++i) EXPECT_EQ(m.read_file(folder + pics[i].name), data[i]);
    }
};

TEST(stream_call, over_tcp_and_tls_an_order_streams_with_no_modem_pause)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        stream_rig r(tls, bureau::streams);
        const uint64_t took = r.call();
        EXPECT_TRUE(r.confirmed());
        EXPECT_EQ(r.m.text(2, 12, 36), "  2 Image Files have been received. ");
        r.expect_order_kept("bureau/ORDER-100001/");
        EXPECT_TRUE(r.port->vm.streaming);
        EXPECT_TRUE(r.host->streaming);
        EXPECT_EQ(r.net.heard.find("+++"), std::string::npos) << "a streaming call hangs up by DTR";
        EXPECT_EQ(r.net.closed_here, 1u);
        // 317 blocks at one a round trip would be 16 s. Over TCP the caller
        // learns at the logon that the host streams, so the modem's pause
        // before it (38 ticks) stays; over TLS the handshake told it.
        EXPECT_LT(took, (tls ? 2 : 4) * second);
        if (tls) EXPECT_EQ(r.net.heard.compare(9, 12, "BILLINGS.DAT"), 0) << "no offer over TLS";
        else EXPECT_EQ(r.net.heard.compare(9, stream_offer_len, stream_offer), 0) << "the offer follows the logon";
    }
}

TEST(stream_call, a_host_that_does_not_take_part_gets_the_dialogue_as_always)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        stream_rig r(tls, bureau::old_host);
        const uint64_t took = r.call();
        EXPECT_TRUE(r.confirmed());
        r.expect_order_kept("bureau/ORDER-100001/");
        EXPECT_FALSE(r.port->vm.streaming);
        EXPECT_FALSE(r.host->streaming);
        // The modem's pauses, the start NAKs and one block a round trip.
        EXPECT_GT(took, 20 * second);
        EXPECT_TRUE(r.m.exists("pics/order.dat"));
        const std::string& heard = r.net.heard;
        EXPECT_EQ(heard.compare(0, 9, logon_text, 9), 0);
        // Over TCP the offer after the logon text is all that differs, and
        // the host kept none of it.
        const std::string rest = heard.substr(9 + (tls ? 0 : stream_offer_len));
        EXPECT_EQ(rest.compare(0, 12, "BILLINGS.DAT"), 0);
        EXPECT_EQ(r.host->hangup_why(), "");
    }
}

TEST(stream_call, paced_like_a_modem_a_call_is_a_modem_lines_call)
{
    stream_rig r(false, bureau::streams, {}, true);
    const uint64_t took = r.call();
    EXPECT_TRUE(r.confirmed());
    r.expect_order_kept("bureau/ORDER-100001/");
    EXPECT_FALSE(r.port->vm.streaming);
    EXPECT_FALSE(r.host->streaming);
    EXPECT_EQ(r.net.heard.compare(9, 12, "BILLINGS.DAT"), 0) << "no offer";
    // What the program sent, at 240 characters a second.
    EXPECT_GT(took, r.net.heard.size() * second / 240);
}

TEST(stream_call, a_failure_mid_stream_is_never_shown_as_a_success)
{
    // Bytes of the call up to DONEDONEDONE and its NUL: the logon and the
    // offer, three names and their blocks and EOTs.
    const size_t order_dat = order_dat_size(2), tofc = order_tofc_size(2);
    auto blocks_of = [](size_t n) { return (n + 127) / 128 * 132 + 1; };
    const size_t to_done = 9 + stream_offer_len + 3 * 12 + blocks_of(order_dat) + blocks_of(tofc) +
                           blocks_of(40000) + blocks_of(300) + 12 + 13;
    const struct {
        const char* what;
        int64_t close_after_bytes;   // the bureau's end goes then
        int64_t writes_before_full;  // the spool's disk fills then (-1: never)
        const char* host_says;
    } rows[] = {
        {"the connection lost mid-stream", 9 + 7 + 12 * 3 + 2000, -1, "broken off"},
        {"the disk full mid-stream", -1, 7, "not stored"},
        {"the host gone after the last block, before its answer", static_cast<int64_t>(to_done), -1,
         "kept as incomplete"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim_net_site site;
        site.close_after_bytes = row.close_after_bytes;
        stream_rig r(false, bureau::streams, site);
        if (row.writes_before_full >= 0) spool_fail_writes_after(row.writes_before_full);
        const uint64_t took = r.call();
        EXPECT_FALSE(r.confirmed());
        EXPECT_FALSE(r.m.exists("bureau/ORDER-100001"));
        EXPECT_TRUE(r.m.exists("bureau/ORDER-100001-INCOMPLETE"));
        EXPECT_TRUE(r.host_said(row.host_says));
        EXPECT_LT(took, 6 * second);
    }
}

TEST(stream_call, a_call_that_cannot_connect_ends_at_once)
{
    sim_net_site site;
    site.how = sim_net_site::refuses;
    stream_rig r(false, bureau::streams, site);
    const uint64_t took = r.call();
    EXPECT_TRUE(r.screen.saw(22, 22, " No carrier detected; modem offline"));
    EXPECT_FALSE(r.screen.saw(23, 3, "Logging on"));
    // The modem's set-up, the dial refused, the message's two seconds: no
    // 99 counts of a second each.
    EXPECT_LT(took, 5 * second);
    // The port is a new line for the next call.
    sim_net_site good;
    good.peer = r.host.get();
    good.latency_us = 25 * ms;
    r.net.site("bureau.example", 2300, good);
    r.call();
    EXPECT_TRUE(r.confirmed());
}

}  // namespace
