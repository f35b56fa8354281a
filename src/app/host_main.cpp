// slidecast-host: flags -> a line (a pty pair or a tty) -> the bureau host,
// call after call until a signal ends it.
#include <cstdio>
#include <string>

#include "app/flags.h"
#include "app/host_web.h"
#include "host/bureau_host.h"
#include "host/order_report.h"
#include "platform/clock/clock.h"
#include "platform/host_line/host_port.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/host_line/pty_pair.h"
#include "records/logon.h"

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
        std::printf("slidecast-host 1.0\n");
        return 0;
    }
    if (s.list || !s.show.empty()) {
        std::string text;
        if (!s.show.empty()) {
            if (!order_show_text(s.host.spool, s.show, text, error)) {
                std::fprintf(stderr, "slidecast-host: --show %s\n", error.c_str());
                return 1;
            }
        } else if (!spool_is_dir(s.host.spool)) {
            std::fprintf(stderr, "slidecast-host: --spool %s: no such folder\n", s.host.spool.c_str());
            return 1;
        } else {
            text = spool_list_text(s.host.spool);
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (!s.web.empty() && !s.pty && s.device.empty()) return run_inbox_alone(s);   // the inbox alone
    if (!s.logon.empty()) set_logon_text(s.logon.c_str());
    if (!s.logon_answer.empty()) set_logon_answer(s.logon_answer.c_str());
    // Before any call: a spool that cannot take an order is said at once.
    if (!order_spool_check(s.host.spool, error)) {
        std::fprintf(stderr, "slidecast-host: --spool %s: %s\n", s.host.spool.c_str(), error.c_str());
        return 1;
    }

    s.host.caller = s.pty ? "pseudo-terminal" : s.device;
    real_clock clock;
    bureau_host host(s.host, &clock);
    // The orders of calls that a host killed outright never finished.
    for (const std::string& m : host.dialogue.recover_spool())
        std::fprintf(stderr, "slidecast-host: %s/%s\n", s.host.spool.c_str(), m.c_str());
    if (!s.quiet)
        host.on_note([](const std::string& m) { std::fprintf(stderr, "slidecast-host: %s\n", m.c_str()); });
    // Failures of the spool are said even with --quiet.
    host.dialogue.alarm = [](const std::string& m) { std::fprintf(stderr, "slidecast-host: %s\n", m.c_str()); };
    inbox_server inbox;   // --web: the inbox beside the line
    if (!s.web.empty() && !start_inbox(s, clock, inbox)) return 1;

    pty_pair pair;
    int fd = -1;
    if (s.pty) {
        if (!pty_open(pair, error)) {
            std::fprintf(stderr, "slidecast-host: %s\n", error.c_str());
            return 1;
        }
        fd = pair.master;
        host.dialogue.set.caller = "pseudo-terminal " + pair.slave;
        // The path for the caller, as soon as it can be opened.
        std::printf("%s\n", pair.slave.c_str());
        std::fflush(stdout);
    } else {
        fd = host_tty_open(s.device, s.host.speed, error);
        if (fd < 0) {
            std::fprintf(stderr, "slidecast-host: %s\n", error.c_str());
            return 1;
        }
    }

    int status = 0;
    {
        host_port port(fd, s.pty ? host_port::pty_master : host_port::tty, host, clock,
                       [&host] { return host.line_bps(); }, s.watch_dsr);
        const int64_t close_after = s.close_after_bytes;
        const int sig = host_port_run(port, [&] {
            return close_after >= 0 && host.dialogue.bytes_heard >= static_cast<uint64_t>(close_after);
        });
        host.shutdown(clock.now_us());
        if (port.gone()) {
            std::fprintf(stderr, "slidecast-host: %s went away\n", s.device.c_str());
            status = 1;
        } else if (sig == 0 && close_after >= 0 && !s.quiet) {
            std::fprintf(stderr, "slidecast-host: closing the line after %llu bytes of the call (fault switch)\n",
                         static_cast<unsigned long long>(host.dialogue.bytes_heard));
        }
    }
    if (s.pty) pty_close(pair);
    else host_tty_close(fd);
    return status;
}
