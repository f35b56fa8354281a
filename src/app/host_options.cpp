// slidecast-host's command line: its option table and the test-only fault
// switches in a table of their own, which drive the parsing and --help, and
// the rules on which flags go together.
#include <algorithm>
#include <cctype>

#include "app/flags.h"
#include "app/option_table.h"
#include "web/inbox_routes.h"

namespace {

using arg = const option_arg&;
using host_option = option<host_app_settings>;

// Takes the bare operand, not a named option. The line is one tty at most, so a second operand is
// an error: after /dev/ttyUSB0, /dev/ttyUSB1 gives "extra operand '/dev/ttyUSB1'". The stored name
// doubles as the mark that one was given.
bool set_device(host_app_settings& s, arg a, std::string& error)
{
    if (!s.device.empty()) {
        error = "extra operand '" + a.value + "'";
        return false;
    }
    s.device = a.value;
    return true;
}

// Repeatable, unlike DEVICE: each use adds an entry, and open_modems later opens one modem per
// entry in this order.
bool set_answer(host_app_settings& s, arg a, std::string& error)
{
    if (!option_value_given(a, "a DEVICE", error)) return false;
    s.answer.push_back(a.value);
    return true;
}

bool set_init(host_app_settings& s, arg a, std::string& error)
{
    // The text is stored first and v refers to the stored copy. A refused value stays in s.init,
    // which does no harm because main() exits when parsing fails.
    const std::string& v = s.init = a.value;
    // Spaces and control characters are out, so no carriage return can end the modem command
    // early. Bytes from 0x80 up fail too: as a signed char they are negative and fail the first
    // test, as an unsigned one they fail the second.
    const bool printable = std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; });
    // The size test has to come first, since v[0] and v[1] are read after it. The casts are needed
    // because toupper is undefined for negative values. "atz" passes, "AT" alone passes, and "A"
    // stops at the size.
    if (v.size() >= 2 && v.size() <= 40 && printable && std::toupper(static_cast<unsigned char>(v[0])) == 'A' &&
        std::toupper(static_cast<unsigned char>(v[1])) == 'T')
        return true;
    error = "--init takes one modem command of up to 40 characters, beginning with AT";
    return false;
}

bool set_listen(host_app_settings& s, arg a, std::string& error)
{
    // There is one listener, so s.listen also serves as the mark that the option was seen. It is
    // set only after the address has parsed.
    if (s.listen) {
        error = "give --listen once";
        return false;
    }
    if (!parse_listen_address(a.value, s.listen_addr, s.listen_port, error)) return false;
    s.listen = true;
    return true;
}

// The value is stored, then judged; a false return ends the parsing. That the key comes with it is
// left to check_lines, because the two options may stand in either order.
bool set_tls_cert(host_app_settings& s, arg a, std::string& error)
{
    s.tls_cert = a.value;
    return option_value_given(a, "a file", error);
}

bool set_tls_key(host_app_settings& s, arg a, std::string& error)
{
    s.tls_key = a.value;
    return option_value_given(a, "a file", error);
}

bool set_max_calls(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    // With the range held to 1 to 1000, the narrowing to unsigned below loses nothing.
    if (!option_count(a, 1, 1000, n, error)) return false;
    s.max_calls = static_cast<unsigned>(n);
    return true;
}

bool set_max_per_address(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    if (!option_count(a, 1, 1000, n, error)) return false;
    s.max_per_address = static_cast<unsigned>(n);
    return true;
}

// Goes straight into the host settings, which the line, the modems and the network listener are
// all built from, so they share one spool. The listing options read the same field.
bool set_spool(host_app_settings& s, arg a, std::string& error)
{
    s.host.spool = a.value;
    return option_value_given(a, "a folder", error);
}

// Only the name is kept here. prepare_spool looks it up on the machine, so an unknown group ends
// the program with status 1 and not with the usage error's 2.
bool set_group(host_app_settings& s, arg a, std::string& error)
{
    s.group = a.value;
    return option_value_given(a, "a group", error);
}

bool set_speed(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    // The range is wider than the two speeds allowed, so that a plausible number such as 9600 gets
    // the message below, which names them.
    if (!option_count(a, 0, 100000, n, error)) return false;
    if (n != 1200 && n != 2400) {
        error = "--speed takes 1200 or 2400";
        return false;
    }
    s.host.speed = static_cast<unsigned>(n);
    return true;
}

bool set_manual_delay(host_app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 3600, s.host.manual_delay_us, error);
}

