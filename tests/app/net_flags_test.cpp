// The device of a port that is a virtual modem: tcp:HOST:PORT and
// tls:HOST:PORT, an IPv6 address in brackets.
#include <gtest/gtest.h>

#include <string>

#include "app/flags.h"

namespace {

// Reads each device text, compares the parts, then writes the target back as text to show that
// nothing was lost.
TEST(net_flags, targets_read_from_a_ports_device)
{
    const struct {
        const char* dev;
        bool ok;
        const char* host;
        unsigned port;
        bool tls;
    } rows[] = {
        {"tcp:127.0.0.1:2300", true, "127.0.0.1", 2300, false},
        {"tls:orders.bureau.example:443", true, "orders.bureau.example", 443, true},
        {"tls:[2001:db8::10]:2300", true, "2001:db8::10", 2300, true},
        {"tcp:h:1", true, "h", 1, false},
        {"tcp:h:65535", true, "h", 65535, false},
        {"tcp:h:0", false},
        {"tcp:h:65536", false},
        {"tcp:h:", false},
        {"tcp::2300", false},
        {"tcp:h:23x", false},
        {"tcp:2001:db8::10:2300", false},
        {"tcp:[::1]2300", false},
        {"tcp:a b:2300", false},
        {"udp:h:2300", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dev);
        net_target t;
        std::string error;
        // ASSERT ends the whole test at the first wrong verdict, since the target's fields would
        // mean nothing after it.
        ASSERT_EQ(parse_net_target(r.dev, t, error), r.ok) << error;
        if (!r.ok) {
            EXPECT_NE(error.find("give tcp:HOST:PORT"), std::string::npos);
            // Refused rows give no host, so their pointer is null and must not reach the
            // comparisons below.
            continue;
        }
        EXPECT_EQ(t.host, r.host);
        EXPECT_EQ(t.port, r.port);
        EXPECT_EQ(t.tls, r.tls);
        // Both prefixes are four characters long, so substr(4) leaves HOST:PORT. An IPv6 host must
        // get its brackets back: [2001:db8::10]:2300.
        EXPECT_EQ("tcp:" + net_target_text(t), std::string("tcp:") + std::string(r.dev).substr(4));
    }
}

}  // namespace
