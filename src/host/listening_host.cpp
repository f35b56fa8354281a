#include "host/listening_host.h"

#include <algorithm>

#include "records/stream_link.h"

namespace {

// The caller's address without its port ("[::1]:5000" -> "[::1]").
std::string address_of(const std::string& peer)
{
    const size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

std::string seconds(uint64_t us) { return std::to_string(us / 1000000) + " s"; }

}  // namespace

struct listening_host::call {
    std::unique_ptr<net_conn> conn;
    host_dialogue dialogue;
    std::string peer;
    std::string address;
    uint64_t came_at = 0;
    uint64_t worked_at = 0;      // the logon, or a block kept, last
    uint64_t work_seen = 0;      // the dialogue's work count then
    size_t fds_from = 0, fds_to = 0;   // its descriptors in the last sleep's list
    // Served only when something may have happened to it: its descriptors
    // woke, its next moment came, or the end of its order was done.
    bool woken = true;
    uint64_t due = 0;
    bool started = false;   // the connection opened: the dialogue has its call
    bool over = false;

    call(const host_settings& s, std::unique_ptr<net_conn> c, const std::string& p, uint64_t now)
        : conn(std::move(c)), dialogue(s), peer(p), address(address_of(p)), came_at(now), worked_at(now)
    {
    }
};

listening_host::listening_host(const host_settings& s, const listen_settings& ls, net_listener& l,
                               clock_source* w)
    : set(s), lset(ls), source(l), wall(w)
{
    if (lset.sync_threads) jobs = std::make_unique<job_runner>(lset.sync_threads);
}

listening_host::~listening_host() = default;

void listening_host::say(const std::string& text)
{
    if (note) note(text);
}

bool listening_host::make_room(uint64_t now)
{
    // The call idle longest, of those that have done no work for a while.
    call* victim = nullptr;
    for (const auto& c : calls) {
        // An order being finished is never given up.
        if (c->over || c->dialogue.state == host_dialogue::closing || now < c->worked_at + lset.idle_evict_us)
            continue;
        if (!victim || c->worked_at < victim->worked_at) victim = c.get();
    }
    if (!victim) return false;
    ++evicted;
    end(*victim, now, "closed for a new call after " + seconds(now - victim->worked_at) + " without work");
    let_go();
    return true;
}

size_t listening_host::calls_from(const std::string& address, const call* besides) const
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
        return !c->over && c.get() != besides && c->address == address && (!lset.proxy || c->started);
    }));
}

void listening_host::take(std::unique_ptr<net_conn> conn, const std::string& peer, uint64_t now)
{
    // Behind a load balancer the caller's address comes in its PROXY
    // header, and is held to its bound once that has come.
    const std::string address = address_of(peer);
    const size_t from_there = calls_from(address, nullptr);
    if (!lset.proxy && from_there >= lset.max_per_address) {
        conn->close();
        ++turned_away;
        say(peer + ": call turned away, " + std::to_string(from_there) + " calls from " + address + " are up");
        return;
    }
    if (calls_up() >= lset.max_calls && !make_room(now)) {
        conn->close();
        ++turned_away;
        say(peer + ": call turned away, " + std::to_string(lset.max_calls) + " calls are up");
        return;
    }
    host_settings s = set;
    s.caller = peer;
    auto c = std::make_unique<call>(s, std::move(conn), peer, now);
    c->dialogue.wall = wall;
    c->dialogue.spool.peer = peer;
    call* cp = c.get();   // its address may still change (PROXY)
    c->dialogue.note = [this, cp](const std::string& m) { say(cp->peer + ": " + m); };
    c->dialogue.alarm = [this, cp](const std::string& m) {
        if (alarm) alarm(cp->peer + ": " + m);
        else say(cp->peer + ": " + m);
    };
    c->dialogue.order_ended = order_ended;
    // What follows the end of an order wakes its call.
    const auto wake_after = [cp](std::function<void()> then) {
        return [cp, then = std::move(then)] {
            then();
            cp->woken = true;
        };
    };
    if (off_loop)
        c->dialogue.off_loop = [this, wake_after](std::function<void()> work, std::function<void()> then) {
            off_loop(std::move(work), wake_after(std::move(then)));
        };
    else if (jobs)
        c->dialogue.off_loop = [this, wake_after](std::function<void()> work, std::function<void()> then) {
            jobs->post(std::move(work), wake_after(std::move(then)));
        };
    ++taken;
    calls.push_back(std::move(c));
    most_at_once = std::max(most_at_once, calls_up());
}

void listening_host::end(call& c, uint64_t now, const std::string& why)
{
    if (c.started) c.dialogue.end_call(now, why);
    c.conn->close();
    c.over = true;
}