bool set_ring_delay(host_app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 60, s.host.ring_us, error);
}

bool set_on_order(host_app_settings& s, arg a, std::string& error)
{
    s.on_order = a.value;
    return option_value_given(a, "a command", error);
}

// The limit serves twice: watch_orders gives it to the runner as the bound on a command, and
// serve() passes it to finish(), so a long one can also hold up the host's exit. The ceiling of
// 86400 s is 86,400,000,000 us, which needs the field's 64 bits.
bool set_on_order_timeout(host_app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 86400, s.on_order_timeout_us, error);
}

// With 0, drain() returns as soon as the listener is closed, and serve() then shuts the calls down
// without waiting for them.
bool set_stop_timeout(host_app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 3600, s.stop_timeout_us, error);
}

bool set_idle_timeout(host_app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 86400, s.host.idle_timeout_us, error);
}

bool set_max_file_bytes(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    // The ceiling is 1,099,511,627,776 bytes. The int64_t{1} matters, as shifting a plain 32-bit
    // int by 40 would be undefined.
    if (!option_count(a, 128, int64_t{1} << 40, n, error)) return false;
    s.host.max_file_bytes = static_cast<uint64_t>(n);
    return true;
}

bool set_since(host_app_settings& s, arg a, std::string& error)
{
    // Parsed into a local first, so the filter is touched only by a time that could be read.
    int64_t t = 0;
    if (parse_iso_utc(a.value, t)) {
        s.list_filter.since = t;
        return true;
    }
    error = "--since takes a date (2026-12-25) or an ISO 8601 time (2026-12-25T14:05:09Z), not '" + a.value + "'";
    return false;
}

// A non-empty s.show is what makes main() print an order instead of serving. An empty value would
// look the same as no --show at all, hence the check.
bool set_show(host_app_settings& s, arg a, std::string& error)
{
    s.show = a.value;
    return option_value_given(a, "an order folder", error);
}

bool set_web(host_app_settings& s, arg a, std::string& error)
{
    // The text is kept as typed: being non-empty marks the inbox as wanted, and check_inbox quotes
    // it in its message. The parsed address and port go into fields of their own.
    s.web = a.value;
    return parse_web_address(s.web, s.web_addr, s.web_port, error);
}

bool set_web_token(host_app_settings& s, arg a, std::string& error)
{
    s.web_token = a.value;
    return option_value_given(a, "a file", error);
}

