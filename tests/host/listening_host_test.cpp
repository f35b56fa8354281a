// The bureau host on a listener, in simulated time: calls at the same time,
// each with its own state, landing in one spool with unique numbers and the
// caller's address; and what a network brings besides customers, each
// bounded: callers that never log on or do it a byte at a time, a TLS
// handshake that never ends, garbage for a logon, one call too many, a
// caller that goes midway.
#include "host/listening_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net/net_sim.h"
#include "platform/serial/serial_sim.h"
#include "records/logon.h"
#include "support/scripted_caller.h"
#include "support/sim_machine.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t ms = 1000, second = 1000000;

std::string picture(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 11 + seed * 37 + 5) % 249 + 1);
    return s;
}

struct listen_rig {
    sim_machine m;
    sim_net net;
    sim_listener source{net};
    host_settings hs;
    listen_settings ls;
    std::unique_ptr<listening_host> host;
    std::vector<std::unique_ptr<scripted_caller>> callers;
    std::vector<std::string> notes;

    explicit listen_rig(unsigned max_calls = 16)
    {
        hs.spool = m.dir + "/bureau";
        ls.max_calls = max_calls;
        source.handshake_us = ls.logon_timeout_us;   // as slidecast-host opens its listener
        host = std::make_unique<listening_host>(hs, ls, source, &m.clock);
        host->note = [this](const std::string& s) { notes.push_back(s); };
    }
    // A caller that comes at `at` from `peer`; delay: its TLS handshake.
    scripted_caller& call(uint64_t at, const std::string& peer, uint64_t delay = 0,
                          sim_net_site::behaviour how = sim_net_site::answers)
    {
        callers.push_back(std::make_unique<scripted_caller>());
        scripted_caller* c = callers.back().get();
        sim_net_site s;
        s.how = how;
        s.delay_us = delay;
        s.peer = c;
        s.hangs_up = [c](uint64_t now) { return c->hangs_up(now); };
        source.call(at, peer, s);
        return *c;
    }
    // Serves the host from moment to moment up to `until`.
    void run(uint64_t until)
    {
        for (int guard = 0; guard < 10000000; ++guard) {
            const uint64_t t = std::max(m.clock.now, host->next_event_us());
            if (t > until) break;
            m.clock.now = t;
            host->advance(t);
        }
        m.clock.now = until;
        host->advance(until);
    }
    fs::path spool() const { return fs::path(m.dir) / "bureau"; }
    std::string stored(const std::string& folder, const std::string& name) const
    {
        return m.read_file("bureau/" + folder + "/" + name);
    }
    bool noted(const std::string& text) const
    {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& n) { return n.find(text) != std::string::npos; });
    }
    std::vector<std::string> folders() const
    {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(spool()))
            if (e.path().filename().string().rfind("ORDER-", 0) == 0) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST(listening_host, calls_at_the_same_time_each_keep_their_own_order_in_one_spool)
{
    listen_rig r;
    const int n = 5;
    for (int i = 0; i < n; ++i) {
        // Overlapping calls, the later ones over TLS with a handshake first.
        scripted_caller& c = r.call(i * 700 * ms, "192.0.2." + std::to_string(i + 1) + ":4000" + std::to_string(i),
                                    i >= 3 ? 150 * ms : 0);
        c.files = scripted_caller::order("PIC" + std::to_string(i) + ".PIC", picture(300 + 100 * i, i));
    }
    r.run(60 * second);
    EXPECT_EQ(r.host->most_at_once, static_cast<size_t>(n)) << "all were up at once";
    EXPECT_EQ(r.host->calls_up(), 0u) << "each ended when its caller hung up";

    std::set<std::string> numbers;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const scripted_caller& c = *r.callers[i];
        ASSERT_EQ(c.answer.size(), 7u) << c.heard;
        ASSERT_EQ(c.answer[6], ' ');
        const std::string number = c.answer.substr(0, 6);
        numbers.insert(number);
        const std::string folder = "ORDER-" + number;
        const std::string peer = "192.0.2." + std::to_string(i + 1) + ":4000" + std::to_string(i);
        EXPECT_EQ(r.stored(folder, "PIC" + std::to_string(i) + ".PIC"), picture(300 + 100 * i, i));
        const nlohmann::json j = nlohmann::json::parse(r.stored(folder, "order.json"));
        EXPECT_EQ(j["status"], "complete");
        EXPECT_EQ(j["caller"], peer);
        EXPECT_TRUE(r.noted(peer + ": order " + folder + " complete"));
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(n)) << "unique numbers";
    EXPECT_EQ(r.folders().size(), static_cast<size_t>(n));
    // The bureau's log names each call's peer.
    const std::string log = r.m.read_file("bureau/orders.log");
    for (int i = 0; i < n; ++i)
        EXPECT_NE(log.find(" complete peer=192.0.2." + std::to_string(i + 1) + ":4000" + std::to_string(i)),
                  std::string::npos)
            << log;
}

