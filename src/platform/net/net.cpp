/*
 * Turns a target into text, a failure into words, and typed text back into a host and port,
 * without touching the network.
 */
#include "platform/net/net.h"

#include <cstdlib>

std::string net_target_text(const net_target& t)
{
    // A colon in the host is taken as the mark of an IPv6 address; the brackets keep its colons
    // apart from the port's, so ::1 and 443 give [::1]:443.
    const bool v6 = t.host.find(':') != std::string::npos;
    return (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
}

const char* net_failure_text(net_failure f)
{
    switch (f) {
    case net_failure::none: return "";
    case net_failure::no_such_host: return " Bureau address not found";
    case net_failure::refused: return " Bureau refused the call";
    case net_failure::unreachable: return " Bureau cannot be reached";
    case net_failure::timed_out: return " No answer from the bureau";
    case net_failure::tls_untrusted: return " Bureau certificate not trusted";
    case net_failure::tls_wrong_name: return " Bureau certificate is for another name";
    case net_failure::tls_failed: return " Secure connection failed";
    default: return " Network error";
    }
}

bool net_split_host_port(const std::string& text, bool port_only, std::string& host,
                         uint16_t& port, bool& bracketed)
{
    bracketed = false;
    std::string p = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        p = text.substr(close + 2);
        bracketed = true;
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        // The last colon splits the text, so ::1:80 without brackets gives the host ::1 and port
        // 80.
        host = text.substr(0, colon);
        p = text.substr(colon + 1);
    } else if (!port_only) {
        return false;
    }
    // Five digits at most cannot overflow strtoul: 99999 gets through here and is refused by the
    // limit below. By now host may have been written, even when the result is false.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long n = std::strtoul(p.c_str(), nullptr, 10);
    if (n > 65535) return false;
    port = static_cast<uint16_t>(n);
    return true;
}

const std::string& protocol_none()
{
    static const std::string none;
    return none;
}

const std::string& net_conn::protocol() const { return protocol_none(); }
