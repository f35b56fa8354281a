// slidecast-host: flags -> the lines it serves (a pty pair or a tty that
// it is the modem on, ttys with a modem of the bureau's, a network
// listener) -> a bureau host on each, call after call until a signal ends
// it. They all keep their orders in one spool.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/flags.h"
#include "app/host_web.h"
#include "host/answering_host.h"
#include "host/bureau_host.h"
#include "host/listening_host.h"
#include "records/stream_link.h"
#include "host/order_report.h"
#include "platform/clock/clock.h"
#include "platform/host_line/command_runner.h"
#include "platform/host_line/host_port.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/host_line/modem_lines.h"
#include "platform/host_line/pty_pair.h"
#include "platform/host_line/service_notify.h"
#include "platform/net/net_socket.h"
#include "records/logon.h"
#include "slidecast_version.h"

namespace {

void say(const std::string& m) { std::fprintf(stderr, "slidecast-host: %s\n", m.c_str()); }

// The pty or the tty that the host is the modem on.
struct line_party {
    pty_pair pair;
    int fd = -1;
    bool pty = false;
    std::unique_ptr<bureau_host> host;
    std::unique_ptr<host_port> port;

    ~line_party()
    {
        port.reset();
        if (pty) pty_close(pair);
        else if (fd >= 0) host_tty_close(fd);
    }
};

// A tty with a modem of the bureau's on it, answering calls.
struct modem_party {
    std::string device;
    int fd = -1;
    std::unique_ptr<tty_modem_lines> lines;
    std::unique_ptr<answering_host> host;
    std::unique_ptr<host_port> port;
    bool gone = false;

