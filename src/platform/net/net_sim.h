// The network in simulated time, for tests: a site for each host and port,
// set up by the test to answer, to fail in one of the ways a real network
// fails, or never to answer. An open connection reaches the site's peer, a
// far-end model (such as the bureau's host dialogue): it is told dtr(true)
// when the connection opens and dtr(false) when it is closed from here, it
// hears each byte written at the moment of writing, and its output is what
// arrives, each byte after the site's latency. Times are those of the last
// advance(), which users of a connection call before they look at it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/net/net.h"
#include "platform/serial/serial_far_end.h"

struct sim_net_site {
    enum behaviour {
        answers,
        unknown_name,     // the name does not resolve
        refuses,
        unreachable,
        never_answers,    // the connect runs into its time-out
        untrusted,        // over TLS: a certificate of an authority not trusted
        wrong_name,       // over TLS: a certificate for another host
    };
    behaviour how = answers;
    uint64_t delay_us = 20000;        // from the connect to its opening or failing
    // Each byte takes this long to cross, either way (half the round trip).
    uint64_t latency_us = 0;
    // Over TLS: the application protocol the handshake agrees on (both ends
    // offered it).
    std::string protocol;
    serial_far_end* peer = nullptr;   // null: an open connection that stays silent
    // The far end ends its call (its peer told dtr(false)) and closes once it
    // has heard that many bytes.
    int64_t close_after_bytes = -1;
    // Asked at every moment the connection is told of: true, and the far
    // end closes (a caller that hangs up when it is done, or midway).
    std::function<bool(uint64_t now_us)> hangs_up;
};

struct sim_net : net_client {
    // By net_target_text of the target; a target with no site does not resolve.
    std::map<std::string, sim_net_site> sites;
    // What happened.
    unsigned connects = 0, opens = 0, closed_here = 0, closed_there = 0;
    std::string heard;                // every byte written over any connection

    void site(const std::string& host, uint16_t port, const sim_net_site& s)
    {
        sites[net_target_text({host, port, false})] = s;
    }
    std::unique_ptr<net_conn> connect(const net_target& t, uint64_t now_us,
                                      uint64_t timeout_us) override;
    // The answering side's connection to a caller at `s` (its peer is the
    // caller): open at once with no delay_us, else delay_us after now_us (a
    // TLS handshake), or with never_answers a handshake that runs into its
    // time-out.
    std::unique_ptr<net_conn> answer(const sim_net_site& s, uint64_t now_us, uint64_t timeout_us);
};

// Calls coming in at a listener in simulated time, each put in by the test
// with the moment it comes, the caller's address and its site.
struct sim_listener : net_listener {
    struct incoming {
        uint64_t at;
        std::string peer;
        sim_net_site site;
    };
    sim_net& net;
    uint64_t handshake_us = 60000000;   // the time-out of the connections handed over
    std::deque<incoming> waiting;       // in the order they come
    unsigned taken = 0;

    explicit sim_listener(sim_net& n) : net(n) {}
    void call(uint64_t at, const std::string& peer, const sim_net_site& s) { waiting.push_back({at, peer, s}); }
    std::unique_ptr<net_conn> accept(std::string& peer, uint64_t now_us) override;
    uint64_t next_event_us() override { return waiting.empty() ? never_us : waiting.front().at; }
};
