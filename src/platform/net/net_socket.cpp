/*
 * Makes TCP and TLS connections, outgoing and incoming, on non-blocking sockets. Each socket_conn
 * is a state machine whose phase runs from resolving, connecting or proxying through the handshake
 * to open, and ends as closed or failed. add_fds() names the descriptor and events the phase waits
 * for, on_fds() takes the next step when they come, and advance() fails a start that takes too
 * long. Once open, fill() and flush() move bytes between the socket and the queues rx and tx,
 * which read() and write() serve. Outgoing connections begin in socket_client::connect, incoming
 * ones in socket_listener::accept, which passes them to net_accepted.
 */
#include "platform/net/net_socket.h"

#include "platform/net/proxy_header.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

// Settings shared by the connections made with them. On the server side OpenSSL keeps a plain
// pointer to this object for alpn_select, so it must outlive the handshakes; each TLS connection
// holds a shared_ptr to it for that reason.
struct tls_context {
    SSL_CTX* ctx = nullptr;
    bool server = false;
    std::string alpn;   // the one application protocol offered or taken, in wire form
    ~tls_context()
    {
        if (ctx) SSL_CTX_free(ctx);
    }
};

namespace {

// Holds SIGPIPE back while OpenSSL writes to a socket (it uses write(), not
// send() with MSG_NOSIGNAL), and discards one that the write raised.
struct no_sigpipe {
    sigset_t old;
    // Whether a SIGPIPE was pending before the guard began. That one is not ours, and the
    // destructor leaves it alone.
    bool was_pending = false;
    no_sigpipe()
    {
        sigset_t pipe_only, pending;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE);
        // Blocks the signal for this thread alone, which is enough: the kernel sends the SIGPIPE
        // of a failed write to the thread that wrote.
        pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    }
    ~no_sigpipe()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending && sigismember(&pending, SIGPIPE)) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec zero{0, 0};
            // Takes the pending signal without waiting. This must come before the old mask is
            // restored, since unblocking would deliver the signal and by default end the program.
            while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {}
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
};

// Joins what is in this thread's OpenSSL error queue, oldest first. Reading empties the queue, so
// a second call returns nothing: callers that need the text twice must keep it.
std::string ssl_errors()
{
    std::string s;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!s.empty()) s += "; ";
        s += buf;
    }
    return s;
}

net_failure failure_of_errno(int e)
{
    switch (e) {
    case ECONNREFUSED: return net_failure::refused;
    case ENETUNREACH: case EHOSTUNREACH: case ENETDOWN: case EHOSTDOWN: case EADDRNOTAVAIL:
        return net_failure::unreachable;
    case ETIMEDOUT: return net_failure::timed_out;
    default: return net_failure::io;
    }
}

// Tells start_tls() whether the certificate must match an IP address or a host name, which OpenSSL
// checks through different calls.
bool is_address(const std::string& host)
{
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// One look-up of a name on a thread of its own. The connection that asked
// may be gone when it ends, so the job owns its results and its eventfd.
struct resolve_job {
    std::string host, port;
    int efd = -1;
    // Guards gai and res: the connection may look at them only after it has read true here.
    std::atomic<bool> done{false};
    int gai = 0;
    addrinfo* res = nullptr;
    ~resolve_job()
    {
        if (res) freeaddrinfo(res);
        if (efd >= 0) ::close(efd);
    }
};

// Runs on the look-up thread, which has its own share of the job, so the job outlives a connection
// that gives up early.
void resolve(const std::shared_ptr<resolve_job>& job)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    job->gai = getaddrinfo(job->host.c_str(), job->port.c_str(), &hints, &res);
    job->res = res;
    // The release store publishes gai and res, written just before, to the acquire load in
    // resolved().
    job->done.store(true, std::memory_order_release);
    const uint64_t one = 1;
    // Makes the eventfd readable and so wakes the poll. It comes after done is set, so that the
    // wake-up finds the result ready. The empty body drops the result of the write.
    if (write(job->efd, &one, sizeof one) < 0) {}
}

struct socket_conn : net_conn {
    // An outgoing connection passes through resolving (for a name) and connecting; an incoming one
    // may pass through proxying instead. Handshaking occurs over TLS only.
    enum phase_t { resolving, connecting, proxying, handshaking, open, closed, failed };

