// The bureau host on a network listener: every connection that comes in is
// an answered call, its dialogue starting at the logon with no modem in
// between. Calls run at the same time, each with a host dialogue of its own,
// up to max_calls; one more is closed at once and said. They share one spool,
// whose locked counter keeps their order numbers unique.
//
// A call keeps the dialogue's bounds (its idle time-out, the bounds of files
// and of the call) and has two more, for what a network brings besides
// customers: the logon must come within logon_timeout_us of the connection
// (a TLS handshake included), and a refused logon ends the call once the
// refusal has gone out. Bytes go as fast as the network carries them.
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
#include "platform/net/net.h"

struct listen_settings {
    unsigned max_calls = 16;
    uint64_t logon_timeout_us = 60000000;   // from the connection to the logon text
    bool tls = false;                       // calls come over TLS (else plain TCP)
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

    // What happened.
    unsigned taken = 0;        // calls answered
    unsigned turned_away = 0;  // connections closed at once: max_calls were up
    size_t calls_up() const { return calls.size(); }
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

    void say(const std::string& text);
    void take(std::unique_ptr<net_conn> conn, const std::string& peer, uint64_t now);
    void serve(call& c, uint64_t now);
    void end(call& c, uint64_t now, const std::string& why);
};
