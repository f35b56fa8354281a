/*
 * Tells from the first bytes of a connection which header version is coming, then hands the same
 * buffer to that version's parser. Nothing is remembered between calls, so after need_more the
 * caller must pass the bytes again from the very first one, with more added. `used` stays 0 unless
 * the result is done, when it tells where the connection's own bytes begin.
 */
#include "platform/net/proxy_header.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t v2_signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char v1_start[] = "PROXY ";

// The brackets keep the port's colon apart from those of an IPv6 address: "[::1]:443".
std::string with_port(const std::string& addr, unsigned port, bool v6)
{
    return (v6 ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
}

// A version 1 line: "PROXY TCP4|TCP6 src dst sport dport\r\n" or "PROXY UNKNOWN ...\r\n".
proxy_result parse_v1(const uint8_t* p, size_t n, size_t& used, std::string& peer, std::string& why)
{
    // The 107 bytes include the closing "\r\n", so the "\r" can stand at index 105 at the latest.
    const size_t limit = n < 107 ? n : 107;
    size_t end = 0;
    while (end + 1 < limit && !(p[end] == '\r' && p[end + 1] == '\n')) ++end;
    if (end + 1 >= limit) {
        // With 107 bytes and no line end, more input cannot help; a shorter buffer may still be
        // completed.
        if (n >= 107) {
            why = "a PROXY line longer than 107 bytes";
            return proxy_result::bad;
        }
        return proxy_result::need_more;
    }
    const std::string line(reinterpret_cast<const char*>(p), end);
    char proto[8] = "", src[64] = "", dst[64] = "";
    unsigned sport = 0, dport = 0;
    char extra = 0;
    // Tested before the scan, which would fail on a line that carries no addresses.
    if (line.compare(0, 13, "PROXY UNKNOWN") == 0) {
        peer.clear();
        used = end + 2;
        return proxy_result::done;
    }
    // The widths leave room for each terminating zero. Anything after the second port fills
    // `extra`, making the count 6, and the line is refused.
    if (std::sscanf(line.c_str(), "PROXY %7s %63s %63s %u %u%c", proto, src, dst, &sport, &dport, &extra) != 5 ||
        sport > 65535 || dport > 65535) {
        why = "a PROXY line not of its form";
        return proxy_result::bad;
    }
    const bool v6 = std::strcmp(proto, "TCP6") == 0;
    if (!v6 && std::strcmp(proto, "TCP4") != 0) {
        why = "a PROXY line of another protocol";
        return proxy_result::bad;
    }
    // Filled only to check the addresses; the peer keeps the text as it was sent.
    unsigned char buf[16];
    if (inet_pton(v6 ? AF_INET6 : AF_INET, src, buf) != 1 || inet_pton(v6 ? AF_INET6 : AF_INET, dst, buf) != 1) {
        why = "a PROXY line with an address that is none";
        return proxy_result::bad;
    }
    peer = with_port(src, sport, v6);
    used = end + 2;
    return proxy_result::done;
}

proxy_result parse_v2(const uint8_t* p, size_t n, size_t& used, std::string& peer, std::string& why)
{
    if (n < 16) return proxy_result::need_more;
    const unsigned version = p[12] >> 4, command = p[12] & 0x0F;
    // High byte first, counting what follows the 16 fixed bytes: 0x00 0x0C gives 12, a header of
    // 28 bytes.
    const size_t len = static_cast<size_t>(p[14]) << 8 | p[15];
    if (version != 2 || command > 1) {
        why = "a PROXY header of another version or command";
        return proxy_result::bad;
    }
    // Checked before waiting for the rest, so a large length is refused at once.
    if (16 + len > proxy_header_max) {
        why = "a PROXY header longer than " + std::to_string(proxy_header_max) + " bytes";
        return proxy_result::bad;
    }
    if (n < 16 + len) return proxy_result::need_more;
    peer.clear();
    if (command == 0) {   // LOCAL: the balancer's own
        used = 16 + len;
        return proxy_result::done;
    }
    const uint8_t family = p[13];
    const uint8_t* a = p + 16;
    char text[INET6_ADDRSTRLEN];
    if (family == 0x11) {   // TCP over IPv4
        if (len < 12) {
            why = "a PROXY header too short for its addresses";
            return proxy_result::bad;
        }
        inet_ntop(AF_INET, a, text, sizeof text);
        // The source port follows two 4-byte addresses, high byte first: 0x1F 0x90 is 8080.
        peer = with_port(text, static_cast<unsigned>(a[8]) << 8 | a[9], false);
    } else if (family == 0x21) {   // TCP over IPv6
        if (len < 36) {
            why = "a PROXY header too short for its addresses";
            return proxy_result::bad;
        }
        inet_ntop(AF_INET6, a, text, sizeof text);
        peer = with_port(text, static_cast<unsigned>(a[32]) << 8 | a[33], true);
    }
    // Counts the whole stated length, so extensions after the addresses are skipped; another
    // family ends here with an empty peer.
    used = 16 + len;
    return proxy_result::done;
}

}  // namespace

proxy_result parse_proxy_header(const uint8_t* p, size_t n, size_t& used, std::string& peer, std::string& why)
{
    used = 0;
    // Which version: as soon as the first bytes tell.
    const size_t sig = n < 12 ? n : 12;
    // Compares only what has arrived; no bytes at all match and give need_more. The two openings
    // differ in their first byte, so one byte rules out the other version.
    if (std::memcmp(p, v2_signature, sig) == 0) {
        if (n < 12) return proxy_result::need_more;
        return parse_v2(p, n, used, peer, why);
    }
    const size_t start = n < 6 ? n : 6;
    if (std::memcmp(p, v1_start, start) == 0) {
        if (n < 6) return proxy_result::need_more;
        return parse_v1(p, n, used, peer, why);
    }
    why = "no PROXY header";
    return proxy_result::bad;
}