// In --help's order.
const host_option options[] = {
    {"--pty", nullptr,
     "make a pseudo-terminal pair and print the path to give\n"
     "slidecast (--com1 PATH) on standard output",
     option_switch<&host_app_settings::pty>},
    {"DEVICE", nullptr, "serve a serial line (a tty such as /dev/ttyUSB0)", set_device},
    {"--answer", "DEVICE",
     "answer calls with the Hayes modem on DEVICE: set it up,\n"
     "wait for RING, answer with ATA (repeatable)",
     set_answer},
    {"--init", "TEXT",
     "the modem's set-up command before ATE0V0S0=0\n"
     "(default ATZ)",
     set_init},
    {"--listen", "[ADDR:]PORT",
     "take calls over TCP on ADDR (default 127.0.0.1; give\n"
     "0.0.0.0 or [::] for every address); port 0: a free one.\n"
     "The address is printed on standard output",
     set_listen},
    {"--tls-cert", "FILE",
     "with --tls-key: speak TLS on --listen, with this\n"
     "certificate chain (PEM)",
     set_tls_cert},
    {"--tls-key", "FILE", "the certificate's private key (PEM)", set_tls_key},
    {"--max-calls", "N",
     "network calls at the same time (default 16); one more\n"
     "is closed at once",
     set_max_calls},
    {"--proxy-protocol", nullptr,
     "every call on --listen comes through a TCP load balancer\n"
     "that puts a PROXY protocol header (version 1 or 2) ahead\n"
     "of it: the caller's address is taken from there",
     option_switch<&host_app_settings::proxy_protocol>},
    {"--max-calls-per-address", "N",
     "network calls at the same time from one address\n"
     "(default 2); one more is closed at once",
     set_max_per_address},
    {"--spool", "DIR", "where orders are kept (default bureau/)", set_spool},
    {"--group", "NAME",
     "the spool's folders and files may be read by this group\n"
     "too (02750, 0640); without it, by the bureau's user alone",
     set_group},
    {"--logon", "TEXT", "logon text expected from the caller (9 characters)",
     option_fixed_text<&host_app_settings::logon, 9>},
    {"--logon-answer", "TEXT", "answer to a good logon (12 characters)",
     option_fixed_text<&host_app_settings::logon_answer, 12>},
    {"--speed", "BPS",
     "connection speed, 1200 or 2400 (default 2400); with\n"
     "--answer the speed of the line to the modem",
     set_speed},
    {"--manual-delay", "S",
     "with no dial command after the set-up, connect after S\n"
     "seconds, as for a number dialled by hand\n"
     "(default 5; 0: never)",
     set_manual_delay},
    {"--ring-delay", "S", "from a dial command to the connection (default 2)", set_ring_delay},
    {"--on-order", "CMD",
     "run the shell command CMD for each order that ends,\n"
     "with SLIDECAST_ORDER_FOLDER, SLIDECAST_ORDER,\n"
     "SLIDECAST_ORDER_STATUS and SLIDECAST_ORDER_NUMBER set;\n"
     "its output goes to the log; it changes no confirmation",
     set_on_order},
    {"--on-order-timeout", "S", "the most time CMD has (default 60); then it is killed",
     set_on_order_timeout},
    {"--stop-timeout", "S",
     "on SIGTERM, take no new call and let the calls in\n"
     "progress go on for up to S seconds (default 20; 0: end\n"
     "them at once); SIGHUP reads the certificate again",
     set_stop_timeout},
    {"--idle-timeout", "S",
     "hang up after S seconds of silence from the caller\n"
     "(default 60; 0: never)",
     set_idle_timeout},
    {"--max-file-bytes", "N", "a file is cut off at N bytes (default 16777216)", set_max_file_bytes},
    {"--watch-dsr", nullptr, "on a DEVICE, take the caller's DTR from DSR",
     option_switch<&host_app_settings::watch_dsr>},
    {"--quiet", nullptr, "no messages on standard error but failures of the spool",
     option_switch<&host_app_settings::quiet>},
    {"--list", nullptr,
     "print one line per order of the spool (number, status,\n"
     "received, customer, pictures, bytes), oldest first",
     option_switch<&host_app_settings::list>},
    {"--open", nullptr, "with --list: the orders confirmed and not yet done",
     option_switch<&host_app_settings::list_filter, &order_list_filter::open>},
    {"--done", nullptr, "with --list: the orders marked done (with --open: both)",
     option_switch<&host_app_settings::list_filter, &order_list_filter::done>},
    {"--since", "DATE",
     "with --list: the orders received at DATE or later\n"
     "(2026-12-25, or a time such as 2026-12-25T14:05:09Z;\n"
     "UTC when it names no zone)",
     set_since},
    {"--json", nullptr,
     "with --list: the orders as one JSON array, with their\n"
     "folder, status, done, and reason when incomplete",
     option_switch<&host_app_settings::list_json>},
    {"--show", "ORDER-FOLDER",
     "print an order folder's order.txt (a path, a name in the\n"
     "spool, or its number as --list shows it)",
     set_show},
    {"--web", "[ADDR:]PORT",
     "serve the spool's inbox over HTTP (orders as they arrive,\n"
     "their pictures, done or open) beside the line, or alone\n"
     "without --pty or DEVICE; ADDR defaults to 127.0.0.1,\n"
     "PORT 0 takes a free port",
     set_web},
    {"--web-token", "FILE",
     "every request to the inbox must carry the secret in FILE\n"
     "(as the password); needed when ADDR is not the loopback",
     set_web_token},
    {"--help", nullptr, "show this help and exit", option_switch<&host_app_settings::help>, "-h"},
    {"--version", nullptr, "show the version and exit", option_switch<&host_app_settings::version>, "-V"},
};

// The faults, for tests: they make the host misbehave on purpose.
bool set_silent_after_blocks(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    // The upper bound, 1,073,741,824, still fits the int it is cast to.
    if (!option_count(a, 0, 1 << 30, n, error)) return false;
    s.host.silent_after_blocks = static_cast<int>(n);
    return true;
}

bool set_nak_every(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    // Begins at 1, since "every 0th block" would mean nothing.
    if (!option_count(a, 1, 1 << 30, n, error)) return false;
    s.host.nak_every = static_cast<unsigned>(n);
    return true;
}

bool set_drop_after_bytes(host_app_settings& s, arg a, std::string& error)
{
    return option_count(a, 1, int64_t{1} << 40, s.host.drop_after_bytes, error);
}

