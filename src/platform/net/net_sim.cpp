/*
 * Plays a network in simulated time, without sockets. connect() and answer() each make a sim_conn,
 * which runs on its own copy of a site and on the times it is given. Its advance() moves the
 * clock, lets decide() settle whether it opens or fails, and pulls bytes across. Written bytes go
 * to the peer at once or wait in to_peer for the latency; the peer's output passes through to_us,
 * or straight into rx, where read() finds it. The counters and the heard text in sim_net add up
 * what its connections did.
 */
#include "platform/net/net_sim.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace {

// The net and the site's peer are borrowed, so both must outlive the connection. Destroying it
// without close() tells the peer nothing.
struct sim_conn : net_conn {
    sim_net& net;
    sim_net_site site;
    bool tls = false;
    net_state st = net_state::connecting;
    net_failure fail = net_failure::none;
    std::string why;
    uint64_t now = 0, decide_at = 0, deadline = 0;
    uint64_t heard = 0;
    std::deque<uint8_t> rx;
    // Bytes on their way, with the moment each arrives.
    std::deque<std::pair<uint8_t, uint64_t>> to_peer, to_us;
    std::string agreed;

    sim_conn(sim_net& n, const sim_net_site& s) : net(n), site(s) {}

    net_state state() const override { return st; }
    net_failure failure() const override { return fail; }
    const std::string& detail() const override { return why; }
    const std::string& protocol() const override { return agreed; }
    size_t unsent() const override { return 0; }

    void give_up(net_failure f, const char* text)
    {
        st = net_state::failed;
        fail = f;
        why = text;
    }

    // Settles the outcome once. The two certificate failures count only over TLS; on a plain
    // connection such a site opens like one that answers. A site that never answers would open
    // here too, so callers must not come here for one.
    void decide()
    {
        using b = sim_net_site;
        switch (site.how) {
        case b::unknown_name:
            return give_up(net_failure::no_such_host, "Name or service not known");
        case b::refuses: return give_up(net_failure::refused, "Connection refused");
        case b::unreachable: return give_up(net_failure::unreachable, "No route to host");
        case b::untrusted:
            if (tls)
                return give_up(net_failure::tls_untrusted, "unable to get local issuer certificate");
            break;
        case b::wrong_name:
            if (tls) return give_up(net_failure::tls_wrong_name, "hostname mismatch");
            break;
        default: break;
        }
        st = net_state::open;
        if (tls) agreed = site.protocol;
        ++net.opens;
        if (site.peer) site.peer->dtr(true, now);
    }

    // What is on its way to the peer arrives now (the connection ends).
    void deliver_all()
    {
        for (const auto& b : to_peer)
            if (site.peer) site.peer->receive(b.first, now);
        to_peer.clear();
    }

    // The order matters: the peer hears the bytes still under way before it is told that the call
    // is over.
    void far_closes()
    {
        deliver_all();
        if (site.peer) site.peer->dtr(false, now);   // the far end ends its call
        st = net_state::closed;
        why = "the far end closed the connection";
        ++net.closed_there;
        // Bytes under way can still be read after the close, whatever their arrival time. pull()
        // holds rx and to_us together within net_rx_cap, so this cannot push rx past its bound.
        for (const auto& b : to_us) rx.push_back(b.first);
        to_us.clear();
    }

    // What has reached either end by now: bytes to the peer, and the peer's
    // output that is due, up to the receive queue's bound.
    void pull()
    {
        if (st != net_state::open || !site.peer) return;
        while (!to_peer.empty() && to_peer.front().second <= now) {
            // The peer is told the moment of arrival, not the present: a byte written at 1000 with
            // a latency of 500 is heard at 1500, even when the clock has jumped to 9000.
            site.peer->receive(to_peer.front().first, to_peer.front().second);
            to_peer.pop_front();
            if (st != net_state::open) return;
        }
        if (site.peer->next_event_us() <= now) site.peer->advance(now);
        while (!to_us.empty() && to_us.front().second <= now && rx.size() < net_rx_cap) {
            rx.push_back(to_us.front().first);
            to_us.pop_front();
        }
        // Bytes under way count against the bound as well; otherwise a long latency would let
        // to_us grow without limit.
        while (rx.size() + to_us.size() < net_rx_cap && site.peer->next_output_us() <= now) {
            const uint8_t b = site.peer->take_output(now).byte;
            if (site.latency_us == 0) rx.push_back(b);
            else to_us.push_back({b, now + site.latency_us});
        }
    }