void listening_host::serve(call& c, uint64_t now)
{
    net_conn& conn = *c.conn;
    conn.advance(now);
    if (!c.started) {
        const net_state st = conn.state();
        if (st == net_state::connecting) return;
        if (st != net_state::open) {
            const char* what = lset.proxy && !lset.tls ? "PROXY header" : lset.proxy ? "PROXY header or TLS handshake"
                                                                                  : "TLS handshake";
            say(c.peer + ": " + (conn.failure() == net_failure::timed_out
                                     ? std::string("no ") + what + " within " + seconds(lset.logon_timeout_us)
                                     : std::string(what) + " failed: " + conn.detail()));
            c.over = true;
            return;
        }
        if (lset.proxy && !conn.proxied_peer().empty()) {
            // The caller the load balancer speaks for.
            const std::string via = c.peer;
            c.peer = conn.proxied_peer();
            c.address = address_of(c.peer);
            c.dialogue.set.caller = c.peer;
            c.dialogue.spool.peer = c.peer;
            const size_t from_there = calls_from(c.address, &c);
            if (from_there >= lset.max_per_address) {
                ++turned_away;
                say(c.peer + ": call turned away, " + std::to_string(from_there) + " calls from " + c.address +
                    " are up (by " + via + ")");
                end(c, now, "");
                return;
            }
        }
        c.started = true;
        c.dialogue.set.streaming = conn.protocol() == stream_alpn;
        c.dialogue.set.stream_offers = !lset.tls;
        c.dialogue.dtr(true, now);
    }
    host_dialogue& d = c.dialogue;
    // What arrived, with what came before the caller closed.
    inbuf.resize(net_rx_cap);
    for (size_t n; (n = conn.read(inbuf.data(), inbuf.size())) > 0;) d.receive_run(inbuf.data(), n, now);
    if (d.next_event_us() <= now) d.advance(now);
    // What the dialogue has to say by now.
    uint8_t out[4096];
    for (;;) {
        size_t n = 0;
        while (n < sizeof out && d.next_output_us() <= now) out[n++] = d.take_output(now).byte;
        if (n == 0) break;
        if (conn.state() == net_state::open && conn.write(out, n) < n)
            return end(c, now, "the caller takes nothing from the line");
    }
    conn.push();
    if (d.work != c.work_seen) {
        c.work_seen = d.work;
        c.worked_at = now;
    }
    if (d.state == host_dialogue::logon && now >= c.came_at + lset.logon_timeout_us)
        return end(c, now, "no logon within " + seconds(lset.logon_timeout_us));
    const uint64_t bound = call_bound_us(c);
    if (now >= c.came_at + bound)
        return end(c, now, "call longer than " + seconds(bound) + " for " + std::to_string(d.bytes_heard) + " bytes");
    if (d.hangup_wanted) return end(c, now, d.hangup_why());
    if (d.state == host_dialogue::refused && d.next_output_us() == never_us && conn.unsent() == 0)
        return end(c, now, "the logon was refused");
    // The order has ended and its answer has gone: so has the call (the
    // customer's screen waiting for a key holds no slot).
    if (d.state == host_dialogue::finished && d.next_output_us() == never_us && conn.unsent() == 0)
        return end(c, now, "the order has ended");
    if (conn.state() != net_state::open) end(c, now, "the caller closed the connection");
}

size_t listening_host::calls_up() const
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return !c->over; }));
}

void listening_host::let_go()
{
    // A call whose order is still being ended stays until that is done.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const auto& c) { return c->over && !c->dialogue.busy(); }),
                calls.end());
}

void listening_host::add_fds(std::vector<pollfd>& fds)
{
    source.add_fds(fds);
    if (jobs) jobs->add_fds(fds);
    for (const auto& c : calls) {
        c->fds_from = c->fds_to = fds.size();
        if (!c->over) c->conn->add_fds(fds);
        c->fds_to = fds.size();
    }
}

void listening_host::on_fds(const std::vector<pollfd>& fds)
{
    source.on_fds(fds);
    if (jobs) jobs->on_fds(fds);
    // Each call is told of its own descriptors only, found where it put
    // them: with hundreds of calls, nobody searches the whole list.
    std::vector<pollfd> own;
    for (const auto& c : calls) {
        if (c->over || c->fds_to > fds.size()) continue;
        own.assign(fds.begin() + static_cast<long>(c->fds_from), fds.begin() + static_cast<long>(c->fds_to));
        if (std::any_of(own.begin(), own.end(), [](const pollfd& p) { return p.revents != 0; })) {
            c->conn->on_fds(own);
            c->woken = true;
        }
    }
}

uint64_t listening_host::due_of(call& c)
{
    uint64_t t = c.conn->next_event_us();
    if (!c.started) return t;
    host_dialogue& d = c.dialogue;
    t = std::min({t, d.next_event_us(), d.next_output_us()});
    if (d.state == host_dialogue::logon) t = std::min(t, c.came_at + lset.logon_timeout_us);
    return std::min(t, c.came_at + call_bound_us(c));
}

uint64_t listening_host::call_bound_us(const call& c) const
{
    return lset.call_base_us + c.dialogue.bytes_heard * 1000000u / lset.call_floor_bps;
}

uint64_t listening_host::next_event_us()
{
    uint64_t t = source.next_event_us();
    for (const auto& c : calls)
        if (!c->over) t = std::min(t, c->woken ? 0 : c->due);
    return t;
}

void listening_host::advance(uint64_t now_us)
{
    source.advance(now_us);
    std::string peer;
    while (auto conn = source.accept(peer, now_us)) take(std::move(conn), peer, now_us);
    // Only the calls something may have happened to: with hundreds up, the
    // one that was woken is served without a look at every other.
    for (const auto& c : calls) {
        if (c->over) continue;
        // A connection tells of its end by its state (a simulated one, or
        // one that ended as it was written to, shows on no descriptor).
        if (!c->woken) {
            c->conn->advance(now_us);
            if (c->started && c->conn->state() != net_state::open) c->woken = true;
        }
        if (!c->woken && c->due > now_us) continue;
        c->woken = false;
        serve(*c, now_us);
        if (!c->over) c->due = due_of(*c);
    }
    let_go();
}

void listening_host::shutdown(uint64_t now_us, const std::string& why)
{
    for (const auto& c : calls)
        if (!c->over) end(*c, now_us, why);
    // Orders being ended are ended first.
    if (jobs) jobs->finish_all();
    calls.clear();
}
