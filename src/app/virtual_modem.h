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
// A far end of a serial line, in simulated time as on the real machine,
// where virtual_modem_port runs it on a pty pair.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/hayes_modem.h"
#include "platform/clock/clock.h"
#include "platform/host_line/host_port.h"
#include "platform/host_line/pty_pair.h"
#include "platform/net/net.h"

struct virtual_modem_settings {
    net_target target;
    uint64_t connect_timeout_us = 30000000;   // from the dial to an open connection
    uint64_t manual_us = 5000000;             // dialled by hand: the call this long after set-up
};

struct virtual_modem : serial_far_end, hayes_dialer {
    hayes_modem modem;
    // A dial failed: why, in the system's words too. A dial starting.
    std::function<void(net_failure, const std::string& detail)> on_failure;
    std::function<void()> on_dial;
    bool far_hung_up = false;          // the far end ended a call; the owner clears it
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
    void receive_break(uint64_t at_us) override { modem.receive_break(at_us); }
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
        void receive(uint8_t byte, uint64_t at_us) override;
        uint64_t next_output_us() override { return in.empty() ? never_us : in.front().second; }
        line_symbol take_output(uint64_t now_us) override;
    };

    virtual_modem_settings set;
    net_client& net;
    std::unique_ptr<net_conn> conn;
    link data{*this};
    unsigned near_bps = 9600;

    void pull(uint64_t now_us);
    void end_call();
    void fail_dial(uint64_t now_us);
};

// A virtual modem on a pty pair: the serial driver opens the slave as the
// port's device; the master is driven by a host_port, paced at the line's
// speed when asked, otherwise as fast as the bytes come. When the far end
// ends a call the pty is closed, so the driver sees the line drop as when a
// host on a pty goes away, and a new pair becomes the port's device for the
// next call.
struct virtual_modem_port : waitable {
    virtual_modem vm;

    virtual_modem_port(int port, const virtual_modem_settings& s, net_client& net,
                       clock_source& clock, bool pace);
    ~virtual_modem_port() override;
    virtual_modem_port(const virtual_modem_port&) = delete;
    virtual_modem_port& operator=(const virtual_modem_port&) = delete;

    // Makes the pty pair and sets it as the port's device; false with a reason.
    bool open(std::string& error);
    // Ends a call in progress (the program is stopping).
    void shutdown();

    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;

private:
    int port;
    clock_source& clock;
    bool pace;
    pty_pair pty;
    std::unique_ptr<host_port> driver;

    bool start_line(std::string& error);
    void drop_line();
};