    size_t read(uint8_t* buf, size_t n) override
    {
        pull();
        size_t got = 0;
        while (got < n && !rx.empty()) {
            buf[got++] = rx.front();
            rx.pop_front();
        }
        return got;
    }

    size_t write(const uint8_t* buf, size_t n) override
    {
        if (st != net_state::open) return 0;
        for (size_t i = 0; i < n; ++i) {
            net.heard += static_cast<char>(buf[i]);
            ++heard;
            if (site.latency_us) to_peer.push_back({buf[i], now + site.latency_us});
            else if (site.peer) site.peer->receive(buf[i], now);
            const int64_t bound = site.close_after_bytes;
            // The far end closes right after the byte that reaches the bound, and the rest is not
            // taken: with a bound of 3, a first write of 5 bytes returns 3.
            if (bound >= 0 && heard >= static_cast<uint64_t>(bound)) {
                far_closes();
                return i + 1;
            }
        }
        return n;
    }

    void close() override
    {
        if (st == net_state::open) {
            ++net.closed_here;
            deliver_all();
            if (site.peer) site.peer->dtr(false, now);
        }
        // A failed connection stays failed, so that its reason still holds after close().
        if (st != net_state::failed) st = net_state::closed;
    }

    uint64_t next_event_us() override
    {
        if (st == net_state::connecting) {
            const bool answers = site.how != sim_net_site::never_answers;
            return answers ? std::min(decide_at, deadline) : deadline;
        }
        if (st != net_state::open || !site.peer) return never_us;
        uint64_t t = site.peer->next_event_us();
        if (!to_peer.empty()) t = std::min(t, to_peer.front().second);
        // With rx full a due byte could not move, so its time is left out; otherwise the clock
        // would creep on a microsecond at a time until someone reads.
        if (!to_us.empty() && rx.size() < net_rx_cap) t = std::min(t, to_us.front().second);
        if (rx.size() + to_us.size() < net_rx_cap) t = std::min(t, site.peer->next_output_us());
        // Due already (the peer answered a write at once): at the next moment.
        return t == never_us ? never_us : std::max(t, now + 1);
    }

    void advance(uint64_t now_us) override
    {
        // The clock never runs backwards, even when an earlier time is passed in.
        now = std::max(now, now_us);
        if (st == net_state::connecting) {
            const bool answers = site.how != sim_net_site::never_answers;
            // An outcome due before the deadline wins even if the clock jumps past both: due at
            // 20000 with a deadline of 50000, advance(70000) still opens. Due exactly at the
            // deadline, it times out.
            if (answers && now >= decide_at && decide_at < deadline) decide();
            else if (now >= deadline) give_up(net_failure::timed_out, "no connection in time");
        }
        pull();
        if (st == net_state::open && site.hangs_up && site.hangs_up(now)) far_closes();
    }
};

}  // namespace

std::unique_ptr<net_conn> sim_net::connect(const net_target& t, uint64_t now_us,
                                           uint64_t timeout_us)
{
    ++connects;
    // The key leaves TLS out, as sim_net::site does, so one site serves plain and TLS targets
    // alike.
    const auto it = sites.find(net_target_text({t.host, t.port, false}));
    sim_net_site s;
    if (it != sites.end()) s = it->second;
    else s.how = sim_net_site::unknown_name;
    auto c = std::make_unique<sim_conn>(*this, s);
    c->tls = t.tls;
    c->now = now_us;
    c->decide_at = now_us + s.delay_us;
    c->deadline = now_us + timeout_us;
    return c;
}

std::unique_ptr<net_conn> sim_net::answer(const sim_net_site& s, uint64_t now_us, uint64_t timeout_us)
{
    auto c = std::make_unique<sim_conn>(*this, s);
    c->now = now_us;
    c->decide_at = now_us + s.delay_us;
    c->deadline = now_us + timeout_us;
    // A TCP call is up when it is taken; a TLS one waits for its handshake.
    if (s.delay_us == 0 && s.how == sim_net_site::answers) c->decide();
    return c;
}

std::unique_ptr<net_conn> sim_listener::accept(std::string& peer, uint64_t now_us)
{
    // Looks at the front call alone, so calls must be queued in order of time: an earlier one
    // behind a later one would wait for it.
    if (waiting.empty() || waiting.front().at > now_us) return nullptr;
    const incoming in = waiting.front();
    waiting.pop_front();
    ++taken;
    peer = in.peer;
    return net.answer(in.site, now_us, handshake_us);
}
