// The real network seam on 127.0.0.1: a listener and a client, bytes both
// ways and the far end's close; the ways a connect fails (refused, a name
// that does not resolve, a time-out); TLS with certificates made here with
// the openssl command, against the right CA, another CA, and a certificate
// for another name. Every wait is bounded.
#include "platform/net/net_socket.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace {

// Times here are in microseconds, so 300 * ms is 300000. Both ends of a call live in one thread
// and are served by pump(), so a test that needs both ends to move has to hand both to it.
constexpr uint64_t ms = 1000, second = 1000000;

// One clock serves the start times given to connect() and accept(), the times given to advance()
// and the limits in pump(), so they can be compared with each other.
real_clock the_clock;

uint64_t now() { return the_clock.now_us(); }

// Polls the connections until done() or limit_us passed; false on the limit.
bool pump(const std::vector<net_conn*>& conns, const std::function<bool()>& done,
          uint64_t limit_us = 5 * second)
{
    // The end is fixed once, so all rounds share the one limit. done() is asked before the clock,
    // so a condition that already holds passes whatever the limit. It runs once a round and not
    // again after it returned true, which lets callers read and append inside it.
    const uint64_t end = now() + limit_us;
    while (!done()) {
        if (now() >= end) return false;
        std::vector<pollfd> fds;
        // The list is built anew each round because the descriptors and events a connection wants
        // may change with its state. If none adds an entry, the poll below is simply a sleep of 10
        // ms.
        for (net_conn* c : conns) c->add_fds(fds);
        // The wait is kept to 10 ms because done() may depend on something that is not among these
        // descriptors, such as a new call at a listener, and because advance() must hear of the
        // time even on a silent line.
        poll(fds.data(), fds.size(), 10);
        for (net_conn* c : conns) {
            // Each connection gets the whole list, with the other connections' entries in it, and
            // has to pick out its own.
            c->on_fds(fds);
            c->advance(now());
        }
    }
    return true;
}

// A listener on 127.0.0.1 at a free port.
struct listener {
    int fd = -1;
    uint16_t port = 0;
    listener()
    {
        std::string error;
        // Port 0 lets the system choose a free port, which is read back below, so tests running
        // side by side don't collide. The check is an EXPECT because a fatal ASSERT cannot be used
        // in a constructor.
        fd = net_listen("127.0.0.1", 0, error);
        EXPECT_GE(fd, 0) << error;
        port = net_local_port(fd);
    }
    ~listener() { net_close(fd); }
    // The next call, waited for up to a second.
    int accept_one()
    {
        std::string peer;
        // 100 rounds of at most 10 ms make up the second. Accepting comes before polling, so a
        // call already queued is returned at once. On -1 the test goes on; checking the result is
        // up to the caller.
        for (int i = 0; i < 100; ++i) {
            const int c = net_accept(fd, peer);
            if (c >= 0) return c;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return -1;
    }
};

std::string read_all(net_conn& c)
{
    std::string s;
    uint8_t buf[256];
    // A read of 0 ends the loop and means only that nothing is there now, so callers waiting for a
    // whole text append the results over several rounds. Longer data comes out in pieces of up to
    // 256 bytes.
    for (size_t n; (n = c.read(buf, sizeof buf)) > 0;) s.append(reinterpret_cast<char*>(buf), n);
    return s;
}

void write_text(net_conn& c, const std::string& s)
{
    // The whole text must be taken in one call. That suits the short texts used here; data larger
    // than the queues needs a loop that goes on from the count taken, as in the flood test.
    EXPECT_EQ(c.write(reinterpret_cast<const uint8_t*>(s.data()), s.size()), s.size());
}

TEST(net_socket, bytes_both_ways_and_the_far_end_closing)
{
    listener l;
    socket_client client;
    auto c = client.connect({"127.0.0.1", l.port, false}, now(), 5 * second);
    // The system completes the TCP handshake for a listening socket by itself, so the call can be
    // accepted although the client has not been pumped yet. The client may still be in the
    // connecting state afterwards, hence the pump below.
    const int fd = l.accept_one();
    ASSERT_GE(fd, 0);
    auto s = net_accepted(fd, nullptr, now(), 5 * second);
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] { return c->state() != net_state::connecting; }));
    ASSERT_EQ(c->state(), net_state::open) << c->detail();

    write_text(*c, "SLCASTLOG");
    std::string heard;
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] { heard += read_all(*s); return heard.size() >= 9; }));
    EXPECT_EQ(heard, "SLCASTLOG");

    // What the far end sent before it closed still arrives, then the close.
    write_text(*s, "CORVELLA-OK ");
    // Waiting until nothing is unsent keeps the test independent of what close() does with bytes
    // still in the sender's own queue.
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] { return s->unsent() == 0; }));
    s->close();
    std::string answer;
    ASSERT_TRUE(pump({c.get()}, [&] { answer += read_all(*c); return c->state() == net_state::closed; }));
    answer += read_all(*c);
    EXPECT_EQ(answer, "CORVELLA-OK ");
    // An orderly close by the far end is the state closed with no failure, as distinct from the
    // state failed.
    EXPECT_EQ(c->failure(), net_failure::none);
    EXPECT_EQ(c->write(reinterpret_cast<const uint8_t*>("x"), 1), 0u) << "nothing goes on a closed line";
}