// The field starts at -1, which lines_end reads as switched off, so a given count has to be
// positive. It is compared with the bytes heard after a wake-up, so the line may close somewhat
// past N. Only the --pty or DEVICE line is watched for it.
bool set_close_after_bytes(host_app_settings& s, arg a, std::string& error)
{
    return option_count(a, 1, int64_t{1} << 40, s.close_after_bytes, error);
}

bool set_dial_result(host_app_settings& s, arg a, std::string& error)
{
    int64_t n = 0;
    if (!option_count(a, 0, 255, n, error)) return false;
    // A second test after the range, because the accepted codes have gaps: 5 is within 0 to 255
    // but is refused here, with the list of codes that work.
    if (n != 3 && n != 6 && n != 7 && n != 8) {
        error = "--fault-dial-result takes 3 (NO CARRIER), 6 (NO DIALTONE), 7 (BUSY) or 8 (NO ANSWER)";
        return false;
    }
    s.host.dial_result = static_cast<int>(n);
    return true;
}

// One to seven characters pass. "1234567" is taken, while an empty text or "12345678" ends the
// parsing with the message.
bool set_fault_answer(host_app_settings& s, arg a, std::string& error)
{
    s.host.answer = a.value;
    if (!a.value.empty() && a.value.size() <= 7) return true;
    error = "--fault-answer takes 1 to 7 characters";
    return false;
}

// The switches with two member pointers reach a bool inside the nested host settings: the first
// pointer picks the member of host_app_settings, the second the flag within it.
const host_option faults[] = {
    {"--fault-silent-after-blocks", "N", "answer nothing after N blocks of a call", set_silent_after_blocks},
    {"--fault-nak-every", "N", "NAK every Nth block of a file once", set_nak_every},
    {"--fault-drop-after-bytes", "N", "hang up (NO CARRIER) after N bytes of a call", set_drop_after_bytes},
    {"--fault-close-after-bytes", "N", "close the line and exit after N bytes of a call", set_close_after_bytes},
    {"--fault-wrong-logon", nullptr, "refuse every logon",
     option_switch<&host_app_settings::host, &host_settings::wrong_logon>},
    {"--fault-nofiles", nullptr, "answer NOFILES whatever arrived",
     option_switch<&host_app_settings::host, &host_settings::nofiles>},
    {"--fault-no-start-nak", nullptr, "never ask for a file",
     option_switch<&host_app_settings::host, &host_settings::no_start_nak>},
    {"--fault-dial-result", "CODE", "answer a dial with 3, 6, 7 (BUSY) or 8", set_dial_result},
    {"--fault-answer", "TEXT", "closing answer in place of the number (1 to 7)", set_fault_answer},
};

// Parsing and --help both take these two tables in the same order, so a row added to an array
// above is accepted and documented at once. A rule that ties it to other options still has to go
// into the checks below.
const option_table<host_app_settings> main_table{options};
const option_table<host_app_settings> fault_table{faults, "Faults, for tests:", 33};

// The inbox: its token only with it, needed beyond the loopback, and no
// listing or order beside it.
bool check_inbox(const host_app_settings& out, std::string& error)
{
    // No inbox is started without --web, so a token alone would have nothing to guard.
    if (!out.web_token.empty() && out.web.empty()) {
        error = "--web-token goes with --web";
        return false;
    }
    if (!out.web.empty() && out.web_token.empty() && !is_loopback_address(out.web_addr)) {
        error = "--web " + out.web + " listens beyond this machine: give --web-token FILE";
        return false;
    }
    // main() prints the listing and returns before an inbox could start, so --web would be dropped
    // without a word.
    if ((out.list || !out.show.empty()) && !out.web.empty()) {
        error = "--list and --show do not go with --web";
        return false;
    }
    return true;
}

// --list's filters only with it; --list or --show: one of them, and no
// line to serve.
bool check_listing(const host_app_settings& out, std::string& error)
{
    const order_list_filter& f = out.list_filter;
    // Has to stand before the early return below, or --open without --list would go unnoticed. It
    // also refuses --show with --json, because only --list has a JSON form.
    if (!out.list && (f.open || f.done || f.since || out.list_json)) {
        error = "--open, --done, --since and --json go with --list";
        return false;
    }
    if (!out.list && out.show.empty()) return true;
    // list_or_show looks at the order to show first and would ignore --list.
    if (out.list && !out.show.empty()) {
        error = "give either --list or --show, not both";
        return false;
    }
    if (out.pty || !out.device.empty() || !out.answer.empty() || out.listen) {
        error = "--list and --show take no line";
        return false;
    }
    return true;
}

