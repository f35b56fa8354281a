// The bureau host on a network listener: every connection that comes in is
// an answered call, its dialogue starting at the logon with no modem in
// between. Calls run at the same time, each with a host dialogue of its own,
// up to max_calls; one more is closed at once and said. They share one spool,
// whose locked counter keeps their order numbers unique.
//
// A call keeps the dialogue's bounds (its idle time-out, the bounds of files
// and of the call) and has more, for what a network brings besides
// customers: at most max_per_address calls at once from one address; the
// logon within logon_timeout_us of the connection (a TLS handshake
// included); a refused logon ends the call once the refusal has gone out; a
// total time scaled to what the call brought; and with every slot taken, a
// call that does no work gives its slot to a new one. Bytes go as fast as
// the network carries them.
//
// A caller that takes part streams (records/stream_link.h): over TLS when
// the handshake agreed on it, over TCP when it offers after its logon text.
//
// A waitable: on the real machine the descriptors of the listener and of
// every call join the host's sleep, in simulated time their moments do;
// advance(now) takes new calls and serves them all.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_dialogue.h"
#include "platform/clock/clock.h"
#include "platform/host_line/job_runner.h"
#include "platform/net/net.h"

struct listen_settings {
    unsigned max_calls = 16;
    unsigned max_per_address = 2;           // calls at once from one address
    uint64_t logon_timeout_us = 30000000;   // from the connection to the logon text
    // A call lasts at most call_base_us and a second for every call_floor_bps
    // bytes it has brought: a customer's order, however large or slow its
    // line, keeps going, a connection that trickles does not.
    uint64_t call_base_us = 600000000;
    unsigned call_floor_bps = 100;
    // With every call slot taken, a new call takes the slot of one that has
    // done no work (no logon yet, or no block kept) for this long, the one
    // idle longest first.
    uint64_t idle_evict_us = 10000000;
    bool tls = false;                       // calls come over TLS (else plain TCP)
    bool proxy = false;                     // behind a load balancer: PROXY headers first
    // Threads that do the end of each order (its syncs) off the loop, so that
    // one order's disk work holds up no other call; 0: on the loop.
    unsigned sync_threads = 0;
};

struct listening_host : waitable {
    // The listener and the clock must outlive the host.
    listening_host(const host_settings& s, const listen_settings& ls, net_listener& source,
                   clock_source* wall);
    ~listening_host() override;
    listening_host(const listening_host&) = delete;
    listening_host& operator=(const listening_host&) = delete;

    // Lines for the operator, each beginning with the caller's address; and
    // the failures of the spool, which the operator must hear of.
    std::function<void(const std::string&)> note;
    std::function<void(const std::string&)> alarm;
    // Where calls do the end of their orders (host_dialogue::off_loop):
    // the job threads with sync_threads, else at once, unless set.
    std::function<void(std::function<void()> work, std::function<void()> then)> off_loop;
    // Given to every call's dialogue (host_dialogue::order_ended).
    std::function<void(const std::string& folder, bool confirmed, unsigned number)> order_ended;

    // What happened.
    unsigned taken = 0;        // calls answered
    unsigned turned_away = 0;  // connections closed at once: max_calls (or the address's) were up
    unsigned evicted = 0;      // calls that gave their slot to a new one
    size_t calls_up() const;
    // The highest number of calls up at once so far.
    size_t most_at_once = 0;

    // Ends every call (the host is stopping): their orders are kept as
    // incomplete.
    void shutdown(uint64_t now_us, const std::string& why = "the host was stopped");

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    struct call;
    host_settings set;
    listen_settings lset;
    net_listener& source;
    clock_source* wall;
    std::vector<std::unique_ptr<call>> calls;
    std::vector<uint8_t> inbuf;   // what a call brought, read at once
    // Declared after the calls: it is let go first, its jobs finished while
    // their dialogues are still there.
    std::unique_ptr<job_runner> jobs;

    void say(const std::string& text);
    void take(std::unique_ptr<net_conn> conn, const std::string& peer, uint64_t now);
    bool make_room(uint64_t now);
    void let_go();
    uint64_t due_of(call& c);
    // How long the call may last, for what it has brought so far.
    uint64_t call_bound_us(const call& c) const;
    size_t calls_from(const std::string& address, const call* besides) const;
    void serve(call& c, uint64_t now);
    void end(call& c, uint64_t now, const std::string& why);
};
