#include "app/virtual_modem.h"

#include <algorithm>
#include <cstring>

#include "records/logon.h"
#include "records/stream_link.h"

namespace {

// Arrived bytes held for the caller; the rest waits in the network.
constexpr size_t link_cap = 4096;
// What the caller wrote goes to the system when the program sleeps, or once
// this much waits (a streaming caller may not sleep for a while).
constexpr size_t push_at = 16384;

hayes_settings modem_settings(const virtual_modem_settings& s)
{
    hayes_settings m;
    m.manual_us = s.manual_us;
    return m;
}

}  // namespace

virtual_modem::virtual_modem(const virtual_modem_settings& s, net_client& n)
    : modem(modem_settings(s)), set(s), net(n)
{
    modem.data_side = &data;
    modem.dialer = this;
}

void virtual_modem::dtr(bool on, uint64_t at_us)
{
    if (conn) conn->advance(at_us);
    look(at_us);
    if (on) line_down = streaming = false;   // a new call on the line
    modem.dtr(on, at_us);
}

void virtual_modem::speed(unsigned bps, uint64_t at_us)
{
    near_bps = bps;
    modem.speed(bps, at_us);
}

void virtual_modem::receive(uint8_t byte, uint64_t at_us)
{
    // The connection first catches up to the moment, so that what arrived
    // before this byte goes out before anything it brings about.
    if (conn) conn->advance(at_us);
    look(at_us);
    modem.receive(byte, at_us);
}

void virtual_modem::receive_run(const uint8_t* bytes, size_t n, uint64_t at_us)
{
    if (conn) conn->advance(at_us);
    look(at_us);
    modem.receive_run(bytes, n, at_us);
}

bool virtual_modem::cts()
{
    if (!conn || modem.mode != hayes_modem::online) return true;
    return conn->unsent() + direct_run_max <= net_tx_cap;
}

uint64_t virtual_modem::next_event_us()
{
    uint64_t t = modem.next_event_us();
    if (!conn) return t;
    t = std::min(t, conn->next_event_us());
    // A connection that ended while it was written to shows on no
    // descriptor: it is looked at now (as look() would act on it).
    if (modem.call_up && conn->state() != net_state::open &&
        (data.in.empty() || modem.mode != hayes_modem::online))
        t = 0;
    return t;
}

void virtual_modem::advance(uint64_t now_us)
{
    if (conn) conn->advance(now_us);
    look(now_us);
    modem.advance(now_us);
}

void virtual_modem::dial(const std::string& /*number*/, uint64_t at_us)
{
    // Whatever the number, the call goes to the one bureau of this port.
    ++dials;
    streaming = false;
    if (on_dial) on_dial();
    if (conn) conn->close();
    conn = net.connect(set.target, at_us, set.connect_timeout_us);
    if (conn->state() == net_state::failed) fail_dial(at_us);
}

void virtual_modem::dial_abandoned(uint64_t /*at_us*/) { end_call(); }

void virtual_modem::end_call()
{
    if (conn) conn->close();
    conn.reset();
    data.in.clear();
    offer = settled;
    held.clear();
}

void virtual_modem::fail_dial(uint64_t now_us)
{
    // A connection closed before it opened counts as an error of its own.
    const net_failure f = conn->state() == net_state::failed ? conn->failure() : net_failure::io;
    const std::string detail = conn->detail();
    end_call();
    if (on_failure) on_failure(f, detail);
    modem.dial_done(3, now_us);
    // This modem does not dial again: the call has failed for good, and the
    // line says so at once rather than after the caller's count runs out.
    line_down = true;
}

void virtual_modem::connected(uint64_t now_us)
{
    streaming = set.stream && conn->protocol() == stream_alpn;
    // Over TCP the offer follows the caller's logon text; over TLS the
    // handshake has settled it.
    offer = !set.stream || streaming || set.target.tls ? settled : before_logon;
    logon_sent = 0;
    held.clear();
    modem.dial_done(0, now_us);
}

