#include "app/flags.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "web/inbox_routes.h"

namespace {

bool take_value(int argc, char** argv, int& i, const char* flag, std::string& value,
                std::string& error)
{
    const size_t n = std::strlen(flag);
    const char* a = argv[i];
    if (a[n] == '=') {
        value = a + n + 1;
        return true;
    }
    if (i + 1 >= argc) {
        error = std::string(flag) + " needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

bool is_flag(const char* a, const char* flag)
{
    const size_t n = std::strlen(flag);
    return std::strncmp(a, flag, n) == 0 && (a[n] == '\0' || a[n] == '=');
}

// A whole number in [lo, hi].
bool take_count(int argc, char** argv, int& i, const char* flag, int64_t lo, int64_t hi, int64_t& out,
                std::string& error)
{
    std::string v;
    if (!take_value(argc, argv, i, flag, v, error)) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        error = std::string(flag) + " takes a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi);
        return false;
    }
    out = n;
    return true;
}

// Seconds (a decimal fraction allowed) in [0, hi], as microseconds.
bool take_seconds(int argc, char** argv, int& i, const char* flag, double hi, uint64_t& out,
                  std::string& error)
{
    std::string v;
    if (!take_value(argc, argv, i, flag, v, error)) return false;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(d) || d < 0 || d > hi) {
        error = std::string(flag) + " takes seconds from 0 to " + std::to_string(static_cast<int>(hi));
        return false;
    }
    out = static_cast<uint64_t>(d * 1e6 + 0.5);
    return true;
}

// --logon TEXT (9 characters) or --logon-answer TEXT (12), shared by both programs.
bool take_logon(int argc, char** argv, int& i, std::string& logon, std::string& answer,
                std::string& error)
{
    const bool is_answer = is_flag(argv[i], "--logon-answer");
    const char* flag = is_answer ? "--logon-answer" : "--logon";
    std::string& value = is_answer ? answer : logon;
    const size_t len = is_answer ? 12 : 9;
    if (!take_value(argc, argv, i, flag, value, error)) return false;
    if (value.size() != len) {
        error = std::string(flag) + " takes exactly " + std::to_string(len) + " characters";
        return false;
    }
    return true;
}

}  // namespace

bool is_net_device(const std::string& dev)
{
    return dev.compare(0, 4, "tcp:") == 0 || dev.compare(0, 4, "tls:") == 0;
}

