#include "app/virtual_modem.h"

#include <algorithm>

#include "platform/serial/serial_termios.h"

namespace {

// Arrived bytes held for the caller; the rest waits in the network.
constexpr size_t link_cap = 4096;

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

uint64_t virtual_modem::next_event_us()
{
    uint64_t t = modem.next_event_us();
    if (conn) t = std::min(t, conn->next_event_us());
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
}

void virtual_modem::fail_dial(uint64_t now_us)
{
    // A connection closed before it opened counts as an error of its own.
    const net_failure f = conn->state() == net_state::failed ? conn->failure() : net_failure::io;
    const std::string detail = conn->detail();
    end_call();
    if (on_failure) on_failure(f, detail);
    modem.dial_done(3, now_us);
}

void virtual_modem::pull(uint64_t now_us)
{
    uint8_t buf[512];
    while (conn && data.in.size() < link_cap) {
        const size_t room = link_cap - data.in.size();
        const size_t n = conn->read(buf, room < sizeof buf ? room : sizeof buf);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) data.in.push_back({buf[i], now_us});
    }
}

void virtual_modem::look(uint64_t now_us)
{
    if (!conn) return;
    if (modem.mode == hayes_modem::dialing) {
        const net_state st = conn->state();
        if (st == net_state::open) {
            modem.dial_done(0, now_us);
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
        modem.lose_carrier(now_us);   // hangs up: the link's dtr(false) ends the call
    }
}

void virtual_modem::link::dtr(bool on, uint64_t /*at_us*/)
{
    if (!on) vm.end_call();   // the modem hung up
}

void virtual_modem::link::receive(uint8_t byte, uint64_t at_us)
{
    if (!vm.conn || vm.conn->state() != net_state::open) return;   // the far end has gone
    if (vm.conn->write(&byte, 1) == 1) return;
    // The far end has taken nothing for a whole queue: a call that cannot go on.
    vm.conn->close();
    vm.look(at_us);
}

line_symbol virtual_modem::link::take_output(uint64_t now_us)
{
    const uint8_t b = in.front().first;
    in.pop_front();
    if (in.size() < link_cap / 2) vm.pull(now_us);
    return {b, 0};
}

virtual_modem_port::virtual_modem_port(int p, const virtual_modem_settings& s, net_client& net,
                                       clock_source& c, bool pa)
    : vm(s, net), port(p), clock(c), pace(pa)
{
}

virtual_modem_port::~virtual_modem_port()
{
    driver.reset();
    pty_close(pty);
}

bool virtual_modem_port::start_line(std::string& error)
{
    if (!pty_open(pty, error)) return false;
    virtual_modem* v = &vm;
    const bool paced = pace;
    driver = std::make_unique<host_port>(pty.master, host_port::pty_master, vm, clock,
                                         [v, paced] { return paced ? v->line_bps() : 0u; });
    serial_set_device(port, pty.slave);
    return true;
}

bool virtual_modem_port::open(std::string& error) { return start_line(error); }

void virtual_modem_port::drop_line()
{
    // Closing the master hangs up the slave: the driver sees the line drop.
    driver.reset();
    pty_close(pty);
    vm.dtr(false, clock.now_us());
    std::string error;
    if (!start_line(error)) serial_set_device(port, "");   // no line: the port has no device
}

void virtual_modem_port::shutdown()
{
    vm.dtr(false, clock.now_us());
}

void virtual_modem_port::add_fds(std::vector<pollfd>& fds)
{
    if (driver) driver->add_fds(fds);
    if (net_conn* c = vm.connection()) c->add_fds(fds);
}

void virtual_modem_port::on_fds(const std::vector<pollfd>& fds)
{
    const uint64_t now = clock.now_us();
    if (net_conn* c = vm.connection()) {
        c->on_fds(fds);
        c->advance(now);
        vm.look(now);
    }
    if (driver) driver->on_fds(fds);
    // What the caller wrote goes now, not at the next wake-up.
    if (net_conn* c = vm.connection()) c->push();
    if (vm.far_hung_up) {
        vm.far_hung_up = false;
        drop_line();
    }
}