    ~modem_party()
    {
        port.reset();
        if (fd >= 0) host_tty_close(fd);
    }
};

int list_or_show(const host_app_settings& s)
{
    std::string text, error;
    if (!s.show.empty()) {
        if (!order_show_text(s.host.spool, s.show, text, error)) {
            std::fprintf(stderr, "slidecast-host: --show %s\n", error.c_str());
            return 1;
        }
    } else if (!spool_is_dir(s.host.spool)) {
        std::fprintf(stderr, "slidecast-host: --spool %s: no such folder\n", s.host.spool.c_str());
        return 1;
    } else {
        text = s.list_json ? spool_list_json(s.host.spool, s.list_filter)
                           : spool_list_text(s.host.spool, s.list_filter);
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}

// Everything the host serves, as main() sets it up.
struct host_parts {
    const host_app_settings& s;
    real_clock clock;
    inbox_server inbox;   // --web: the inbox beside the lines
    std::shared_ptr<tls_context> tls;
    socket_listener listener;
    std::unique_ptr<listening_host> net_host;
    std::string listen_text;
    std::unique_ptr<line_party> line;
    bool line_gone = false;
    std::vector<std::unique_ptr<modem_party>> modems;
    waitable_group parties;
    std::function<void(const std::string&)> note;
    std::unique_ptr<command_runner> on_order;   // --on-order

    explicit host_parts(const host_app_settings& settings) : s(settings)
    {
        note = [this](const std::string& m) {
            if (!s.quiet) say(m);
        };
    }
};

// The network: a listener, with TLS when given a certificate.
bool open_listener(host_parts& p, std::string& error)
{
    const host_app_settings& s = p.s;
    if (!s.tls_cert.empty()) {
        p.tls = tls_server_context(s.tls_cert, s.tls_key, error, stream_alpn);
        if (!p.tls) return false;
    }
    if (!s.listen) return true;
    listen_settings ls;
    ls.tls = p.tls != nullptr;
    ls.max_calls = s.max_calls;
    ls.max_per_address = s.max_per_address;
    ls.proxy = s.proxy_protocol;
    ls.sync_threads = 8;   // the syncs of orders ending, off the calls' way
    const bool v6 = s.listen_addr.find(':') != std::string::npos;
    const std::string addr = v6 ? "[" + s.listen_addr + "]" : s.listen_addr;
    p.listener.proxy = s.proxy_protocol;
    if (!p.listener.open(s.listen_addr, s.listen_port, p.tls, ls.logon_timeout_us, error)) {
        error = "--listen " + error;
        return false;
    }
    p.listen_text = addr + ":" + std::to_string(p.listener.port());
    p.net_host = std::make_unique<listening_host>(s.host, ls, p.listener, &p.clock);
    p.net_host->note = p.note;
    p.net_host->alarm = say;
    return true;
}

// The pty or the tty the host is the modem on.
bool open_line(host_parts& p, std::string& error)
{
    const host_app_settings& s = p.s;
    if (!s.pty && s.device.empty()) return true;
    p.line = std::make_unique<line_party>();
    line_party& line = *p.line;
    line.pty = s.pty;
    host_settings hs = s.host;
    if (s.pty) {
        if (!pty_open(line.pair, error)) return false;
        line.fd = line.pair.master;
        hs.caller = "pseudo-terminal " + line.pair.slave;
    } else {
        line.fd = host_tty_open(s.device, s.host.speed, error);
        if (line.fd < 0) return false;
        hs.caller = s.device;
    }
    line.host = std::make_unique<bureau_host>(hs, &p.clock);
    line.host->on_note(p.note);
    // Failures of the spool are said even with --quiet.
    line.host->dialogue.alarm = say;
    bureau_host* h = line.host.get();
    line.port = std::make_unique<host_port>(line.fd, s.pty ? host_port::pty_master : host_port::tty, *h,
                                            p.clock, [h] { return h->line_bps(); }, s.watch_dsr);
    return true;
}

// The bureau's own modems.
bool open_modems(host_parts& p, std::string& error)
{
    const host_app_settings& s = p.s;
    answer_settings as;
    as.init = s.init;
    for (const std::string& dev : s.answer) {
        auto m = std::make_unique<modem_party>();
        m->device = dev;
        m->fd = host_tty_open(dev, s.host.speed, error);
        if (m->fd < 0) return false;
        host_settings hs = s.host;
        hs.caller = dev;
        m->lines = std::make_unique<tty_modem_lines>(m->fd);
        m->host = std::make_unique<answering_host>(hs, as, *m->lines, &p.clock);
        auto prefixed = [note = p.note, dev](const std::string& text) { note(dev + ": " + text); };
        m->host->note = prefixed;
        m->host->dialogue.note = prefixed;
        m->host->dialogue.alarm = [dev](const std::string& text) { say(dev + ": " + text); };
        answering_host* h = m->host.get();
        m->port = std::make_unique<host_port>(m->fd, host_port::tty, *h, p.clock, [h] { return h->line_bps(); });
        p.modems.push_back(std::move(m));
    }
    return true;
}

void drop_party(host_parts& p, waitable* w)
{
    auto& parts = p.parties.parts;
    parts.erase(std::remove(parts.begin(), parts.end(), w), parts.end());
}

// After every wake-up: a tty that went away is dropped (the other lines go
// on; with none, the host ends); the fault switch may close the line.
bool lines_end(host_parts& p, bool& closed_by_fault)
{
    for (const auto& m : p.modems)
        if (!m->gone && m->port->gone()) {
            m->gone = true;
            m->host->shutdown(p.clock.now_us());
            say(m->device + " went away");
            drop_party(p, m->port.get());
        }
    if (p.line && !p.line_gone && p.line->port->gone()) {
        p.line_gone = true;
        p.line->host->shutdown(p.clock.now_us());
        say(p.s.device + " went away");
        drop_party(p, p.line->port.get());
    }
    if (p.parties.parts.empty()) return true;
    if (!p.line || p.line_gone) return false;
    const int64_t close_after = p.s.close_after_bytes;
    closed_by_fault = close_after >= 0 && p.line->host->dialogue.bytes_heard >= static_cast<uint64_t>(close_after);
    return closed_by_fault;
}

// SIGHUP: the certificate and its key read again for the calls to come;
// a pair that does not work leaves the one in use, and says why.
void reload(host_parts& p)
{
    service_reloading();
    if (p.tls) {
        std::string error;
        auto fresh = tls_server_context(p.s.tls_cert, p.s.tls_key, error, stream_alpn);
        if (fresh) {
            p.tls = fresh;
            p.listener.set_tls(fresh);
            p.note("certificate read again from " + p.s.tls_cert + "; calls in progress go on");
        } else {
            say("the certificate was not read again (" + error + "): the one in use stays");
        }
    } else {
        p.note("nothing to read again (no TLS)");
    }
    service_ready();
}

// An order under way on a line: a call past its logon whose order has not
// ended yet (one that only waits for its caller to hang up is done with).
bool order_under_way(const host_dialogue& d)
{
    return d.state != host_dialogue::idle && d.state != host_dialogue::finished && d.state != host_dialogue::refused;
}

// A call in progress on any line.
bool calls_up(const host_parts& p)
{
    if (p.net_host && p.net_host->calls_up() > 0) return true;
    if (p.line && !p.line_gone && order_under_way(p.line->host->dialogue)) return true;
    for (const auto& m : p.modems)
        if (!m->gone && m->host->phase == answering_host::online && order_under_way(m->host->dialogue)) return true;
    return false;
}

// A moment the serving wakes up at.
struct deadline : waitable {
    uint64_t at = never_us;
    uint64_t next_event_us() override { return at; }
};

// SIGTERM: no new call is taken; the calls in progress go on to their ends,
// for up to the stop time (a second signal: at once). SIGINT, an operator's
// Ctrl+C, ends them at once.
void drain(host_parts& p)
{
    service_stopping();
    p.listener.close();
    if (!calls_up(p) || p.s.stop_timeout_us == 0) return;
    p.note("stopping: no new call; the calls in progress go on for up to " +
           std::to_string(p.s.stop_timeout_us / 1000000) + " s");
    deadline d;
    d.at = p.clock.now_us() + p.s.stop_timeout_us;
    p.parties.parts.push_back(&d);
    bool fault = false;
    host_serve(p.parties, p.clock, [&] { return !calls_up(p) || p.clock.now_us() >= d.at || lines_end(p, fault); });
    drop_party(p, &d);
}

// --on-order: the bureau's command for every order that ends, on every line.
void watch_orders(host_parts& p)
{
    const host_app_settings& s = p.s;
    if (s.on_order.empty()) return;
    p.on_order = std::make_unique<command_runner>(p.clock);
    p.on_order->limit_us = s.on_order_timeout_us;
    p.on_order->output = [&p](const std::string& folder, const std::string& line) {
        p.note(folder + ": --on-order: " + line);
    };
    p.on_order->ended = [&p](const std::string& folder, const std::string& how) {
        // A command that failed is the bureau's to hear of, also when quiet.
        if (how == "exited 0") p.note(folder + ": --on-order command exited 0");
        else say(folder + ": --on-order command " + how);
    };
    auto ended = [&p](const std::string& folder, bool confirmed, unsigned number) {
        p.on_order->run(p.s.on_order,
                        {{"SLIDECAST_ORDER", folder},
                         {"SLIDECAST_ORDER_FOLDER", p.s.host.spool + "/" + folder},
                         {"SLIDECAST_ORDER_STATUS", confirmed ? "complete" : "incomplete"},
                         {"SLIDECAST_ORDER_NUMBER", number ? std::to_string(number) : ""}},
                        folder);
    };
    if (p.net_host) p.net_host->order_ended = ended;
    if (p.line) p.line->host->dialogue.order_ended = ended;
    for (const auto& m : p.modems) m->host->dialogue.order_ended = ended;
    p.parties.parts.push_back(p.on_order.get());
}

// Serves until a signal or the lines end it; 1 when no line was left.
int serve(host_parts& p)
{
    if (p.line) p.parties.parts.push_back(p.line->port.get());
    for (const auto& m : p.modems) p.parties.parts.push_back(m->port.get());
    if (p.net_host) p.parties.parts.push_back(p.net_host.get());
    watch_orders(p);
    bool closed_by_fault = false;
    int sig;
    while ((sig = host_serve(p.parties, p.clock, [&] { return lines_end(p, closed_by_fault); })) == SIGHUP)
        reload(p);
    if (sig == SIGTERM) drain(p);
    else service_stopping();
    const int status = p.parties.parts.empty() ? 1 : 0;
    const uint64_t now = p.clock.now_us();
    if (p.net_host) p.net_host->shutdown(now);
    for (const auto& m : p.modems)
        if (!m->gone) m->host->shutdown(now);
    if (p.line && !p.line_gone) {
        p.line->host->shutdown(now);
        if (sig == 0 && closed_by_fault && !p.s.quiet)
            say("closing the line after " + std::to_string(p.line->host->dialogue.bytes_heard) +
                " bytes of the call (fault switch)");
    }
    // The commands of the orders that ended, within their own bound.
    if (p.on_order) p.on_order->finish(p.s.on_order_timeout_us);
    return status;
}

// Before any call: a spool that cannot take an order is said at once, and
// the orders of calls that a host killed outright never finished are kept.
bool prepare_spool(host_app_settings& s, clock_source& clock)
{
    std::string error;
    // A group the machine does not have is one like a missing device (1).
    if (!s.group.empty() && !spool_group_id(s.group, s.host.spool_group)) {
        std::fprintf(stderr, "slidecast-host: --group %s: no such group\n", s.group.c_str());
        return false;
    }
    if (!order_spool_check(s.host.spool, error, s.host.spool_group)) {
        std::fprintf(stderr, "slidecast-host: --spool %s: %s\n", s.host.spool.c_str(), error.c_str());
        return false;
    }
    host_dialogue recovery(s.host);
    recovery.wall = &clock;
    for (const std::string& m : recovery.recover_spool()) say(s.host.spool + "/" + m);
    return true;
}

int run_host(host_app_settings& s)
{
    if (!s.logon.empty()) set_logon_text(s.logon.c_str());
    if (!s.logon_answer.empty()) set_logon_answer(s.logon_answer.c_str());
    host_parts p(s);
    if (!prepare_spool(s, p.clock)) return 1;
    if (!s.web.empty() && !start_inbox(s, p.clock, p.inbox)) return 1;
    std::string error;
    if (!open_listener(p, error) || !open_line(p, error) || !open_modems(p, error)) {
        say(error);
        return 1;
    }
    // Where to call, as soon as each can be called: the pty's path, the
    // listener's address.
    if (p.line && s.pty) std::printf("%s\n", p.line->pair.slave.c_str());
    if (p.net_host) {
        std::printf("%s\n", p.listen_text.c_str());
        p.note("taking calls on " + p.listen_text + (p.tls ? " (TLS)" : ""));
    }
    std::fflush(stdout);
    service_ready();
    return serve(p);
}

}  // namespace

int main(int argc, char** argv)
{
    host_app_settings s;
    std::string error;
    if (!parse_host_flags(argc, argv, s, error)) {
        std::fprintf(stderr, "slidecast-host: %s\nTry 'slidecast-host --help'.\n", error.c_str());
        return 2;
    }
    if (s.help) {
        std::fputs(host_usage_text(), stdout);
        return 0;
    }
    if (s.version) {
        std::printf("slidecast-host %s\n", SLIDECAST_VERSION);
        return 0;
    }
    if (s.list || !s.show.empty()) return list_or_show(s);
    // A stop signal from now on waits for the serving to take it.
    host_hold_signals();
    // The inbox alone, with no line to serve.
    if (!s.web.empty() && !s.pty && s.device.empty() && s.answer.empty() && !s.listen)
        return run_inbox_alone(s);
    return run_host(s);
}
