// How both programs read a command line: FLAG=VALUE or FLAG VALUE (a value
// may look like a flag), switches and flags spelled out exactly, "--" ending
// the flags, repeatable flags, and the error that names what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/flags.h"

namespace {

// One command line and what must come of it. S is the settings type of the program under test, so
// both tests share the same table form.
template <class S>
struct row {
    std::vector<const char*> args;
    const char* error;   // empty: accepted
    // Left out in rows that expect an error; an accepted row uses it to look at the settings it
    // cares about.
    void (*check)(const S&) = nullptr;
};

// Runs each row through the given parser and compares the error text in full, so a changed wording
// fails here too. A failing row does not stop the ones after it, because only EXPECT checks are
// used.
template <class S>
void run_rows(const std::vector<row<S>>& rows, bool (*parse)(int, char**, S&, std::string&))
{
    for (const row<S>& r : rows) {
        // The parser gets argv as main does, with the program's name first, so the row's own
        // arguments start at index 1.
        std::vector<char*> argv = {const_cast<char*>("prog")};
        std::string trace;
        for (const char* a : r.args) {
            argv.push_back(const_cast<char*>(a));
            trace += std::string(" ") + a;
        }
        // Shows the row's arguments with any failure below, including one raised inside its check.
        SCOPED_TRACE(trace);
        // Fresh settings for each row: a value left from an earlier row could otherwise pass for a
        // default or a parsed one.
        S s;
        std::string error;
        const bool ok = parse(static_cast<int>(argv.size()), argv.data(), s, error);
        EXPECT_EQ(error, r.error);
        // The result and the error must agree: true with an empty error, false with a text.
        EXPECT_EQ(ok, std::string(r.error).empty());
        // Settings are looked at only after success; what a refused line leaves in them is not
        // tested.
        if (ok && r.check) r.check(s);
    }
}

using drives = std::vector<std::pair<char, std::string>>;

// The caller's program. The accepted rows come first with their checks, then the refused ones with
// the exact message each must give.
TEST(command_line_flags, slidecast)
{
    const std::vector<row<app_settings>> rows = {
        {{"--drive=a=/x", "--drive", "B=/y"}, "",
         [](const app_settings& s) { EXPECT_EQ(s.drives, (drives{{'a', "/x"}, {'B', "/y"}})); }},
        {{"--com3", "tls:[::1]:2300", "--com2=host", "--com3", "/dev/ttyUSB0"}, "",
         [](const app_settings& s) {
             // No --com1 was given, so this is the default, untouched by the flags for the other
             // ports.
             EXPECT_EQ(s.com[0], "/dev/ttyS0");
             EXPECT_EQ(s.com[1], "host");
             EXPECT_EQ(s.com[2], "/dev/ttyUSB0");   // the last one counts
         }},
        {{"--spool", "--mono", "--printer="}, "",
         [](const app_settings& s) {
             // A flag that needs a value takes the next argument whatever it looks like, so --mono
             // is the spool's name here and the switch stays off.
             EXPECT_EQ(s.spool, "--mono");
             EXPECT_FALSE(s.mono);
             EXPECT_EQ(s.printer, "");
         }},
        {{"--", "--mono"}, "",
         [](const app_settings& s) {
             // After "--" the same word is an operand, not a switch.
             EXPECT_EQ(s.picture_arg, "--mono");
             EXPECT_FALSE(s.mono);
         }},
        {{"-"}, "", [](const app_settings& s) { EXPECT_EQ(s.picture_arg, "-"); }},
        {{"--connect-timeout=2.5", "--preview-mode", "sixel", "--pace", "-h", "-V"}, "",
         [](const app_settings& s) {
             // Seconds with a fraction become whole microseconds: 2.5 is 2500000.
             EXPECT_EQ(s.connect_timeout_us, 2500000u);
             EXPECT_EQ(s.preview_mode, picture_mode::sixel);
             // The three switches stand side by side, which shows that none of them takes its
             // neighbour as a value.
             EXPECT_TRUE(s.pace && s.help && s.version);
         }},
        {{"--mono=1"}, "unknown option --mono=1"},
        {{"--mon"}, "unknown option --mon"},
        {{"--com5", "x"}, "unknown option --com5"},
        {{"-x"}, "unknown option -x"},
        {{"--printer"}, "--printer needs a value"},
        {{"pics", "--", "two"}, "extra operand 'two'"},
        {{"--com1", "host", "--com4", "host"}, "only one port can be connected to the built-in host"},
        {{"--com4", "tcp:h:0"}, "--com4 tcp:h:0: give tcp:HOST:PORT or tls:HOST:PORT"},
        {{"--connect-timeout", "601"}, "--connect-timeout takes seconds from 0 to 600"},
        {{"--logon-answer=ABC"}, "--logon-answer takes exactly 12 characters"},
        {{"--tls-ca="}, "--tls-ca needs a file"},
        {{"--help", "--bogus"}, "unknown option --bogus"},
    };
    run_rows(rows, parse_flags);
}

// The host's program. Its rows also cover flags that depend on each other: --list and --show
// exclude a line, and the filters are refused without --list, even beside --show.
TEST(command_line_flags, slidecast_host)
{
    const std::vector<row<host_app_settings>> rows = {
        {{"--answer", "/dev/ttyS0", "--answer=/dev/ttyS1"}, "",
         [](const host_app_settings& s) {
             // Unlike --com3 above, a repeated --answer adds to the list, in the order given.
             EXPECT_EQ(s.answer, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));
         }},
        {{"--pty", "--idle-timeout", "0.25", "--speed=1200", "--max-file-bytes", "128", "--init", "at&f"}, "",
         [](const host_app_settings& s) {
             EXPECT_EQ(s.host.idle_timeout_us, 250000u);
             EXPECT_EQ(s.host.speed, 1200u);
             // The lowest size accepted; 127 is refused further down, so the two rows pin the
             // bound from both sides.
             EXPECT_EQ(s.host.max_file_bytes, 128u);
             EXPECT_EQ(s.init, "at&f");
         }},
        {{"--listen", "[::]:2300", "--tls-cert", "c.pem", "--tls-key=k.pem", "--max-calls", "1000"}, "",
         [](const host_app_settings& s) {
             EXPECT_TRUE(s.listen);
             // The brackets only separate the IPv6 address from its port and are not kept.
             EXPECT_EQ(s.listen_addr, "::");
             EXPECT_EQ(s.listen_port, 2300);
             EXPECT_EQ(s.max_calls, 1000u);
         }},
        {{"--pty", "--fault-nak-every=3", "--fault-wrong-logon", "--fault-close-after-bytes", "31",
          "--fault-dial-result", "7", "--fault-answer", "1234567"},
         "",
         [](const host_app_settings& s) {
             EXPECT_EQ(s.host.nak_every, 3u);
             EXPECT_TRUE(s.host.wrong_logon);
             // A fault that was not asked for stays off while others are set.
             EXPECT_FALSE(s.host.nofiles);
             EXPECT_EQ(s.close_after_bytes, 31);
             EXPECT_EQ(s.host.dial_result, 7);
             EXPECT_EQ(s.host.answer, "1234567");
         }},
        {{"--help"}, "", [](const host_app_settings& s) { EXPECT_TRUE(s.help); }},   // no line needed
        {{"--pty", "--fault-wrong-logon=1"}, "unknown option --fault-wrong-logon=1"},
        {{"--pty", "--fault-nak"}, "unknown option --fault-nak"},
        {{"/dev/ttyS0", "--", "-x"}, "extra operand '-x'"},
        {{"--pty", "--fault-dial-result", "4"},
         "--fault-dial-result takes 3 (NO CARRIER), 6 (NO DIALTONE), 7 (BUSY) or 8 (NO ANSWER)"},
        {{"--pty", "--max-file-bytes", "127"}, "--max-file-bytes takes a whole number from 128 to 1099511627776"},
        {{"--pty", "--ring-delay", "61"}, "--ring-delay takes seconds from 0 to 60"},
        {{"--pty", "--spool="}, "--spool needs a folder"},
        {{"--answer="}, "--answer needs a DEVICE"},
        {{"--show="}, "--show needs an order folder"},
        {{"--list", "--show", "ORDER-1"}, "give either --list or --show, not both"},
        {{"--show", "ORDER-1", "--pty"}, "--list and --show take no line"},
        {{"--help", "--bogus"}, "unknown option --bogus"},
        // --list's filters, and only with it.
        {{"--list", "--open", "--done", "--since", "2026-12-25T14:05:09+01:00", "--json"}, "",
         [](const host_app_settings& s) {
             EXPECT_TRUE(s.list_filter.open && s.list_filter.done && s.list_json);
             // 14:05:09 at +01:00 is 13:05:09 UTC, so the offset is subtracted from the seconds of
             // the same clock time in UTC.
             EXPECT_EQ(s.list_filter.since, 1798207509 - 3600);
         }},
        {{"--list"}, "",
         [](const host_app_settings& s) {
             // A bare --list leaves every filter unset. A time of 0 means no limit here, while a
             // date before 1970 gives a negative one, as the next row shows.
             EXPECT_FALSE(s.list_filter.open || s.list_filter.done || s.list_filter.since || s.list_json);
         }},
        {{"--list", "--since", "1969-12-31"}, "",
         [](const host_app_settings& s) { EXPECT_EQ(s.list_filter.since, -86400); }},
        {{"--list", "--since", "2026-02-30"},
         "--since takes a date (2026-12-25) or an ISO 8601 time (2026-12-25T14:05:09Z), not '2026-02-30'"},
        {{"--pty", "--open"}, "--open, --done, --since and --json go with --list"},
        {{"--show", "100001", "--json"}, "--open, --done, --since and --json go with --list"},
        {{"--since", "2026-12-25"}, "--open, --done, --since and --json go with --list"},
    };
    run_rows(rows, parse_host_flags);
}

}  // namespace