bool parse_net_target(const std::string& dev, net_target& out, std::string& error)
{
    error = dev + ": give tcp:HOST:PORT or tls:HOST:PORT";
    if (!is_net_device(dev)) return false;
    out = net_target{};
    out.tls = dev[1] == 'l';
    bool bracketed = false;
    if (!net_split_host_port(dev.substr(4), false, out.host, out.port, bracketed)) return false;
    // An IPv6 address needs its brackets.
    if (!bracketed && out.host.find(':') != std::string::npos) return false;
    if (out.host.empty() || out.host.size() > 253 || out.port == 0) return false;
    for (char c : out.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return false;
    error.clear();
    return true;
}

bool parse_flags(int argc, char** argv, app_settings& out, std::string& error)
{
    bool operands_only = false;   // after "--"
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::string v;
        if (operands_only || a[0] != '-' || a[1] == '\0') {
            if (out.has_picture_arg) {
                error = std::string("extra operand '") + a + "'";
                return false;
            }
            out.picture_arg = a;
            out.has_picture_arg = true;
        } else if (std::strcmp(a, "--") == 0) {
            operands_only = true;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            out.help = true;
        } else if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0) {
            out.version = true;
        } else if (std::strcmp(a, "--mono") == 0) {
            out.mono = true;
        } else if (is_flag(a, "--drive")) {
            if (!take_value(argc, argv, i, "--drive", v, error)) return false;
            if (v.size() < 3 || v[1] != '=' ||
                !((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'))) {
                error = "--drive takes X=DIR, for example --drive a=/media/floppy";
                return false;
            }
            out.drives.emplace_back(v[0], v.substr(2));
        } else if (std::strncmp(a, "--com", 5) == 0 && a[5] >= '1' && a[5] <= '4' &&
                   (a[6] == '\0' || a[6] == '=')) {
            const char flag[7] = {'-', '-', 'c', 'o', 'm', a[5], '\0'};
            if (!take_value(argc, argv, i, flag, v, error)) return false;
            net_target t;
            if (is_net_device(v) && !parse_net_target(v, t, error)) {
                error = std::string(flag) + " " + error;
                return false;
            }
            out.com[a[5] - '1'] = v;
        } else if (is_flag(a, "--printer")) {
            if (!take_value(argc, argv, i, "--printer", out.printer, error)) return false;
        } else if (is_flag(a, "--board")) {
            if (!take_value(argc, argv, i, "--board", out.board, error)) return false;
        } else if (is_flag(a, "--preview-mode")) {
            if (!take_value(argc, argv, i, "--preview-mode", v, error)) return false;
            if (v == "kitty") out.preview_mode = picture_mode::kitty;
            else if (v == "iterm") out.preview_mode = picture_mode::iterm;
            else if (v == "sixel") out.preview_mode = picture_mode::sixel;
            else if (v == "symbols") out.preview_mode = picture_mode::symbols;
            else {
                error = "--preview-mode takes kitty, iterm, sixel or symbols";
                return false;
            }
        } else if (is_flag(a, "--preview")) {
            if (!take_value(argc, argv, i, "--preview", out.preview, error)) return false;
            if (out.preview != "terminal" && out.preview != "board") {
                error = "--preview takes terminal or board";
                return false;
            }
        } else if (is_flag(a, "--logon-answer") || is_flag(a, "--logon")) {
            if (!take_logon(argc, argv, i, out.logon, out.logon_answer, error)) return false;
        } else if (is_flag(a, "--number")) {
            if (!take_value(argc, argv, i, "--number", out.number, error)) return false;
            if (out.number.empty() || out.number.size() > 30 ||
                out.number.find_first_not_of("0123456789,") != std::string::npos) {
                error = "--number takes up to 30 digits and commas";
                return false;
            }
        } else if (is_flag(a, "--spool")) {
            if (!take_value(argc, argv, i, "--spool", out.spool, error)) return false;
        } else if (is_flag(a, "--tls-ca")) {
            if (!take_value(argc, argv, i, "--tls-ca", out.tls_ca, error)) return false;
            if (out.tls_ca.empty()) {
                error = "--tls-ca needs a file";
                return false;
            }
        } else if (std::strcmp(a, "--pace") == 0) {
            out.pace = true;
        } else if (is_flag(a, "--connect-timeout")) {
            if (!take_seconds(argc, argv, i, "--connect-timeout", 600, out.connect_timeout_us, error))
                return false;
        } else {
            error = std::string("unknown option ") + a;
            return false;
        }
    }
    int hosts = 0;
    for (const std::string& c : out.com) hosts += c == "host";
    if (hosts > 1) {
        error = "only one port can be connected to the built-in host";
        return false;
    }
    return true;
}

const char* usage_text()
{
    return "Usage: slidecast [OPTION]... [PICTURE-FOLDER]\n"
           "Pick pictures from PICTURE-FOLDER (default: the current folder) into an order\n"
           "and send it to the bureau by modem, write it to a disk or print it.\n"
           "\n"
           "  --drive X=DIR        let drive X: stand for the folder DIR (repeatable)\n"
           "  --com1 DEV .. --com4 DEV\n"
           "                       device of a serial port (default /dev/ttyS0 .. ttyS3);\n"
           "                       'host' connects the port to the built-in bureau host;\n"
           "                       tcp:HOST:PORT or tls:HOST:PORT makes it a modem that\n"
           "                       calls the bureau over the internet\n"
           "  --tls-ca FILE        trust only the CA certificates in FILE for tls: (default:\n"
           "                       the system's trusted certificates)\n"
           "  --pace               pace internet calls at the modem's connect speed\n"
           "  --connect-timeout S  an internet call that is not through within S seconds\n"
           "                       gives NO CARRIER (default 30)\n"
           "  --printer DEST       lp (the default printer; the default), lp:QUEUE, or a\n"
           "                       file that printouts are appended to\n"
           "  --board DEV          character device or FIFO of the display board\n"
           "                       (default none)\n"
           "  --preview WHERE      where F2 shows a picture: terminal (the default without\n"
           "                       --board) or board (the default with it)\n"
           "  --preview-mode MODE  how the terminal draws it: kitty, iterm, sixel or symbols\n"
           "                       (default: the best the terminal has)\n"
           "  --logon TEXT         logon text sent to the host (9 characters)\n"
           "  --logon-answer TEXT  answer expected from the host (12 characters)\n"
           "  --number DIGITS      number to call in a new cust.dat\n"
           "  --spool DIR          where the built-in host keeps orders (default bureau/)\n"
           "  --mono               monochrome screen (also when NO_COLOR is set)\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n";
}

bool parse_listen_address(const std::string& v, std::string& addr, uint16_t& port, std::string& error)
{
    error = "--listen takes [ADDR:]PORT, such as 2300, 127.0.0.1:2300, 0.0.0.0:2300 or [::]:2300";
    std::string a = "127.0.0.1";
    uint16_t n = 0;
    bool v6 = false;
    if (!net_split_host_port(v, true, a, n, v6)) return false;
    // An address, not a name: a listener is bound to what the machine has.
    const char* allowed = v6 ? "0123456789abcdefABCDEF:." : "0123456789.";
    if (a.empty() || a.size() > 45) return false;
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

bool parse_host_flags(int argc, char** argv, host_app_settings& out, std::string& error)
{
    host_settings& h = out.host;
    bool operands_only = false;   // after "--"
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        int64_t n = 0;
        if (operands_only || a[0] != '-' || a[1] == '\0') {
            if (!out.device.empty()) {
                error = std::string("extra operand '") + a + "'";
                return false;
            }
            out.device = a;
        } else if (std::strcmp(a, "--") == 0) {
            operands_only = true;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            out.help = true;
        } else if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-V") == 0) {
            out.version = true;
        } else if (std::strcmp(a, "--pty") == 0) {
            out.pty = true;
        } else if (std::strcmp(a, "--watch-dsr") == 0) {
            out.watch_dsr = true;
        } else if (std::strcmp(a, "--quiet") == 0) {
            out.quiet = true;
        } else if (std::strcmp(a, "--list") == 0) {
            out.list = true;
        } else if (is_flag(a, "--show")) {
            if (!take_value(argc, argv, i, "--show", out.show, error)) return false;
            if (out.show.empty()) {
                error = "--show needs an order folder";
                return false;
            }
        } else if (is_flag(a, "--answer")) {
            std::string dev;
            if (!take_value(argc, argv, i, "--answer", dev, error)) return false;
            if (dev.empty()) {
                error = "--answer needs a DEVICE";
                return false;
            }
            out.answer.push_back(dev);
        } else if (is_flag(a, "--init")) {
            if (!take_value(argc, argv, i, "--init", out.init, error)) return false;
            const bool printable = std::all_of(out.init.begin(), out.init.end(),
                                               [](char c) { return c > ' ' && c < 0x7F; });
            if (out.init.size() < 2 || out.init.size() > 40 || !printable ||
                (std::toupper(static_cast<unsigned char>(out.init[0])) != 'A' ||
                 std::toupper(static_cast<unsigned char>(out.init[1])) != 'T')) {
                error = "--init takes one modem command of up to 40 characters, beginning with AT";
                return false;
            }
        } else if (is_flag(a, "--listen")) {
            std::string v;
            if (!take_value(argc, argv, i, "--listen", v, error)) return false;
            if (out.listen) {
                error = "give --listen once";
                return false;
            }
            if (!parse_listen_address(v, out.listen_addr, out.listen_port, error)) return false;
            out.listen = true;
        } else if (is_flag(a, "--tls-cert")) {
            if (!take_value(argc, argv, i, "--tls-cert", out.tls_cert, error)) return false;
            if (out.tls_cert.empty()) {
                error = "--tls-cert needs a file";
                return false;
            }
        } else if (is_flag(a, "--tls-key")) {
            if (!take_value(argc, argv, i, "--tls-key", out.tls_key, error)) return false;
            if (out.tls_key.empty()) {
                error = "--tls-key needs a file";
                return false;
            }
        } else if (is_flag(a, "--max-calls")) {
            if (!take_count(argc, argv, i, "--max-calls", 1, 1000, n, error)) return false;
            out.max_calls = static_cast<unsigned>(n);
        } else if (is_flag(a, "--web-token")) {
            if (!take_value(argc, argv, i, "--web-token", out.web_token, error)) return false;
            if (out.web_token.empty()) {
                error = "--web-token needs a file";
                return false;
            }
        } else if (is_flag(a, "--web")) {
            if (!take_value(argc, argv, i, "--web", out.web, error)) return false;
            if (!parse_web_address(out.web, out.web_addr, out.web_port, error)) return false;
        } else if (is_flag(a, "--spool")) {
            if (!take_value(argc, argv, i, "--spool", h.spool, error)) return false;
            if (h.spool.empty()) {
                error = "--spool needs a folder";
                return false;
            }
        } else if (is_flag(a, "--logon-answer") || is_flag(a, "--logon")) {
            if (!take_logon(argc, argv, i, out.logon, out.logon_answer, error)) return false;
        } else if (is_flag(a, "--speed")) {
            if (!take_count(argc, argv, i, "--speed", 0, 100000, n, error)) return false;
            if (n != 1200 && n != 2400) {
                error = "--speed takes 1200 or 2400";
                return false;
            }
            h.speed = static_cast<unsigned>(n);
        } else if (is_flag(a, "--manual-delay")) {
            if (!take_seconds(argc, argv, i, "--manual-delay", 3600, h.manual_delay_us, error)) return false;
        } else if (is_flag(a, "--ring-delay")) {
            if (!take_seconds(argc, argv, i, "--ring-delay", 60, h.ring_us, error)) return false;
        } else if (is_flag(a, "--idle-timeout")) {
            if (!take_seconds(argc, argv, i, "--idle-timeout", 86400, h.idle_timeout_us, error)) return false;
        } else if (is_flag(a, "--max-file-bytes")) {
            if (!take_count(argc, argv, i, "--max-file-bytes", 128, int64_t{1} << 40, n, error)) return false;
            h.max_file_bytes = static_cast<uint64_t>(n);
        } else if (is_flag(a, "--fault-silent-after-blocks")) {
            if (!take_count(argc, argv, i, "--fault-silent-after-blocks", 0, 1 << 30, n, error)) return false;
            h.silent_after_blocks = static_cast<int>(n);
        } else if (is_flag(a, "--fault-nak-every")) {
            if (!take_count(argc, argv, i, "--fault-nak-every", 1, 1 << 30, n, error)) return false;
            h.nak_every = static_cast<unsigned>(n);
        } else if (is_flag(a, "--fault-drop-after-bytes")) {
            if (!take_count(argc, argv, i, "--fault-drop-after-bytes", 1, int64_t{1} << 40, n, error)) return false;
            h.drop_after_bytes = n;
        } else if (is_flag(a, "--fault-close-after-bytes")) {
            if (!take_count(argc, argv, i, "--fault-close-after-bytes", 1, int64_t{1} << 40, n, error)) return false;
            out.close_after_bytes = n;
        } else if (std::strcmp(a, "--fault-wrong-logon") == 0) {
            h.wrong_logon = true;
        } else if (std::strcmp(a, "--fault-nofiles") == 0) {
            h.nofiles = true;
        } else if (std::strcmp(a, "--fault-no-start-nak") == 0) {
            h.no_start_nak = true;
        } else if (is_flag(a, "--fault-dial-result")) {
            if (!take_count(argc, argv, i, "--fault-dial-result", 0, 255, n, error)) return false;
            if (n != 3 && n != 6 && n != 7 && n != 8) {
                error = "--fault-dial-result takes 3 (NO CARRIER), 6 (NO DIALTONE), 7 (BUSY) or 8 (NO ANSWER)";
                return false;
            }
            h.dial_result = static_cast<int>(n);
        } else if (is_flag(a, "--fault-answer")) {
            if (!take_value(argc, argv, i, "--fault-answer", h.answer, error)) return false;
            if (h.answer.empty() || h.answer.size() > 7) {
                error = "--fault-answer takes 1 to 7 characters";
                return false;
            }
        } else {
            error = std::string("unknown option ") + a;
            return false;
        }
    }
    if (out.help || out.version) return true;
    if (!out.web_token.empty() && out.web.empty()) {
        error = "--web-token goes with --web";
        return false;
    }
    if (!out.web.empty() && out.web_token.empty() && !is_loopback_address(out.web_addr)) {
        error = "--web " + out.web + " listens beyond this machine: give --web-token FILE";
        return false;
    }
    if ((out.list || !out.show.empty()) && !out.web.empty()) {
        error = "--list and --show do not go with --web";
        return false;
    }
    if (out.list || !out.show.empty()) {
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
    if (out.pty && !out.device.empty()) {
        error = "give either --pty or a DEVICE, not both";
        return false;
    }
    if (!out.pty && out.device.empty() && out.answer.empty() && !out.listen && out.web.empty()) {
        error = "give --pty, a DEVICE, --answer DEVICE or --listen [ADDR:]PORT";
        return false;
    }
    if (out.tls_cert.empty() != out.tls_key.empty()) {
        error = "give --tls-cert and --tls-key together";
        return false;
    }
    if (!out.tls_cert.empty() && !out.listen) {
        error = "--tls-cert and --tls-key are for --listen";
        return false;
    }
    return true;
}

const char* host_usage_text()
{
    return "Usage: slidecast-host [OPTION]... (--pty | DEVICE | --answer DEVICE |\n"
           "                                   --listen [ADDR:]PORT)...\n"
           "       slidecast-host --list [--spool DIR]\n"
           "       slidecast-host --show ORDER-FOLDER [--spool DIR]\n"
           "       slidecast-host --web [ADDR:]PORT [--web-token FILE] [--spool DIR]\n"
           "The bureau's end of the line: a Hayes-style modem and the host that receives\n"
           "orders from slidecast and keeps each in a folder of the spool; or the host\n"
           "behind a real modem, or on the network. Runs until interrupted (SIGINT,\n"
           "SIGTERM), taking call after call on every line it serves.\n"
           "\n"
           "  --pty                make a pseudo-terminal pair and print the path to give\n"
           "                       slidecast (--com1 PATH) on standard output\n"
           "  DEVICE               serve a serial line (a tty such as /dev/ttyUSB0)\n"
           "  --answer DEVICE      answer calls with the Hayes modem on DEVICE: set it up,\n"
           "                       wait for RING, answer with ATA (repeatable)\n"
           "  --init TEXT          the modem's set-up command before ATE0V0S0=0\n"
           "                       (default ATZ)\n"
           "  --listen [ADDR:]PORT take calls over TCP on ADDR (default 127.0.0.1; give\n"
           "                       0.0.0.0 or [::] for every address); port 0: a free one.\n"
           "                       The address is printed on standard output\n"
           "  --tls-cert FILE      with --tls-key: speak TLS on --listen, with this\n"
           "                       certificate chain (PEM)\n"
           "  --tls-key FILE       the certificate's private key (PEM)\n"
           "  --max-calls N        network calls at the same time (default 16); one more\n"
           "                       is closed at once\n"
           "  --spool DIR          where orders are kept (default bureau/)\n"
           "  --logon TEXT         logon text expected from the caller (9 characters)\n"
           "  --logon-answer TEXT  answer to a good logon (12 characters)\n"
           "  --speed BPS          connection speed, 1200 or 2400 (default 2400); with\n"
           "                       --answer the speed of the line to the modem\n"
           "  --manual-delay S     with no dial command after the set-up, connect after S\n"
           "                       seconds, as for a number dialled by hand\n"
           "                       (default 5; 0: never)\n"
           "  --ring-delay S       from a dial command to the connection (default 2)\n"
           "  --idle-timeout S     hang up after S seconds of silence from the caller\n"
           "                       (default 60; 0: never)\n"
           "  --max-file-bytes N   a file is cut off at N bytes (default 16777216)\n"
           "  --watch-dsr          on a DEVICE, take the caller's DTR from DSR\n"
           "  --quiet              no messages on standard error but failures of the spool\n"
           "  --list               print one line per order of the spool (number, status,\n"
           "                       received, customer, pictures, bytes), oldest first\n"
           "  --show ORDER-FOLDER  print an order folder's order.txt (a path, or a name in\n"
           "                       the spool)\n"
           "  --web [ADDR:]PORT    serve the spool's inbox over HTTP (orders as they arrive,\n"
           "                       their pictures, done or open) beside the line, or alone\n"
           "                       without --pty or DEVICE; ADDR defaults to 127.0.0.1,\n"
           "                       PORT 0 takes a free port\n"
           "  --web-token FILE     every request to the inbox must carry the secret in FILE\n"
           "                       (as the password); needed when ADDR is not the loopback\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n"
           "\n"
           "Faults, for tests:\n"
           "  --fault-silent-after-blocks N  answer nothing after N blocks of a call\n"
           "  --fault-nak-every N            NAK every Nth block of a file once\n"
           "  --fault-drop-after-bytes N     hang up (NO CARRIER) after N bytes of a call\n"
           "  --fault-close-after-bytes N    close the line and exit after N bytes of a call\n"
           "  --fault-wrong-logon            refuse every logon\n"
           "  --fault-nofiles                answer NOFILES whatever arrived\n"
           "  --fault-no-start-nak           never ask for a file\n"
           "  --fault-dial-result CODE       answer a dial with 3, 6, 7 (BUSY) or 8\n"
           "  --fault-answer TEXT            closing answer in place of the number (1 to 7)\n";
}
