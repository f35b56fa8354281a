// The PROXY protocol header a load balancer puts ahead of a call: versions 1
// and 2, the caller's address out of it, exactly its bytes taken, and what
// is not a header refused.
#include "platform/net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a version 2 header: a 12-byte signature, the version and command, the family, a two-byte
// length, then the addresses. The signature has a zero byte at index 4, so its length is given
// explicitly; as a plain C string it would end there.
std::string v2(uint8_t command, uint8_t family, const std::string& addresses)
{
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of the byte is the version, 2, and the low half the command, so command 1
    // gives 0x21.
    h += static_cast<char>(0x20 | command);
    h += static_cast<char>(family);
    // The length goes high byte first: 600 becomes 0x02 0x58.
    h += static_cast<char>(addresses.size() >> 8);
    h += static_cast<char>(addresses.size() & 0xFF);
    return h + addresses;
}

struct outcome {
    proxy_result result;
    size_t used;
    std::string peer;
};

outcome parse(const std::string& bytes)
{
    outcome o{};
    std::string why;
    o.result = parse_proxy_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), o.used, o.peer, why);
    return o;
}

TEST(proxy_header, the_callers_address_and_exactly_the_headers_bytes)
{
    const std::string v4_addrs = std::string("\xC6\x33\x64\x07\x7F\x00\x00\x01", 8) + "\xC3\x50\x08\xFC";
    // Source and destination take 16 bytes each. Only the source is filled in, as 2001:db8::7, and
    // the ports follow: 0x01BB is 443.
    std::string v6_addrs(32, '\0');
    v6_addrs[0] = '\x20';
    v6_addrs[1] = '\x01';
    v6_addrs[2] = '\x0d';
    v6_addrs[3] = '\xb8';
    v6_addrs[15] = '\x07';
    v6_addrs += "\x01\xBB\x08\xFC";
    const struct {
        const char* what;
        std::string header;
        std::string peer;
    } rows[] = {
        {"v1 TCP4", "PROXY TCP4 198.51.100.7 127.0.0.1 50000 2300\r\n", "198.51.100.7:50000"},
        {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 443 2300\r\n", "[2001:db8::7]:443"},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
        {"v2 TCP4", v2(1, 0x11, v4_addrs), "198.51.100.7:50000"},
        {"v2 TCP6", v2(1, 0x21, v6_addrs), "[2001:db8::7]:443"},
        {"v2 with extensions after the addresses", v2(1, 0x11, v4_addrs + std::string("\x04\x00\x02" "ab", 5)),
         "198.51.100.7:50000"},
        {"v2 LOCAL (the balancer's own check)", v2(0, 0x00, ""), ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Followed by the caller's logon, which is not taken.
        const outcome o = parse(r.header + "SLCASTLOG");
        EXPECT_EQ(o.result, proxy_result::done);
        // In the row with extensions the length field says 12 + 5 = 17, so all 16 + 17 = 33 bytes
        // must be taken, though only the first addresses matter for the peer.
        EXPECT_EQ(o.used, r.header.size());
        EXPECT_EQ(o.peer, r.peer);
        // Any part of it alone is not yet whole.
        for (size_t n = 0; n < r.header.size(); ++n)
            ASSERT_EQ(parse(r.header.substr(0, n)).result, proxy_result::need_more) << n;
    }
}

TEST(proxy_header, what_is_not_one_is_refused)
{
    // 11 + 120 + 2 = 133 bytes, more than the 107 a version 1 line may have.
    const std::string long_line = "PROXY TCP4 " + std::string(120, '1') + "\r\n";
    // This header is complete and its length field is true, so the refusal is for its size alone.
    const std::string too_long_v2 = v2(1, 0x11, std::string(600, 'x'));
    // These must give bad and not need_more, or a caller would go on waiting. Port 70000 is above
    // 65535, and the last entry has 3 in the version half of its byte.
    for (const std::string& bad : {std::string("SLCASTLOG"), std::string("PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"),
                                   std::string("PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n"),
                                   std::string("PROXY TCP4 1.2.3.4 5.6.7.8 70000 2\r\n"), long_line,
                                   too_long_v2, std::string("\r\n\r\n\0\r\nQUIT\n\x31\x11\x00\x00", 16)}) {
        SCOPED_TRACE(bad.substr(0, 40));
        EXPECT_EQ(parse(bad).result, proxy_result::bad);
    }
}

}  // namespace