    phase_t phase = failed;
    int fd = -1;
    SSL* ssl = nullptr;
    std::shared_ptr<tls_context> tls;
    std::string host;
    uint64_t deadline = never_us;
    uint64_t timeout_us = 0;
    std::shared_ptr<resolve_job> job;
    addrinfo* addrs = nullptr;          // owned when not the job's
    const addrinfo* next_addr = nullptr;
    net_failure fail = net_failure::none;
    // The reason the latest address failed, reported once no address is left to try.
    net_failure last_error = net_failure::io;
    std::string why;
    std::string last_why;
    short hs_events = POLLOUT;          // what the handshake waits for
    bool read_wants_out = false;        // TLS: a read that must write first
    bool write_wants_in = false;        // TLS: a write that must read first
    std::string rx, tx;
    // Where the unread and the unsent bytes begin. Taking bytes moves these marks rather than the
    // strings' contents; a string is cleared once its mark reaches the end.
    size_t rx_at = 0, tx_at = 0;
    std::string agreed;                 // the ALPN protocol of the handshake
    std::string proxied;                // the caller's address from a PROXY header

    ~socket_conn() override
    {
        drop();
        if (addrs) freeaddrinfo(addrs);
    }

    net_state state() const override
    {
        switch (phase) {
        case resolving: case connecting: case proxying: case handshaking: return net_state::connecting;
        case open: return net_state::open;
        case closed: return net_state::closed;
        default: return net_state::failed;
        }
    }
    net_failure failure() const override { return fail; }
    const std::string& detail() const override { return why; }
    const std::string& protocol() const override { return agreed; }
    const std::string& proxied_peer() const override { return proxied; }

    // The PROXY header ahead of the caller's bytes: looked at without being
    // taken until it is whole, then taken exactly.
    void read_proxy_header()
    {
        uint8_t buf[proxy_header_max];
        ssize_t n;
        // Whatever follows the header must stay in the socket: OpenSSL reads the descriptor itself
        // and would miss the start of a handshake that had been taken here.
        do n = recv(fd, buf, sizeof buf, MSG_PEEK);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return give_up(net_failure::io, n == 0 ? "closed before its PROXY header" : std::strerror(errno));
        size_t used = 0;
        std::string why;
        switch (parse_proxy_header(buf, static_cast<size_t>(n), used, proxied, why)) {
        case proxy_result::need_more:
            // The buffer has the greatest size allowed for a header, so a full one without an end
            // is refused rather than waited on.
            if (static_cast<size_t>(n) == sizeof buf) give_up(net_failure::io, "no end to its PROXY header");
            return;
        case proxy_result::bad: return give_up(net_failure::io, why);
        case proxy_result::done: break;
        }
        while (recv(fd, buf, used, 0) < 0 && errno == EINTR) {}
        if (tls) start_tls(true);
        else phase = open;
    }
    size_t unsent() const override { return tx.size() - tx_at; }

    // Lets go of the socket and of a look-up still running, but leaves rx alone, so bytes already
    // received can be read after a close. SSL_free does not close a descriptor set with
    // SSL_set_fd, hence the separate close. Calling it twice does no harm.
    void drop()
    {
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
        job.reset();
    }

    void give_up(net_failure f, const std::string& text)
    {
        drop();
        phase = failed;
        fail = f;
        why = text;
    }

    // For a connection that had opened, where give_up() is for one that had not. The first reason
    // stays: close() after the far end has gone does not overwrite it.
    void end(const std::string& text)
    {
        drop();
        phase = closed;
        if (why.empty()) why = text;
    }

    // Sends the TLS close notice without waiting for the far end's. Bytes still in tx are not
    // sent, so whoever needs them delivered must see unsent() reach 0 first. A connection still
    // starting becomes failed, not closed.
    void close() override
    {
        if (phase == open && ssl) {
            no_sigpipe guard;
            SSL_shutdown(ssl);
        }
        if (phase == open || phase == closed) {
            end("closed here");
        } else if (phase != failed) {
            give_up(net_failure::io, "closed before it opened");
        }
    }