TEST(listening_host, every_caller_that_is_no_customer_is_bounded_and_calls_go_on)
{
    listen_rig r;
    // Never a byte.
    r.call(0, "198.51.100.1:1", 0).logon_after_us = 3600 * second;
    // The logon a byte every 50 s: never done in time, never idle.
    scripted_caller& slow = r.call(0, "198.51.100.2:2");
    slow.logon_after_us = 0;
    slow.byte_gap_us = 50 * second;
    // A TLS handshake that never ends.
    r.call(0, "198.51.100.3:3", 0, sim_net_site::never_answers);
    // Garbage (TLS on a plain port) for a logon, and then more of it.
    scripted_caller& garbage = r.call(0, "198.51.100.4:4");
    garbage.logon = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9);
    garbage.hang_up_after_us = 3600 * second;
    // A customer that goes midway through the picture.
    scripted_caller& gone = r.call(0, "198.51.100.5:5");
    gone.files = scripted_caller::order("HALF.PIC", picture(1000, 9));
    gone.stop_after_blocks = 5 + 1 + 3;   // order.dat, ordrtofc.new, 3 of the picture's 8
    gone.hang_up_when_silent = true;

    r.run(29 * second);
    EXPECT_EQ(r.host->calls_up(), 3u) << "the silent, the slow and the handshake are still up";
    EXPECT_EQ(garbage.logon_reply, "LOGON FAILED");
    EXPECT_TRUE(garbage.ended) << "the host hung up once the refusal went out";
    EXPECT_TRUE(r.noted("198.51.100.4:4: call ended: the logon was refused"));
    EXPECT_TRUE(gone.ended);

    r.run(31 * second);
    EXPECT_EQ(r.host->calls_up(), 0u);
    for (size_t i : {0u, 1u}) EXPECT_TRUE(r.callers[i]->ended) << i;
    EXPECT_TRUE(r.noted("198.51.100.1:1: call ended: no logon within 30 s"));
    EXPECT_TRUE(r.noted("198.51.100.2:2: call ended: no logon within 30 s"));
    EXPECT_TRUE(r.noted("198.51.100.3:3: no TLS handshake within 30 s"));

    // The one that went midway: its order kept apart, the picture as far as it came.
    ASSERT_EQ(r.folders(), std::vector<std::string>{"ORDER-100001-INCOMPLETE"});
    EXPECT_EQ(r.stored("ORDER-100001-INCOMPLETE", "HALF.PIC.partial"), picture(384, 9));
    const nlohmann::json j = nlohmann::json::parse(r.stored("ORDER-100001-INCOMPLETE", "order.json"));
    EXPECT_EQ(j["caller"], "198.51.100.5:5");
    EXPECT_NE(j["reason"].get<std::string>().find("the caller closed the connection"), std::string::npos);

    // And the next customer is served as ever.
    scripted_caller& next = r.call(70 * second, "198.51.100.6:6");
    next.files = scripted_caller::order("NEXT.PIC", picture(200, 3));
    r.run(120 * second);
    EXPECT_EQ(next.answer, "100002 ");
}

TEST(listening_host, one_call_more_than_max_calls_is_closed_at_once)
{
    listen_rig r(2);
    for (int i = 0; i < 3; ++i) r.call(0, "203.0.113." + std::to_string(9 + i) + ":100").files =
        scripted_caller::order("P.PIC", picture(129, i));
    r.run(1 * ms);
    EXPECT_TRUE(r.callers[0]->up && !r.callers[0]->ended);
    EXPECT_TRUE(r.callers[1]->up && !r.callers[1]->ended);
    EXPECT_TRUE(r.callers[2]->ended) << "closed at once";
    EXPECT_EQ(r.callers[2]->heard, "");
    EXPECT_EQ(r.host->turned_away, 1u);
    EXPECT_TRUE(r.noted("203.0.113.11:100: call turned away, 2 calls are up"));
    // Once one has ended there is room again.
    r.run(30 * second);
    scripted_caller& later = r.call(31 * second, "203.0.113.12:103");
    later.files = scripted_caller::order("L.PIC", picture(129, 7));
    r.run(60 * second);
    EXPECT_EQ(r.callers[0]->answer.size(), 7u);
    EXPECT_EQ(r.callers[1]->answer.size(), 7u);
    EXPECT_EQ(later.answer.size(), 7u);
    EXPECT_EQ(r.host->turned_away, 1u);
}

