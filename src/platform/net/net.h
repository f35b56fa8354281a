// The network seam: a byte stream to a host and port, over TCP or over TLS,
// that never blocks the program. A connection is made in the background
// (name resolution, the TCP connect, the TLS handshake) and either opens or
// fails with a reason within the time allowed; once open, bytes are queued
// to go out and taken as they arrive; the far end closing shows as closed.
//
// A listener hands over the calls that come in, each as a connection.
//
// A connection is a waitable: on the real machine its descriptors join the
// sleeps of plat_wait or of a host's loop (add_fds, on_fds); in both worlds
// advance(now) tells it the time (its time-out), and next_event_us says when
// it next wants to be told (in simulated time also when bytes arrive).
// Whoever uses a connection calls advance(now) before looking at it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/waitable.h"

struct net_target {
    std::string host;       // a name or an address (an IPv6 address without brackets)
    uint16_t port = 0;
    bool tls = false;
};

// "host:port" ("[addr]:port" for an IPv6 address), as the user wrote it.
std::string net_target_text(const net_target& t);

// Reads HOST:PORT or [HOST]:PORT (an IPv6 address in brackets, which
// bracketed tells); with `port_only`, a text without a colon is a PORT alone
// and host keeps what it held. The port is at most five digits, 0-65535.
// False when the text has neither form; the host is the caller's to check.
bool net_split_host_port(const std::string& text, bool port_only, std::string& host,
                         uint16_t& port, bool& bracketed);

// An empty text, for the answers of a connection that has none.
const std::string& protocol_none();

enum class net_state {
    connecting,   // resolving, connecting, or in the TLS handshake
    open,
    closed,       // by the far end, by an error on an open connection, or by close()
    failed,       // never opened: see failure()
};

enum class net_failure {
    none,
    no_such_host,     // the name does not resolve
    refused,          // nobody takes calls at that address and port
    unreachable,      // no route to it
    timed_out,        // not open (handshake included) within the time allowed
    tls_untrusted,    // the certificate does not lead to a trusted authority
    tls_wrong_name,   // the certificate is for another host
    tls_failed,       // the TLS handshake failed otherwise
    io,               // any other error
};

// The reason as the customer reads it on the status row, such as
// " Bureau certificate not trusted".
const char* net_failure_text(net_failure f);

struct net_conn : waitable {
    virtual net_state state() const = 0;
    virtual net_failure failure() const = 0;
    // The system's own account of a failure or a close, for standard error.
    virtual const std::string& detail() const = 0;
    // The application protocol both ends agreed on in the TLS handshake
    // (ALPN); empty when none was (plain TCP, or a peer that offers or
    // takes none).
    virtual const std::string& protocol() const;
    // The caller's address as the load balancer in front said it (PROXY
    // protocol); empty when none did.
    virtual const std::string& proxied_peer() const { return protocol_none(); }
    // Bytes that have arrived, up to n; 0 when none wait. Bytes that arrived
    // before the far end closed can still be read once state() is closed.
    virtual size_t read(uint8_t* buf, size_t n) = 0;
    // Queues bytes to go out; returns how many it took (fewer once its
    // bounded queue is full). Nothing is taken unless the connection is open.
    virtual size_t write(const uint8_t* buf, size_t n) = 0;
    // Bytes queued and not yet handed to the system.
    virtual size_t unsent() const = 0;
    // Hands what is queued to the system now, as far as it takes it, rather
    // than at the next wake-up (after a batch of writes that is answered
    // quickly).
    virtual void push() {}
    // Ends the connection now (over TLS with a close notice where one can go).
    virtual void close() = 0;
};

// Bounds of a connection's queues.
constexpr size_t net_rx_cap = 16384;
constexpr size_t net_tx_cap = 65536;

// The answering side: calls that come in at a listening address. A
// waitable, as a connection is.
struct net_listener : waitable {
    // A call that came in: its connection and the caller's address
    // ("addr:port"); null when none waits. The connection is open, or over
    // TLS still in its handshake, which fails unless done within the time
    // the listener was given.
    virtual std::unique_ptr<net_conn> accept(std::string& peer, uint64_t now_us) = 0;
};

struct net_client {
    virtual ~net_client() = default;
    // Starts a connection to t at now_us; unless open within timeout_us it
    // fails with timed_out. Never null: a connection that cannot even start
    // is returned as failed.
    virtual std::unique_ptr<net_conn> connect(const net_target& t, uint64_t now_us,
                                              uint64_t timeout_us) = 0;
};
