// slidecast-host: flags -> the lines it serves (a pty pair or a tty that
// it is the modem on, ttys with a modem of the bureau's, a network
// listener) -> a bureau host on each, call after call until a signal ends
// it. They all keep their orders in one spool.
#include <cstdio>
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
    // The inbox alone, with no line to serve.
    if (!s.web.empty() && !s.pty && s.device.empty() && s.answer.empty() && !s.listen)
        return run_inbox_alone(s);
    if (!s.logon.empty()) set_logon_text(s.logon.c_str());
    if (!s.logon_answer.empty()) set_logon_answer(s.logon_answer.c_str());
    // Before any call: a spool that cannot take an order is said at once.
    // A group the machine does not have is one like a missing device (1).
    if (!s.group.empty() && !spool_group_id(s.group, s.host.spool_group)) {
        std::fprintf(stderr, "slidecast-host: --group %s: no such group\n", s.group.c_str());
        return 1;
    }
    if (!order_spool_check(s.host.spool, error, s.host.spool_group)) {
        std::fprintf(stderr, "slidecast-host: --spool %s: %s\n", s.host.spool.c_str(), error.c_str());
        return 1;
    }

    real_clock clock;
    {
        // The orders of calls that a host killed outright never finished.
        host_dialogue recovery(s.host);
        recovery.wall = &clock;
        for (const std::string& m : recovery.recover_spool()) say(s.host.spool + "/" + m);
    }
    auto note = [&s](const std::string& m) {
        if (!s.quiet) say(m);
    };
    inbox_server inbox;   // --web: the inbox beside the lines
    if (!s.web.empty() && !start_inbox(s, clock, inbox)) return 1;

    // The network: a listener, with TLS when given a certificate.
    std::shared_ptr<tls_context> tls;
    if (!s.tls_cert.empty()) {
        tls = tls_server_context(s.tls_cert, s.tls_key, error, stream_alpn);
        if (!tls) {
            say(error);
            return 1;
        }
    }
    listen_settings ls;
    ls.tls = tls != nullptr;
    ls.max_calls = s.max_calls;
    ls.max_per_address = s.max_per_address;
    ls.sync_threads = 8;   // the syncs of orders ending, off the calls' way
    socket_listener listener;
    std::unique_ptr<listening_host> net_host;
    std::string listen_text;
    if (s.listen) {
        const bool v6 = s.listen_addr.find(':') != std::string::npos;
        const std::string addr = v6 ? "[" + s.listen_addr + "]" : s.listen_addr;
        if (!listener.open(s.listen_addr, s.listen_port, tls, ls.logon_timeout_us, error)) {
            say("--listen " + error);
            return 1;
        }
        listen_text = addr + ":" + std::to_string(listener.port());
        net_host = std::make_unique<listening_host>(s.host, ls, listener, &clock);
        net_host->note = note;
        net_host->alarm = say;
    }

    // The line the host is a modem on.
    std::unique_ptr<line_party> line;
    if (s.pty || !s.device.empty()) {
        line = std::make_unique<line_party>();
        line->pty = s.pty;
        host_settings hs = s.host;
        if (s.pty) {
            if (!pty_open(line->pair, error)) {
                say(error);
                return 1;
            }
            line->fd = line->pair.master;
            hs.caller = "pseudo-terminal " + line->pair.slave;
        } else {
            line->fd = host_tty_open(s.device, s.host.speed, error);
            if (line->fd < 0) {
                say(error);
                return 1;
            }
            hs.caller = s.device;
        }
        line->host = std::make_unique<bureau_host>(hs, &clock);
        line->host->on_note(note);
        // Failures of the spool are said even with --quiet.
        line->host->dialogue.alarm = say;
        bureau_host* h = line->host.get();
        line->port = std::make_unique<host_port>(line->fd, s.pty ? host_port::pty_master : host_port::tty,
                                                 *h, clock, [h] { return h->line_bps(); }, s.watch_dsr);
    }

    // The bureau's own modems.
    std::vector<std::unique_ptr<modem_party>> modems;
    answer_settings as;
    as.init = s.init;
    for (const std::string& dev : s.answer) {
        auto m = std::make_unique<modem_party>();
        m->device = dev;
        m->fd = host_tty_open(dev, s.host.speed, error);
        if (m->fd < 0) {
            say(error);
            return 1;
        }
        host_settings hs = s.host;
        hs.caller = dev;
        m->lines = std::make_unique<tty_modem_lines>(m->fd);
        m->host = std::make_unique<answering_host>(hs, as, *m->lines, &clock);
        auto prefixed = [note, dev](const std::string& text) { note(dev + ": " + text); };
        m->host->note = prefixed;
        m->host->dialogue.note = prefixed;
        m->host->dialogue.alarm = [dev](const std::string& text) { say(dev + ": " + text); };
        answering_host* h = m->host.get();
        m->port = std::make_unique<host_port>(m->fd, host_port::tty, *h, clock, [h] { return h->line_bps(); });
        modems.push_back(std::move(m));
    }

    // Where to call, as soon as each can be called: the pty's path, the
    // listener's address.
    if (line && s.pty) std::printf("%s\n", line->pair.slave.c_str());
    if (net_host) {
        std::printf("%s\n", listen_text.c_str());
        note("taking calls on " + listen_text + (tls ? " (TLS)" : ""));
    }
    std::fflush(stdout);
    service_ready();

    waitable_group parties;
    if (line) parties.parts.push_back(line->port.get());
    for (const auto& m : modems) parties.parts.push_back(m->port.get());
    if (net_host) parties.parts.push_back(net_host.get());
    auto drop_party = [&parties](waitable* w) {
        for (auto it = parties.parts.begin(); it != parties.parts.end(); ++it)
            if (*it == w) {
                parties.parts.erase(it);
                return;
            }
    };
    const int64_t close_after = s.close_after_bytes;
    bool closed_by_fault = false;
    bool line_gone = false;
    const int sig = host_serve(parties, clock, [&] {
        // A tty that went away: the other lines go on; with none, the host ends.
        for (const auto& m : modems)
            if (!m->gone && m->port->gone()) {
                m->gone = true;
                m->host->shutdown(clock.now_us());
                say(m->device + " went away");
                drop_party(m->port.get());
            }
        if (line && !line_gone && line->port->gone()) {
            line_gone = true;
            line->host->shutdown(clock.now_us());
            say(s.device + " went away");
            drop_party(line->port.get());
        }
        if (parties.parts.empty()) return true;
        if (!line || line_gone) return false;
        closed_by_fault =
            close_after >= 0 && line->host->dialogue.bytes_heard >= static_cast<uint64_t>(close_after);
        return closed_by_fault;
    });
    service_stopping();

    int status = parties.parts.empty() ? 1 : 0;
    const uint64_t now = clock.now_us();
    if (net_host) net_host->shutdown(now);
    for (const auto& m : modems)
        if (!m->gone) m->host->shutdown(now);
    if (line && !line_gone) {
        line->host->shutdown(now);
        if (sig == 0 && closed_by_fault && !s.quiet) {
            say("closing the line after " + std::to_string(line->host->dialogue.bytes_heard) +
                " bytes of the call (fault switch)");
        }
    }
    return status;
}
