// The network on the real machine: non-blocking sockets, name resolution on
// a helper thread (the system's resolver blocks), and TLS through OpenSSL.
// A client verifies the server's certificate and its host name (or address)
// against the system's trusted authorities, or against a CA file instead. A
// server side is here too: a listening socket, the calls waiting at it, and
// a connection over an accepted socket, with TLS when given a certificate,
// and the two together as a net_listener.
//
// A peer that goes away never raises SIGPIPE: sends use MSG_NOSIGNAL, and
// TLS writes hold the signal back and discard it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/net.h"

struct tls_context;   // an OpenSSL context with its settings

// A client's context: the system's trusted authorities, or when ca_file is
// set only the certificates in that PEM file. Null with a reason when the
// file cannot be used. With `alpn`, every handshake offers that application
// protocol besides none (a server that does not know it takes no notice).
std::shared_ptr<tls_context> tls_client_context(const std::string& ca_file, std::string& error,
                                                const std::string& alpn = "");
// A server's context: its certificate chain and private key (PEM files).
// With `alpn`, a client that offers that application protocol gets it.
std::shared_ptr<tls_context> tls_server_context(const std::string& cert_file,
                                                const std::string& key_file, std::string& error,
                                                const std::string& alpn = "");

struct socket_client : net_client {
    // tls: the context for tls targets; without one they fail with tls_failed.
    explicit socket_client(std::shared_ptr<tls_context> tls = nullptr);
    std::unique_ptr<net_conn> connect(const net_target& t, uint64_t now_us,
                                      uint64_t timeout_us) override;

private:
    std::shared_ptr<tls_context> tls;
};

// A listening TCP socket on addr (an address, not a name) and port (0: a free
// one), non-blocking and close-on-exec. -1 with a reason.
int net_listen(const std::string& addr, uint16_t port, std::string& error);
// The port a socket is bound to (0 when unknown).
uint16_t net_local_port(int fd);
// A call waiting at a listening socket: its descriptor (non-blocking) and
// the peer's address as "addr:port"; -1 when none waits.
int net_accept(int listen_fd, std::string& peer);
// A connection over an accepted descriptor, which it then owns. With
// proxy, it reads the PROXY protocol header first (a connection without
// one fails); with tls, it answers the TLS handshake; both within timeout_us.
std::unique_ptr<net_conn> net_accepted(int fd, std::shared_ptr<tls_context> tls, uint64_t now_us,
                                       uint64_t timeout_us, bool proxy = false);
void net_close(int fd);

// A listening socket as a net_listener. While the process has no descriptor
// to spare for a call, calls are left waiting a tenth of a second at a time,
// so that the listening socket does not wake every poll.
struct socket_listener : net_listener {
    socket_listener() = default;
    ~socket_listener() override;
    socket_listener(const socket_listener&) = delete;
    socket_listener& operator=(const socket_listener&) = delete;

    // Listens on addr (an address, not a name) and port (0: a free one); with
    // tls (a server's context) every call answers the TLS handshake first,
    // which fails unless done within handshake_us. False with a reason.
    bool open(const std::string& addr, uint16_t port, std::shared_ptr<tls_context> tls,
              uint64_t handshake_us, std::string& error);
    // Every call comes behind a load balancer that puts the PROXY protocol
    // header ahead of it (see net_accepted).
    bool proxy = false;
    uint16_t port() const { return net_local_port(fd); }
    // Takes no more calls: the listening socket is closed (a caller is refused).
    void close();
    // The TLS settings of the calls to come (those up keep theirs).
    void set_tls(std::shared_ptr<tls_context> t) { tls = std::move(t); }

    std::unique_ptr<net_conn> accept(std::string& peer, uint64_t now_us) override;
    void add_fds(std::vector<pollfd>& fds) override;
    void on_fds(const std::vector<pollfd>& fds) override;
    uint64_t next_event_us() override { return paused_until; }
    void advance(uint64_t now_us) override;

private:
    int fd = -1;
    std::shared_ptr<tls_context> tls;
    uint64_t handshake_us = 0;
    uint64_t paused_until = never_us;
    bool calling = true;   // a call may be waiting: poll() said so, or not asked yet
};