TEST(listening_host, slots_go_to_customers_first)
{
    // Three calls at once from one address: the third is turned away; one
    // from elsewhere is taken.
    {
        listen_rig r;
        for (int i = 0; i < 3; ++i) r.call(0, "198.51.100.7:" + std::to_string(10 + i)).logon_after_us = 20 * second;
        r.call(0, "[2001:db8::7]:10").files = scripted_caller::order("P.PIC", picture(300, 1));
        r.run(1 * ms);
        EXPECT_FALSE(r.callers[0]->ended);
        EXPECT_FALSE(r.callers[1]->ended);
        EXPECT_TRUE(r.callers[2]->ended);
        EXPECT_TRUE(r.noted("198.51.100.7:12: call turned away, 2 calls from 198.51.100.7 are up"));
        r.run(60 * second);
        EXPECT_EQ(r.callers[3]->answer, "100001 ");
    }
    // Every slot taken: a new customer takes the slot of the call idle
    // longest, never that of one sending blocks or one whose order is being
    // finished.
    {
        listen_rig r(3);
        r.call(0, "198.51.100.8:1").logon_after_us = 3600 * second;   // never a byte
        scripted_caller& uploading = r.call(2 * second, "198.51.100.9:1");
        uploading.files = scripted_caller::order("BIG.PIC", picture(6000, 2));
        uploading.byte_gap_us = 4 * ms;   // a block a half second
        r.call(5 * second, "198.51.100.10:1").logon_after_us = 3600 * second;
        scripted_caller& customer = r.call(12 * second, "198.51.100.11:1");
        customer.files = scripted_caller::order("P.PIC", picture(300, 3));
        r.run(13 * second);
        EXPECT_TRUE(r.callers[0]->ended);
        EXPECT_TRUE(r.noted("198.51.100.8:1: call ended: closed for a new call after 12 s without work"));
        EXPECT_FALSE(r.callers[2]->ended) << "idle for 8 s only";
        EXPECT_EQ(r.host->evicted, 1u);
        r.run(200 * second);
        EXPECT_EQ(customer.answer.size(), 7u);
        EXPECT_EQ(uploading.answer.size(), 7u);
    }
}

TEST(listening_host, the_end_of_an_order_off_the_loop_holds_up_no_other_call)
{
    listen_rig r;
    // The ends of orders held back as a slow disk would, until the test lets them go.
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
    r.host->off_loop = [&held](std::function<void()> work, std::function<void()> then) {
        held.push_back({std::move(work), std::move(then)});
    };
    bool first_gone = false;
    scripted_caller one, two;
    one.files = scripted_caller::order("A.PIC", picture(300, 1));
    two.files = scripted_caller::order("B.PIC", picture(300, 2));
    for (auto* c : {&one, &two}) {
        sim_net_site site;
        site.peer = c;
        site.hangs_up = [c, &one, &first_gone](uint64_t now) { return (c == &one && first_gone) || c->hangs_up(now); };
        r.source.call(c == &one ? 0 : 1 * second, c == &one ? "198.51.100.20:1" : "198.51.100.21:1", site);
    }
    r.run(30 * second);
    // Both orders wait for their ends, and nothing has its name before.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(one.answer, "");
    EXPECT_EQ(two.answer, "");
    EXPECT_EQ(r.folders(), std::vector<std::string>{});
    EXPECT_EQ(r.host->calls_up(), 2u);
    // The first caller goes before its answer: its order ends all the same,
    // and then its call.
    first_gone = true;
    r.run(31 * second);
    EXPECT_EQ(r.host->calls_up(), 1u);
    for (auto& [work, then] : held) {
        work();
        then();
    }
    r.run(32 * second);
    EXPECT_EQ(two.answer, "100002 ");
    EXPECT_EQ(r.folders(), (std::vector<std::string>{"ORDER-100001", "ORDER-100002"}));
    EXPECT_TRUE(r.noted("198.51.100.20:1: order ORDER-100001 complete"));
    EXPECT_TRUE(r.noted("198.51.100.20:1: call ended: the caller closed the connection"));
    // The second had its answer: the host ends its call, whatever the caller's screen waits for.
    EXPECT_TRUE(r.noted("198.51.100.21:1: call ended: the order has ended"));
    EXPECT_EQ(r.host->calls_up(), 0u);
}

TEST(listening_host, a_call_that_trickles_ends_at_its_bound)
{
    listen_rig r;
    sim_script trickle(&r.m.clock.now);
    trickle.send(std::string(logon_text, logon_text_len));
    for (int i = 0; i < 400; ++i) trickle.wait(5 * second).send("x");
    sim_net_site site;
    site.peer = &trickle;
    r.source.call(0, "198.51.100.12:1", site);
    r.run(599 * second);
    EXPECT_EQ(r.host->calls_up(), 1u) << "a byte every 5 s is never idle";
    r.run(700 * second);
    EXPECT_EQ(r.host->calls_up(), 0u);
    EXPECT_TRUE(r.noted("198.51.100.12:1: call ended: call longer than 601 s for 129 bytes"));
}

TEST(listening_host, a_host_that_stops_keeps_the_orders_of_its_calls_as_incomplete)
{
    listen_rig r;
    scripted_caller& c = r.call(0, "192.0.2.50:5000");
    c.files = scripted_caller::order("P.PIC", picture(2000, 1));
    c.stop_after_blocks = 9;
    r.run(20 * second);
    r.host->shutdown(r.m.clock.now);
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(r.folders(), std::vector<std::string>{"ORDER-100001-INCOMPLETE"});
    EXPECT_EQ(r.host->calls_up(), 0u);
}

}  // namespace