    // Connections to the addresses in turn, until one answers.
    void try_next()
    {
        while (next_addr) {
            const addrinfo* ai = next_addr;
            // Moves on before the attempt, so that on_fds() can call this again after a failed
            // connect and get the following address.
            next_addr = ai->ai_next;
            fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                last_error = net_failure::io;
                last_why = std::strerror(errno);
                continue;
            }
            if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return connected();
            // The usual case for a non-blocking socket: the outcome comes later as POLLOUT, and
            // on_fds() picks it up.
            if (errno == EINPROGRESS) {
                phase = connecting;
                return;
            }
            last_error = failure_of_errno(errno);
            last_why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
        // The last address tried gives the reason: if the first is unreachable and the second
        // refuses, the failure is refused.
        give_up(last_error, last_why);
    }

    void start_with(const addrinfo* list)
    {
        next_addr = list;
        // Stands only when the list is empty, since each failed attempt replaces it.
        last_error = net_failure::no_such_host;
        last_why = "no address";
        try_next();
    }

    void connected()
    {
        const int one = 1;
        // Small blocks, each answered before the next: no waiting to fill a packet.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!tls) {
            phase = open;
            return;
        }
        start_tls(false);
    }

    void start_tls(bool server)
    {
        ssl = SSL_new(tls->ctx);
        if (!ssl || SSL_set_fd(ssl, fd) != 1) return give_up(net_failure::tls_failed, ssl_errors());
        if (server) {
            SSL_set_accept_state(ssl);
        } else {
            SSL_set_connect_state(ssl);
            // Without one of these checks a valid certificate for some other host would pass. A
            // name is also sent in the handshake (SNI), so that a server with several certificates
            // can pick the right one; SNI does not allow addresses.
            if (is_address(host)) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
            } else {
                SSL_set_tlsext_host_name(ssl, host.c_str());
                SSL_set1_host(ssl, host.c_str());
            }
        }
        phase = handshaking;
        // Started at once, because a client has to speak first and no poll event would prompt it.
        handshake();
    }

    void handshake()
    {
        int r;
        {
            no_sigpipe guard;
            // SSL_get_error also looks at this thread's error queue, so an old entry from another
            // connection would be taken for a failure of this call. The reads and writes below
            // clear it for the same reason.
            ERR_clear_error();
            r = SSL_do_handshake(ssl);
        }
        if (r == 1) {
            const unsigned char* p = nullptr;
            unsigned len = 0;
            SSL_get0_alpn_selected(ssl, &p, &len);
            if (p && len) agreed.assign(reinterpret_cast<const char*>(p), len);
            phase = open;
            // Data may have arrived together with the end of the handshake and already sit inside
            // OpenSSL, where poll() cannot see it.
            fill();
            return;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ) {
            // The direction can change at each step of the handshake. Waiting for POLLOUT while
            // OpenSSL needs input would wake the loop at once, over and over.
            hs_events = POLLIN;
            return;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            hs_events = POLLOUT;
            return;
        }
        // A rejected certificate shows up as a failed handshake, so the verification result is
        // asked first for the more exact reason. Only a client does this; the server's settings
        // ask for no certificate.
        const long v = SSL_get_verify_result(ssl);
        if (!tls->server && v != X509_V_OK) {
            const std::string text = X509_verify_cert_error_string(v);
            ERR_clear_error();
            return give_up(v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH
                               ? net_failure::tls_wrong_name
                               : net_failure::tls_untrusted,
                           text);
        }
        std::string text = ssl_errors();
        if (text.empty())
            text = e == SSL_ERROR_SYSCALL && errno ? std::strerror(errno)
                                                   : "the far end ended the handshake";
        give_up(net_failure::tls_failed, text);
    }

    // Takes what has arrived, up to the receive queue's bound.
    void fill()
    {
        read_wants_out = false;
        // Space is reclaimed only when the reader has caught up, which makes it a plain clear with
        // nothing to move.
        if (rx_at > 0 && rx_at == rx.size()) {
            rx.clear();
            rx_at = 0;
        }
        while (phase == open && rx.size() - rx_at < net_rx_cap) {
            char buf[4096];
            // Never asks for more than the bound leaves room for: with 16000 bytes unread, at most
            // 384 are taken.
            const size_t want = std::min(sizeof buf, net_rx_cap - (rx.size() - rx_at));
            if (ssl) {
                ERR_clear_error();
                const int r = SSL_read(ssl, buf, static_cast<int>(want));
                if (r > 0) {
                    rx.append(buf, static_cast<size_t>(r));
                    continue;
                }
                const int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_READ) return;
                if (e == SSL_ERROR_WANT_WRITE) {
                    // TLS may have to send before it can read on. add_fds() then asks for POLLOUT
                    // as well, and on_fds() comes back here.
                    read_wants_out = true;
                    return;
                }
                if (e == SSL_ERROR_ZERO_RETURN) return end("the far end closed the connection");
                const std::string text = ssl_errors();
                return end(text.empty() ? "the far end closed the connection" : text);
            }
            const ssize_t r = recv(fd, buf, want, 0);
            if (r > 0) {
                rx.append(buf, static_cast<size_t>(r));
                // Less than asked for: that was all (poll() tells of more).
                if (static_cast<size_t>(r) < want) return;
                continue;
            }
            if (r == 0) return end("the far end closed the connection");
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return end(std::strerror(errno));
        }
    }

    // Hands queued bytes to the system while it takes them.
    void flush()
    {
        write_wants_in = false;
        while (phase == open && tx_at < tx.size()) {
            const char* p = tx.data() + tx_at;
            const size_t len = tx.size() - tx_at;
            if (ssl) {
                int r;
                {
                    no_sigpipe guard;
                    ERR_clear_error();
                    // When OpenSSL asks for a write to be repeated, it wants the same bytes and no
                    // shorter length. That holds here: tx_at has not moved, and write() only adds
                    // at the end. The string may have moved in memory meanwhile, which the
                    // context's moving-buffer mode permits.
                    r = SSL_write(ssl, p, static_cast<int>(std::min<size_t>(len, 16384)));
                }
                if (r > 0) {
                    tx_at += static_cast<size_t>(r);
                    continue;
                }
                const int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_WRITE) return;
                if (e == SSL_ERROR_WANT_READ) {
                    // TLS may have to read before it can write on. add_fds() then asks for POLLIN
                    // even when rx is full.
                    write_wants_in = true;
                    return;
                }
                const std::string text = ssl_errors();
                return end(text.empty() ? "the far end went away" : text);
            }
            const ssize_t r = send(fd, p, len, MSG_NOSIGNAL);
            if (r > 0) {
                tx_at += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return end(r < 0 ? std::strerror(errno) : "the far end went away");
        }
        if (tx_at == tx.size()) {
            tx.clear();
            tx_at = 0;
        }
    }

    size_t read(uint8_t* buf, size_t n) override
    {
        size_t got = std::min(n, rx.size() - rx_at);
        std::memcpy(buf, rx.data() + rx_at, got);
        rx_at += got;
        // Bytes OpenSSL has already taken from the socket wake no poll.
        if (got < n && phase == open && ssl && SSL_pending(ssl) > 0) {
            // fill() stops when rx is full and can leave decrypted bytes inside OpenSSL. As got is
            // less than n, rx has been read to its end, so fill() starts by clearing it and has
            // the whole bound free.
            fill();
            const size_t more = std::min(n - got, rx.size() - rx_at);
            std::memcpy(buf + got, rx.data() + rx_at, more);
            rx_at += more;
            got += more;
        }
        return got;
    }

    void push() override
    {
        if (phase == open && unsent() > 0) flush();
    }

    // Only queues; the bytes leave at push() or when poll() reports room. With 65000 bytes unsent,
    // a write of 1000 takes 536. As no write goes past net_tx_cap, the subtraction cannot wrap.
    size_t write(const uint8_t* buf, size_t n) override
    {
        if (phase != open) return 0;
        const size_t take = std::min(n, net_tx_cap - unsent());
        tx.append(reinterpret_cast<const char*>(buf), take);
        return take;
    }

    void add_fds(std::vector<pollfd>& fds) override
    {
        switch (phase) {
        case resolving:
            if (job) fds.push_back({job->efd, POLLIN, 0});
            break;
        case connecting: fds.push_back({fd, POLLOUT, 0}); break;
        case proxying: fds.push_back({fd, POLLIN, 0}); break;
        case handshaking: fds.push_back({fd, hs_events, 0}); break;
        case open: {
            short ev = 0;
            // With rx full, input is no longer asked for. The kernel's buffer then fills and TCP
            // slows the far end until someone reads.
            if (rx.size() - rx_at < net_rx_cap || write_wants_in) ev |= POLLIN;
            if (unsent() > 0 || read_wants_out) ev |= POLLOUT;
            // Nothing wanted: left out, so that a hang-up cannot wake every poll.
            if (ev) fds.push_back({fd, ev, 0});
            break;
        }
        default: break;
        }
    }

    void on_fds(const std::vector<pollfd>& fds) override
    {
        short rev = 0;
        // The list may hold the descriptors of other waitables, so events are matched by
        // descriptor, not by position.
        const int watched = phase == resolving && job ? job->efd : fd;
        if (watched < 0) return;
        for (const pollfd& p : fds)
            if (p.fd == watched) rev |= p.revents;
        if (!rev) return;
        switch (phase) {
        case resolving: resolved(); break;
        case connecting: {
            int err = 0;
            socklen_t len = sizeof err;
            // SO_ERROR holds the outcome of the background connect; POLLOUT by itself comes on
            // success and on failure alike.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0 && !(rev & (POLLERR | POLLHUP))) return connected();
            if (err == 0) err = ECONNREFUSED;
            last_error = failure_of_errno(err);
            last_why = std::strerror(err);
            ::close(fd);
            fd = -1;
            try_next();
            break;
        }
        case proxying: read_proxy_header(); break;
        case handshaking: handshake(); break;
        case open:
            // Reads before writing: a send that fails drops the socket, and bytes that had arrived
            // would go with it. If fill() ends the connection, flush() sends nothing, because its
            // loop tests the phase. Both run whatever the event was, since TLS may need either
            // direction for either task.
            fill();
            flush();
            break;
        default: break;
        }
    }

    void resolved()
    {
        if (!job->done.load(std::memory_order_acquire)) return;
        // Takes the job out of the connection, so that its eventfd is closed on return and no
        // longer polled.
        const std::shared_ptr<resolve_job> j = std::move(job);
        if (j->gai != 0 || !j->res)
            return give_up(net_failure::no_such_host,
                           j->gai == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(j->gai));
        addrs = j->res;   // the job gives its results to the connection
        // Without this the job and the connection would both free the list.
        j->res = nullptr;
        start_with(addrs);
    }

    bool starting() const
    {
        return phase == resolving || phase == connecting || phase == proxying || phase == handshaking;
    }

    uint64_t next_event_us() override
    {
        return starting() ? deadline : never_us;
    }

    // One deadline covers the whole start: the look-up, each address tried, the PROXY header and
    // the handshake. It is not renewed along the way, and means nothing once the connection is
    // open.
    void advance(uint64_t now_us) override
    {
        if (now_us >= deadline && starting())
            give_up(net_failure::timed_out,
                    "no connection within " + std::to_string(timeout_us / 1000000) + " s");
    }
};

}  // namespace