// Something to serve, and TLS files only as a pair for the listener.
bool check_lines(const host_app_settings& out, std::string& error)
{
    // The host holds a single line_party, and open_line prefers the pty, so a DEVICE beside it
    // would not be opened.
    if (out.pty && !out.device.empty()) {
        error = "give either --pty or a DEVICE, not both";
        return false;
    }
    // --web counts as something to serve, though the message does not list it: with no line,
    // main() runs the inbox alone.
    if (!out.pty && out.device.empty() && out.answer.empty() && !out.listen && out.web.empty()) {
        error = "give --pty, a DEVICE, --answer DEVICE or --listen [ADDR:]PORT";
        return false;
    }
    // The two tests differ exactly when one file is given without the other. From here on both are
    // set or neither is, which is why the next check looks at the certificate only.
    if (out.tls_cert.empty() != out.tls_key.empty()) {
        error = "give --tls-cert and --tls-key together";
        return false;
    }
    if (!out.tls_cert.empty() && !out.listen) {
        error = "--tls-cert and --tls-key are for --listen";
        return false;
    }
    if (out.proxy_protocol && !out.listen) {
        error = "--proxy-protocol is for --listen";
        return false;
    }
    return true;
}

}  // namespace

// Fills addr and port only on success, so a failed call leaves the caller's defaults in place. The
// general message is set up front for the early returns to share, and cleared at the end.
bool parse_listen_address(const std::string& v, std::string& addr, uint16_t& port, std::string& error)
{
    error = "--listen takes [ADDR:]PORT, such as 2300, 127.0.0.1:2300, 0.0.0.0:2300 or [::]:2300";
    std::string a = "127.0.0.1";
    uint16_t n = 0;
    bool v6 = false;
    if (!net_split_host_port(v, true, a, n, v6)) return false;
    // An address, not a name: a listener is bound to what the machine has.
    const char* allowed = v6 ? "0123456789abcdefABCDEF:." : "0123456789.";
    // Emptiness needs its own test, because the search for a character that is not allowed finds
    // none in an empty string.
    if (a.empty() || a.size() > 45) return false;
    // Looks at the characters only. For localhost:2300 the "l" is not allowed and there is no
    // colon in the address, so the message about names replaces the general one. An address with a
    // colon but no brackets keeps the general message, which shows the [::]:2300 form.
    if (a.find_first_not_of(allowed) != std::string::npos) {
        if (!v6 && a.find(':') == std::string::npos)
            error = "--listen " + v + ": give an address (such as 127.0.0.1 or 0.0.0.0), not a name";
        return false;
    }
    addr = a;
    port = n;
    error.clear();
    return true;
}

// Reads the whole command line before checking which options go together, so their order does not
// matter. The first rule broken decides the message; main() prints it and exits with 2.
bool parse_host_flags(int argc, char** argv, host_app_settings& out, std::string& error)
{
    if (!parse_options(argc, argv, {main_table, fault_table}, out, error)) return false;
    // Help and version skip the rules on combinations: --help --json still shows the help. An
    // option that cannot be parsed has already failed above.
    if (out.help || out.version) return true;
    if (!check_inbox(out, error)) return false;
    if (!check_listing(out, error)) return false;
    // A listing skips check_lines, which would refuse it for having nothing to serve.
    // check_listing has already made sure that it comes without a line.
    return out.list || !out.show.empty() || check_lines(out, error);
}

const char* host_usage_text()
{
    // Static, so the text is built once, on the first call, and the returned pointer stays valid
    // after the function ends. With an ordinary local, c_str() would point into a destroyed
    // string.
    static const std::string text = option_help(
        "Usage: slidecast-host [OPTION]... (--pty | DEVICE | --answer DEVICE |\n"
        "                                   --listen [ADDR:]PORT)...\n"
        "       slidecast-host --list [--open] [--done] [--since DATE] [--json]\n"
        "                             [--spool DIR]\n"
        "       slidecast-host --show ORDER-FOLDER [--spool DIR]\n"
        "       slidecast-host --web [ADDR:]PORT [--web-token FILE] [--spool DIR]\n"
        "The bureau's end of the line: a Hayes-style modem and the host that receives\n"
        "orders from slidecast and keeps each in a folder of the spool; or the host\n"
        "behind a real modem, or on the network. Runs until interrupted (SIGINT,\n"
        "SIGTERM), taking call after call on every line it serves.\n"
        "\n",
        {main_table, fault_table});
    return text.c_str();
}
