/*
 * Puts the web inbox on the host's spool folder, either next to a line or as the whole program.
 * Run alone, it checks the folder, starts the inbox through the same start code, waits until a
 * signal other than SIGHUP comes back, then stops it. Failures are said on standard error and
 * returned as false or status 1.
 */
#include "app/host_web.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/host_line/host_port.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/host_line/service_notify.h"

bool start_inbox(const host_app_settings& s, clock_source& clock, inbox_server& inbox)
{
    inbox_settings w;
    w.addr = s.web_addr;
    w.port = s.web_port;
    w.spool = s.host.spool;
    if (!s.web_token.empty()) {
        std::string text;
        if (!spool_is_file(s.web_token) || !spool_read_file(s.web_token, [&](const uint8_t* p, size_t n) {
                // The size is tested before the append, so the last chunk taken may carry the text
                // past 4096 bytes.
                if (text.size() < 4096) text.append(reinterpret_cast<const char*>(p), n);
            })) {
            std::fprintf(stderr, "slidecast-host: --web-token %s: cannot be read\n", s.web_token.c_str());
            return false;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        // Trailing breaks are already gone: "abc\n" passes as "abc", while "abc\ndef" or a blank
        // file is refused.
        if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "slidecast-host: --web-token %s: give the secret on one line\n", s.web_token.c_str());
            return false;
        }
        w.secret = text;
    }
    std::string error;
    if (!inbox.start(w, clock, error)) {
        std::fprintf(stderr, "slidecast-host: %s\n", error.c_str());
        return false;
    }
    if (!s.quiet) {
        // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" prints as
        // "[::1]".
        const bool v6 = w.addr.find(':') != std::string::npos;
        std::fprintf(stderr, "slidecast-host: inbox at http://%s%s%s:%u/\n", v6 ? "[" : "", w.addr.c_str(),
                     v6 ? "]" : "", inbox.port());
        std::fflush(stderr);
    }
    return true;
}

int run_inbox_alone(const host_app_settings& s)
{
    if (!spool_is_dir(s.host.spool)) {
        std::fprintf(stderr, "slidecast-host: --spool %s: no such folder\n", s.host.spool.c_str());
        return 1;
    }
    // Declared before the inbox, which gets a reference to it, and so destroyed after it.
    real_clock clock;
    inbox_server inbox;
    if (!start_inbox(s, clock, inbox)) return 1;
    service_ready();
    // SIGHUP has nothing to read again here (the token is read at start).
    while (host_wait_signal() == SIGHUP) {
        service_reloading();
        service_ready();
    }
    service_stopping();
    inbox.stop();
    return 0;
}