namespace {

// A protocol name in the handshake's form: its length, then its bytes.
std::string alpn_wire(const std::string& name)
{
    // The length has to fit in one byte. A name of no bytes or of more than 255 gives an empty
    // result, which the callers take as no protocol; h2 becomes three bytes, a 2 and then the two
    // characters.
    if (name.empty() || name.size() > 255) return "";
    return std::string(1, static_cast<char>(name.size())) + name;
}

// The server's choice: our one protocol when the client offers it, else none.
int alpn_select(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned inlen, void* arg)
{
    // Without a match the answer is NOACK, so the handshake goes on with no protocol agreed rather
    // than failing.
    const auto* c = static_cast<const tls_context*>(arg);
    unsigned char* chosen = nullptr;
    const auto* ours = reinterpret_cast<const unsigned char*>(c->alpn.data());
    if (SSL_select_next_proto(&chosen, outlen, ours, static_cast<unsigned>(c->alpn.size()), in,
                              inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

std::shared_ptr<tls_context> tls_client_context(const std::string& ca_file, std::string& error,
                                                const std::string& alpn)
{
    auto c = std::make_shared<tls_context>();
    c->ctx = SSL_CTX_new(TLS_client_method());
    if (!c->ctx) {
        error = "cannot set up TLS: " + ssl_errors();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    // Partial writes let SSL_write report progress after each record instead of holding out for
    // the whole block; the moving buffer is needed because tx can be reallocated between tries.
    SSL_CTX_set_mode(c->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Makes a client's handshake fail when the server's certificate cannot be verified. The host
    // itself is set for each connection in start_tls().
    SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
    const bool ok =
        ca_file.empty() ? SSL_CTX_set_default_verify_paths(c->ctx) == 1
                        : SSL_CTX_load_verify_locations(c->ctx, ca_file.c_str(), nullptr) == 1;
    if (!ok) {
        error = (ca_file.empty() ? std::string("the system's trusted certificates") : ca_file) +
                ": cannot be loaded (" + ssl_errors() + ")";
        return nullptr;
    }
    c->alpn = alpn_wire(alpn);
    // Unlike most OpenSSL calls, SSL_CTX_set_alpn_protos returns 0 for success.
    if (!c->alpn.empty() &&
        SSL_CTX_set_alpn_protos(c->ctx, reinterpret_cast<const unsigned char*>(c->alpn.data()),
                                static_cast<unsigned>(c->alpn.size())) != 0) {
        error = "cannot set up TLS: " + ssl_errors();
        return nullptr;
    }
    return c;
}

std::shared_ptr<tls_context> tls_server_context(const std::string& cert_file,
                                                const std::string& key_file, std::string& error,
                                                const std::string& alpn)
{
    auto c = std::make_shared<tls_context>();
    c->server = true;
    c->ctx = SSL_CTX_new(TLS_server_method());
    if (!c->ctx) {
        error = "cannot set up TLS: " + ssl_errors();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(c->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(c->ctx, cert_file.c_str()) != 1) {
        error = cert_file + ": not a usable certificate (" + ssl_errors() + ")";
        return nullptr;
    }
    // The certificate has to be loaded first, because the check compares the key with it.
    if (SSL_CTX_use_PrivateKey_file(c->ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(c->ctx) != 1) {
        error = key_file + ": not the certificate's private key (" + ssl_errors() + ")";
        return nullptr;
    }
    c->alpn = alpn_wire(alpn);
    if (!c->alpn.empty()) SSL_CTX_set_alpn_select_cb(c->ctx, alpn_select, c.get());
    return c;
}

socket_client::socket_client(std::shared_ptr<tls_context> t) : tls(std::move(t)) {}

// Problems found here come back as a failed connection, not as null. With an address the connect
// is tried before returning, so the result may already be open or failed.
std::unique_ptr<net_conn> socket_client::connect(const net_target& t, uint64_t now_us,
                                                 uint64_t timeout_us)
{
    auto c = std::make_unique<socket_conn>();
    c->host = t.host;
    c->timeout_us = timeout_us;
    c->deadline = now_us + timeout_us;
    if (t.tls) {
        // Settings made for a server do not verify the far end, so they are refused here.
        if (!tls || tls->server) {
            c->give_up(net_failure::tls_failed, "no TLS settings");
            return c;
        }
        c->tls = tls;
    }
    const std::string port = std::to_string(t.port);
    // An address needs no look-up, and no thread.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // AI_NUMERICHOST makes this fail at once for a name instead of looking it up, so the call
    // cannot block; a name goes on to the thread below.
    if (getaddrinfo(t.host.c_str(), port.c_str(), &hints, &res) == 0) {
        c->addrs = res;
        c->start_with(res);
        return c;
    }
    auto job = std::make_shared<resolve_job>();
    job->host = t.host;
    job->port = port;
    job->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (job->efd < 0) {
        c->give_up(net_failure::io, std::strerror(errno));
        return c;
    }
    c->job = job;
    c->phase = socket_conn::resolving;
    // getaddrinfo cannot be cancelled, so nobody waits for the thread. It gets its own copy of the
    // shared pointer, and the last holder frees the job.
    std::thread(resolve, job).detach();
    return c;
}

// Returns a listening descriptor that the caller owns, or -1 with the reason in error. Port 0 lets
// the kernel choose a free one, which net_local_port() then tells. SO_REUSEADDR allows a restart
// while old connections on the port linger in TIME_WAIT.
int net_listen(const std::string& addr, uint16_t port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* res = nullptr;
    const int g = getaddrinfo(addr.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (g != 0) {
        error = addr + ": not an address (" + gai_strerror(g) + ")";
        return -1;
    }
    const int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
        // The text is made before the clean-up, whose calls could change errno.
        error = addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        freeaddrinfo(res);
        return -1;
    }
    freeaddrinfo(res);
    return fd;
}

uint16_t net_local_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

int net_accept(int listen_fd, std::string& peer)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd;
    do {
        // The flags have to be asked for here: on Linux an accepted socket does not inherit
        // non-blocking mode from the listening one.
        fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // errno is left as accept4 set it, because socket_listener::accept decides by it what to do
    // next.
    if (fd < 0) return -1;
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = ss.ss_family == AF_INET6;
    peer.clear();
    if (v6) peer += '[';
    peer += host;
    if (v6) peer += ']';
    peer += ':';
    peer += serv;
    return fd;
}

// Takes over the descriptor: from here the connection closes it, also when the settings are
// refused.
std::unique_ptr<net_conn> net_accepted(int fd, std::shared_ptr<tls_context> tls, uint64_t now_us,
                                       uint64_t timeout_us, bool proxy)
{
    auto c = std::make_unique<socket_conn>();
    c->fd = fd;
    c->timeout_us = timeout_us;
    c->deadline = now_us + timeout_us;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls && !tls->server) {
        c->give_up(net_failure::tls_failed, "not a server's TLS settings");
        return c;
    }
    c->tls = std::move(tls);
    // The header comes in clear ahead of any TLS bytes, so it is read first, and
    // read_proxy_header() starts the handshake afterwards. It is tried at once, as it may have
    // arrived already.
    if (proxy) {
        c->phase = socket_conn::proxying;
        c->read_proxy_header();
        return c;
    }
    if (!c->tls) {
        c->phase = socket_conn::open;
        return c;
    }
    c->start_tls(true);
    return c;
}

void net_close(int fd)
{
    if (fd >= 0) ::close(fd);
}

socket_listener::~socket_listener() { net_close(fd); }

void socket_listener::close()
{
    net_close(fd);
    fd = -1;
}

bool socket_listener::open(const std::string& addr, uint16_t p, std::shared_ptr<tls_context> t,
                           uint64_t hs_us, std::string& error)
{
    if (t && !t->server) {
        error = "not a server's TLS settings";
        return false;
    }
    // The old socket goes first, so that the same port can be bound again. Settings of the wrong
    // kind are refused before this, which leaves the old socket listening.
    net_close(fd);
    fd = net_listen(addr, p, error);
    tls = std::move(t);
    handshake_us = hs_us;
    return fd >= 0;
}

std::unique_ptr<net_conn> socket_listener::accept(std::string& peer, uint64_t now_us)
{
    // Skips the system call while paused or when the last try found nobody. After a call is taken,
    // calling stays true, so repeated calls empty the kernel's queue before poll() is needed
    // again.
    if (fd < 0 || paused_until != never_us || !calling) return nullptr;
    for (;;) {
        const int c = net_accept(fd, peer);
        if (c >= 0) return net_accepted(c, tls, now_us, handshake_us, proxy);
        // A call that went before it was taken: the next one.
        if (errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors or memory, the call stays queued and keeps the socket readable, so
        // polling would wake without end. The listener rests for 100000 microseconds instead:
        // paused at 5000000, it resumes at 5100000.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            paused_until = now_us + 100000;
        else
            calling = false;   // none waits: until poll() says one does
        return nullptr;
    }
}

void socket_listener::on_fds(const std::vector<pollfd>& fds)
{
    for (const pollfd& p : fds)
        if (p.fd == fd && (p.revents & POLLIN)) calling = true;
}

void socket_listener::add_fds(std::vector<pollfd>& fds)
{
    if (fd >= 0 && paused_until == never_us) fds.push_back({fd, POLLIN, 0});
}

void socket_listener::advance(uint64_t now_us)
{
    // never_us stands for no pause. After one, calling is set so that the next accept() tries at
    // once, without waiting for poll().
    if (now_us >= paused_until) {
        paused_until = never_us;
        calling = true;
    }
}
