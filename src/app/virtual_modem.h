// The virtual modem behind --comN tcp:HOST:PORT and tls:HOST:PORT: the same
// Hayes emulation as the bureau host's modem (the same result codes, echo
// and S registers), whose dials open a network connection to the bureau
// instead of ringing a line. A dial, tone, pulse or by hand, connects to the
// one target whatever the number, and answers CONNECT at the port's speed
// once the connection (with its TLS handshake) is open; a name that does not
// resolve, a refused or unreachable address, a failed verification or no
// connection within the time allowed answers NO CARRIER, and the reason is
// told to on_failure. Connected, the connection is the modem's data side:
// the escape works as on a line, the hang-up (H, Z, DTR dropped) closes the
// connection, and the far end closing is a lost carrier (NO CARRIER, and
// far_hung_up set for the owner, who drops the line).
//
// A far end of a serial line. On the real machine, and in tests that stand
// for it, the serial driver drives it directly (virtual_modem_port): no
// device lies between the program and its modem.
//
// Streaming: with a bureau host that takes part (records/stream_link.h) the
// call streams, and `streaming` tells the port's driver so. Over TLS the
// handshake's application protocol says so before CONNECT; over TCP the
// modem offers right after the caller's logon text and takes the host's
// acceptance out of what reaches the caller. Any other bureau (one that
// speaks before the logon, answers anything else first, or TLS without the
// protocol) gets the dialogue as it always was.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/hayes_modem.h"
#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/serial/serial_direct.h"

struct virtual_modem_settings {
    net_target target;
    uint64_t connect_timeout_us = 30000000;   // from the dial to an open connection
    uint64_t manual_us = 5000000;             // dialled by hand: the call this long after set-up
    bool stream = true;                       // offer to stream (not on a line paced like a modem's)
};

struct virtual_modem : serial_far_end, hayes_dialer {
    hayes_modem modem;
    // A dial failed: why, in the system's words too. A dial starting.
    std::function<void(net_failure, const std::string& detail)> on_failure;
    std::function<void()> on_dial;
    bool far_hung_up = false;          // the far end ended a call; the owner clears it
    // The call is over for the line: the far end hung up, or the dial failed.
    // Until the near end raises DTR again.
    bool line_down = false;
    bool streaming = false;            // this call streams (also once it has ended, until the next)
    unsigned dials = 0;

    // net must outlive the modem.
    virtual_modem(const virtual_modem_settings& s, net_client& net);
    virtual_modem(const virtual_modem&) = delete;
    virtual_modem& operator=(const virtual_modem&) = delete;

    const virtual_modem_settings& settings() const { return set; }
    net_conn* connection() { return conn.get(); }
    // The speed the line runs at now, as for the bureau host's modem.
    unsigned line_bps() const { return modem.call_up ? modem.connect_bps() : near_bps; }
    // Acts on what the connection did (opened, failed, brought bytes, closed).
    void look(uint64_t now_us);

    void dtr(bool on, uint64_t at_us) override;
    void speed(unsigned bps, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    void receive_run(const uint8_t* bytes, size_t n, uint64_t at_us) override;
    void receive_break(uint64_t at_us) override { modem.receive_break(at_us); }
    // Room for a run while a call is up: the connection's queue takes it.
    bool cts() override;
    uint64_t next_output_us() override { return modem.next_output_us(); }
    line_symbol take_output(uint64_t now_us) override { return modem.take_output(now_us); }
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

    void dial(const std::string& number, uint64_t at_us) override;
    void dial_abandoned(uint64_t at_us) override;

private:
    // The modem's data side: bytes to and from the connection.
    struct link : serial_far_end {
        virtual_modem& vm;
        std::deque<std::pair<uint8_t, uint64_t>> in;   // arrived, to go to the caller
        explicit link(virtual_modem& v) : vm(v) {}
        void dtr(bool on, uint64_t at_us) override;
        void receive(uint8_t byte, uint64_t at_us) override { receive_run(&byte, 1, at_us); }
        void receive_run(const uint8_t* bytes, size_t n, uint64_t at_us) override;
        uint64_t next_output_us() override { return in.empty() ? never_us : in.front().second; }
        line_symbol take_output(uint64_t now_us) override;
    };

    // The streaming offer over TCP: not yet made (until the caller's logon
    // text has gone), made (the host's first bytes are looked at), settled.
    enum offer_t { before_logon, offered, settled };

    virtual_modem_settings set;
    net_client& net;
    std::unique_ptr<net_conn> conn;
    link data{*this};
    unsigned near_bps = 9600;
    offer_t offer = settled;
    size_t logon_sent = 0;             // the caller's bytes so far, up to the logon text
    std::string held;                  // the host's first bytes, while they may be the acceptance

    void pull(uint64_t now_us);
    void arrived(const uint8_t* bytes, size_t n, uint64_t now_us);
    void connected(uint64_t now_us);
    void end_call();
    void fail_dial(uint64_t now_us);
};

// A virtual modem as a port of the program: attached to the driver that
// reaches it directly, paced at the line's speed when asked, otherwise as
// fast as the bytes come. A waitable for the connection's descriptors: what
// the caller wrote is handed to the system whenever the program sleeps.
struct virtual_modem_port : waitable {
    virtual_modem vm;

    // The driver, the network and the clock must outlive the port.
    virtual_modem_port(int port, const virtual_modem_settings& s, net_client& net,
                       clock_source& clock, bool pace, direct_serial& serial);
    virtual_modem_port(const virtual_modem_port&) = delete;
    virtual_modem_port& operator=(const virtual_modem_port&) = delete;

    // Ends a call in progress (the program is stopping).
    void shutdown();

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;

private:
    clock_source& clock;
};
