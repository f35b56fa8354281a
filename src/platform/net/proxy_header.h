// The PROXY protocol header (versions 1 and 2) that a TCP load balancer
// puts ahead of a connection's own bytes, telling the address of the
// caller it came from. Read from the first bytes of an accepted connection;
// nothing of what follows the header is taken.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class proxy_result {
    need_more,   // not whole yet
    done,        // `used` bytes make the header
    bad,         // not a header (why says how)
};

// The longest header taken (a version 1 line is at most 107 bytes; a version 2
// header with room for the usual extensions).
constexpr size_t proxy_header_max = 536;

// From the first n bytes of the connection: the caller's address as
// "addr:port" ("[addr]:port" for IPv6), empty when the header names none
// (a load balancer's own check: LOCAL, UNKNOWN, or a family other than TCP).
proxy_result parse_proxy_header(const uint8_t* p, size_t n, size_t& used, std::string& peer, std::string& why);