TEST(net_socket, the_receive_queue_is_bounded_and_the_rest_waits_in_the_network)
{
    listener l;
    socket_client client;
    auto c = client.connect({"127.0.0.1", l.port, false}, now(), 5 * second);
    auto s = net_accepted(l.accept_one(), nullptr, now(), 5 * second);
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] { return c->state() == net_state::open; }));
    // Three times the bound cannot fit in the client's queue, so at least two thirds must wait
    // elsewhere until somebody reads.
    const std::string flood(net_rx_cap * 3, 'F');
    size_t queued = 0;
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] {
        // write() may take only part of what it is offered. The count taken moves the start
        // forward, so no byte is sent twice or skipped, and once all are queued the call offers 0
        // bytes.
        queued += s->write(reinterpret_cast<const uint8_t*>(flood.data()) + queued, flood.size() - queued);
        // This comes true with nobody reading, so the system's socket buffers must have room for
        // what the client does not hold. A much larger net_rx_cap could make this step run into
        // pump's limit.
        return queued == flood.size() && s->unsent() == 0;
    }));
    // Nobody reads: the client holds no more than its bound.
    pump({c.get(), s.get()}, [] { return false; }, 100 * ms);
    std::string got = read_all(*c);
    EXPECT_LE(got.size(), net_rx_cap);
    // Reading makes room, and the client must then take up the rest by itself. Equality with the
    // flood's size shows that holding back lost nothing.
    ASSERT_TRUE(pump({c.get(), s.get()}, [&] { got += read_all(*c); return got.size() == flood.size(); }));
}

TEST(net_socket, connects_that_fail_say_why)
{
    uint16_t closed_port;
    {
        listener l;
        // The port was free a moment ago and its listener is closed at the end of this block, so a
        // connect to it meets nobody and is refused.
        closed_port = l.port;
    }
    listener silent;   // takes the TCP call and never speaks, so a TLS handshake waits
    std::string error;
    auto tls = tls_client_context("", error);
    ASSERT_TRUE(tls) << error;
    socket_client client(tls);
    // The time-outs differ by purpose: 300 ms is short because that row has to run out, the others
    // are long so that the real cause comes first. The .invalid domain is reserved and never
    // resolves.
    const struct {
        net_target target;
        uint64_t timeout_us;
        net_failure want;
    } rows[] = {
        {{"127.0.0.1", closed_port, false}, 5 * second, net_failure::refused},
        {{"no-such-bureau.invalid", 2300, false}, 10 * second, net_failure::no_such_host},
        {{"127.0.0.1", silent.port, true}, 300 * ms, net_failure::timed_out},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(net_target_text(r.target));
        auto c = client.connect(r.target, now(), r.timeout_us);
        // The 15 s here exceed the longest time-out in the table, 10 s, so the connection itself
        // has to report the failure before pump gives up.
        ASSERT_TRUE(pump({c.get()}, [&] { return c->state() != net_state::connecting; }, 15 * second));
        EXPECT_EQ(c->state(), net_state::failed);
        EXPECT_EQ(c->failure(), r.want) << c->detail();
        EXPECT_FALSE(c->detail().empty());
    }
    // A connection given up while its name is still being looked up.
    auto c = client.connect({"no-such-bureau.invalid", 2300, false}, now(), 10 * second);
    // No pump runs between connect and close, and the connection is destroyed at the end of the
    // test, possibly before the lookup has an answer.
    c->close();
    EXPECT_NE(c->state(), net_state::open);
}

