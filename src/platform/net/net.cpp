#include "platform/net/net.h"

std::string net_target_text(const net_target& t)
{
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
