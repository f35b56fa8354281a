// slidecast-host's inbox flags: --web beside a line or alone, its address,
// and --web-token where it must be given and where it cannot go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/flags.h"

// Each row holds the words after the program name and the expected outcome. Rejected rows leave
// out addr and port, so those are null and 0. The loop must not compare them, which is why it
// leaves a row once its error text has matched.
TEST(web_flags, the_inbox_beside_a_line_or_alone)
{
    const struct {
        std::vector<const char*> args;
        const char* error;   // empty: accepted
        const char* addr;
        unsigned port;
    } rows[] = {
        {{"--pty", "--web", "8080"}, "", "127.0.0.1", 8080},
        {{"--web=0", "--spool", "orders"}, "", "127.0.0.1", 0},
        {{"/dev/ttyUSB0", "--web", "[::1]:9000"}, "", "::1", 9000},
        {{"--web", "0.0.0.0:8080", "--web-token", "t"}, "", "0.0.0.0", 8080},
        {{"--web", "127.0.0.5:8080"}, "", "127.0.0.5", 8080},
        {{"--web", "0.0.0.0:8080"}, "--web 0.0.0.0:8080 listens beyond this machine: give --web-token FILE"},
        {{"--web", "[::]:8080", "--pty"}, "--web [::]:8080 listens beyond this machine: give --web-token FILE"},
        {{"--pty", "--web-token", "t"}, "--web-token goes with --web"},
        {{"--web", "8080", "--web-token="}, "--web-token needs a file"},
        {{"--web", "http://x"}, "--web takes [ADDRESS:]PORT, for example 8080 or 0.0.0.0:8080"},
        {{"--web"}, "--web needs a value"},
        {{"--list", "--web", "8080"}, "--list and --show do not go with --web"},
        {{"--spool", "orders"}, "give --pty, a DEVICE, --answer DEVICE or --listen [ADDR:]PORT"},
        {{"--listen", "2300", "--web", "8080"}, "", "127.0.0.1", 8080},
    };
    for (const auto& r : rows) {
        // The program name takes argv[0], so a row's words start at index 1, as in main. No null
        // pointer closes the list; the parser gets the count, 4 for the first row.
        std::vector<char*> argv = {const_cast<char*>("slidecast-host")};
        for (const char* a : r.args) argv.push_back(const_cast<char*>(a));
        // The row with --web alone has no second word, so the size is tested before args[1] is
        // read.
        SCOPED_TRACE(r.args.size() > 1 ? std::string(r.args[0]) + " " + r.args[1] : r.args[0]);
        // Settings and error text are new for each row, so an address or port from one row cannot
        // satisfy the next.
        host_app_settings s;
        std::string error;
        const bool ok = parse_host_flags(static_cast<int>(argv.size()), argv.data(), s, error);
        EXPECT_EQ(error, r.error);
        // This has to be an ASSERT: if a row meant to fail were accepted, the test would go on to
        // compare the address with a null pointer.
        ASSERT_EQ(ok, std::string(r.error).empty());
        if (!ok) continue;
        EXPECT_EQ(s.web_addr, r.addr);
        EXPECT_EQ(s.web_port, r.port);
    }
}