// A CA, a second CA, and server certificates signed by the first.
struct certificates {
    std::filesystem::path dir;
    bool ok = false;
    certificates()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/slidecast-tls-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string script =
            "cd '" + dir.string() + "' && "
            "for ca in ca other; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -keyout $ca.key -out $ca.pem -days 2 -subj /CN=$ca >/dev/null 2>&1 || exit 1; done; "
            "mk() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key "
            "-out $1.csr -subj /CN=$1 >/dev/null 2>&1 && printf 'subjectAltName=%s\\n' \"$2\" > $1.ext && "
            "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile $1.ext -out $1.pem >/dev/null 2>&1; }; "
            "mk bureau 'DNS:localhost,IP:127.0.0.1' && mk elsewhere 'DNS:bureau.example'";
        ok = std::system(script.c_str()) == 0;
    }
    ~certificates() { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

TEST(net_socket, tls_verifies_the_certificate_and_the_name)
{
    certificates certs;
    ASSERT_TRUE(certs.ok) << "the openssl command could not make the certificates";
    std::string error;
    auto good = tls_server_context(certs.file("bureau.pem"), certs.file("bureau.key"), error);
    ASSERT_TRUE(good) << error;
    auto elsewhere = tls_server_context(certs.file("elsewhere.pem"), certs.file("elsewhere.key"), error);
    ASSERT_TRUE(elsewhere) << error;
    auto trust_ca = tls_client_context(certs.file("ca.pem"), error);
    auto trust_other = tls_client_context(certs.file("other.pem"), error);
    ASSERT_TRUE(trust_ca && trust_other) << error;

    // Each failing row changes one thing against the first row: the CA the client trusts, or the
    // certificate the server shows. The elsewhere certificate is signed by the trusted CA, so only
    // its name can be the reason.
    const struct {
        const char* what;
        std::shared_ptr<tls_context> server, client;
        const char* host;
        net_state want;
        net_failure why;
    } rows[] = {
        {"trusted, by address", good, trust_ca, "127.0.0.1", net_state::open, net_failure::none},
        {"trusted, by name", good, trust_ca, "localhost", net_state::open, net_failure::none},
        {"another CA", good, trust_other, "127.0.0.1", net_state::failed, net_failure::tls_untrusted},
        {"another name", elsewhere, trust_ca, "127.0.0.1", net_state::failed, net_failure::tls_wrong_name},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        listener l;
        socket_client client(r.client);
        auto c = client.connect({r.host, l.port, true}, now(), 5 * second);
        int fd = -1;
        // Looking up localhost may take several rounds, so the client is pumped while the call is
        // awaited. accept_one can itself block for up to a second, during which the client is not
        // served.
        ASSERT_TRUE(pump({c.get()}, [&] { return (fd = l.accept_one()) >= 0; }));
        auto s = net_accepted(fd, r.server, now(), 5 * second);
        ASSERT_TRUE(pump({c.get(), s.get()}, [&] { return c->state() != net_state::connecting; }));
        EXPECT_EQ(c->state(), r.want) << c->detail();
        EXPECT_EQ(c->failure(), r.why) << c->detail();
        if (r.want != net_state::open) continue;
        // With TLS the two ends need not finish the handshake in the same round, so the server is
        // waited for as well before anything is written.
        ASSERT_TRUE(pump({c.get(), s.get()}, [&] { return s->state() == net_state::open; }));
        write_text(*c, "SLCASTLOG");
        write_text(*s, "CORVELLA-OK ");
        std::string heard, answer;
        ASSERT_TRUE(pump({c.get(), s.get()}, [&] {
            heard += read_all(*s);
            answer += read_all(*c);
            return heard.size() >= 9 && answer.size() >= 12;
        }));
        EXPECT_EQ(heard, "SLCASTLOG");
        EXPECT_EQ(answer, "CORVELLA-OK ");
        c->close();
        ASSERT_TRUE(pump({s.get()}, [&] { return s->state() == net_state::closed; }));
    }
}

// Serves a listener as a host would: its descriptors, its time, its calls.
std::unique_ptr<net_conn> accept_from(socket_listener& l, std::string& peer,
                                      const std::vector<net_conn*>& conns)
{
    std::unique_ptr<net_conn> got;
    // pump's result is not looked at: on the limit got is still null, and callers assert on it.
    // The new connection is not served here; callers add it to their next pump.
    pump(conns, [&] {
        std::vector<pollfd> fds;
        l.add_fds(fds);
        poll(fds.data(), fds.size(), 10);
        l.on_fds(fds);
        l.advance(now());
        got = l.accept(peer, now());
        return got != nullptr;
    });
    return got;
}

TEST(net_socket, a_listener_hands_over_each_call_with_the_callers_address)
{
    certificates certs;
    ASSERT_TRUE(certs.ok) << "the openssl command could not make the certificates";
    std::string error;
    auto server = tls_server_context(certs.file("bureau.pem"), certs.file("bureau.key"), error);
    auto trust = tls_client_context(certs.file("ca.pem"), error);
    ASSERT_TRUE(server && trust) << error;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "tcp");
        socket_listener l;
        ASSERT_TRUE(l.open("127.0.0.1", 0, tls ? server : nullptr, 5 * second, error)) << error;
        ASSERT_NE(l.port(), 0);
        std::string peer;
        EXPECT_EQ(l.accept(peer, now()), nullptr) << "nobody called yet";
        socket_client client(trust);
        auto c = client.connect({"127.0.0.1", l.port(), tls}, now(), 5 * second);
        auto s = accept_from(l, peer, {c.get()});
        ASSERT_TRUE(s);
        // rfind with position 0 can match only at the start, so this tests that the peer begins
        // with the address.
        EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
        EXPECT_NE(peer, "127.0.0.1:" + std::to_string(l.port())) << "the caller's port, not ours";
        ASSERT_TRUE(pump({c.get(), s.get()}, [&] {
            return c->state() == net_state::open && s->state() == net_state::open;
        }));
        write_text(*c, "SLCASTLOG");
        std::string heard;
        ASSERT_TRUE(pump({c.get(), s.get()}, [&] { heard += read_all(*s); return heard.size() >= 9; }));
        EXPECT_EQ(heard, "SLCASTLOG");
    }
    // A silent caller on a TLS listener: the handshake runs into its time-out.
    socket_listener l;
    ASSERT_TRUE(l.open("127.0.0.1", 0, server, 200 * ms, error)) << error;
    {
        socket_client plain;
        // The client stays in scope but says nothing more. Were it destroyed before the wait below
        // ends, the server would see a close and not the time-out.
        auto c = plain.connect({"127.0.0.1", l.port(), false}, now(), 5 * second);
        std::string peer;
        auto s = accept_from(l, peer, {c.get()});
        ASSERT_TRUE(s);
        ASSERT_TRUE(pump({s.get()}, [&] { return s->state() != net_state::connecting; }));
        EXPECT_EQ(s->failure(), net_failure::timed_out);
    }
    // Not an address, or a port taken: refused with the reason.
    socket_listener taken;
    // The listener l is still open here, so its port is the one that is taken.
    EXPECT_FALSE(taken.open("127.0.0.1", l.port(), nullptr, second, error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(taken.open("bureau.example", 2300, nullptr, second, error));
    EXPECT_NE(error.find("not an address"), std::string::npos) << error;
}

TEST(net_socket, unusable_tls_files_are_refused_with_a_reason)
{
    std::string error;
    // The reason has to name the file. In the server case both files are missing and the message
    // must name the certificate.
    EXPECT_FALSE(tls_client_context("/nonexistent/ca.pem", error));
    EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;
    EXPECT_FALSE(tls_server_context("/nonexistent/c.pem", "/nonexistent/k.pem", error));
    EXPECT_NE(error.find("/nonexistent/c.pem"), std::string::npos) << error;
}

}  // namespace