void virtual_modem::arrived(const uint8_t* bytes, size_t n, uint64_t now_us)
{
    size_t i = 0;
    // A host that speaks before the logon is not one that takes the offer.
    if (offer == before_logon) offer = settled;
    while (offer == offered && i < n) {
        held += static_cast<char>(bytes[i++]);
        if (held.compare(0, held.size(), stream_accept, held.size()) != 0) {
            // Not the acceptance: the host's own bytes, all for the caller.
            offer = settled;
            for (char c : held) data.in.push_back({static_cast<uint8_t>(c), now_us});
        } else if (held.size() == static_cast<size_t>(stream_accept_len)) {
            offer = settled;
            streaming = true;
        } else {
            continue;
        }
        held.clear();
    }
    for (; i < n; ++i) data.in.push_back({bytes[i], now_us});
}

void virtual_modem::pull(uint64_t now_us)
{
    uint8_t buf[4096];
    while (conn && data.in.size() < link_cap) {
        const size_t room = link_cap - data.in.size();
        const size_t n = conn->read(buf, room < sizeof buf ? room : sizeof buf);
        if (n == 0) break;
        arrived(buf, n, now_us);
    }
}

void virtual_modem::look(uint64_t now_us)
{
    if (!conn) return;
    if (modem.mode == hayes_modem::dialing) {
        const net_state st = conn->state();
        if (st == net_state::open) {
            connected(now_us);
            pull(now_us);
        } else if (st != net_state::connecting) {
            fail_dial(now_us);
        }
        return;
    }
    if (!modem.call_up) return;
    pull(now_us);
    // The far end has gone: once what it sent has reached the caller (or
    // at once while the modem takes commands), the carrier is lost.
    if (conn->state() != net_state::open &&
        (data.in.empty() || modem.mode != hayes_modem::online)) {
        far_hung_up = true;
        line_down = true;
        modem.lose_carrier(now_us);   // hangs up: the link's dtr(false) ends the call
    }
}

void virtual_modem::link::dtr(bool on, uint64_t /*at_us*/)
{
    if (!on) vm.end_call();   // the modem hung up
}

void virtual_modem::link::receive_run(const uint8_t* bytes, size_t n, uint64_t at_us)
{
    if (!vm.conn || vm.conn->state() != net_state::open) return;   // the far end has gone
    if (vm.conn->write(bytes, n) < n) {
        // More than a whole queue the far end has not taken: a call that
        // cannot go on (a caller that minds CTS never gets here).
        vm.conn->close();
        vm.look(at_us);
        return;
    }
    if (vm.conn->unsent() >= push_at) vm.conn->push();
    if (vm.offer != before_logon) return;
    vm.logon_sent += n;
    if (vm.logon_sent < static_cast<size_t>(logon_text_len)) return;
    // The caller's logon text has gone: the offer follows it.
    vm.offer = offered;
    vm.conn->write(reinterpret_cast<const uint8_t*>(stream_offer), stream_offer_len);
}

line_symbol virtual_modem::link::take_output(uint64_t now_us)
{
    const uint8_t b = in.front().first;
    in.pop_front();
    if (in.size() < link_cap / 2) vm.pull(now_us);
    return {b, 0};
}

virtual_modem_port::virtual_modem_port(int port, const virtual_modem_settings& s, net_client& net,
                                       clock_source& c, bool pace, direct_serial& serial)
    : vm(s, net), clock(c)
{
    virtual_modem* v = &vm;
    direct_link link;
    link.far = &vm;
    if (pace) link.pace_bps = [v] { return v->line_bps(); };
    link.dropped = [v] { return v->line_down; };
    link.streams = [v] { return v->streaming; };
    serial.attach(port, link);
}

void virtual_modem_port::shutdown()
{
    vm.dtr(false, clock.now_us());
}

void virtual_modem_port::add_fds(std::vector<pollfd>& fds)
{
    if (net_conn* c = vm.connection()) {
        // What the caller wrote goes as the program sleeps, not a byte at a time.
        c->push();
        c->add_fds(fds);
    }
}

void virtual_modem_port::on_fds(const std::vector<pollfd>& fds)
{
    const uint64_t now = clock.now_us();
    if (net_conn* c = vm.connection()) {
        c->on_fds(fds);
        c->advance(now);
        vm.look(now);
    }
    if (net_conn* c = vm.connection()) c->push();
    vm.far_hung_up = false;
}
