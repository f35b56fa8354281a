// slidecast's command line: its option table, which drives the parsing and
// --help, and the reading of a port's network device.
#include "app/flags.h"

#include "app/option_table.h"

namespace {

using arg = const option_arg&;

// The flag, not the text, records that a folder was given, so a second operand is refused even
// when the first was an empty string.
bool set_picture_folder(app_settings& s, arg a, std::string& error)
{
    if (s.has_picture_arg) {
        error = "extra operand '" + a.value + "'";
        return false;
    }
    s.picture_arg = a.value;
    s.has_picture_arg = true;
    return true;
}

// The shortest value accepted is three characters, such as a=/, so a drive never gets an empty
// folder. The letter keeps the case it was typed in, and each use adds a pair to the list.
bool set_drive(app_settings& s, arg a, std::string& error)
{
    const std::string& v = a.value;
    if (v.size() < 3 || v[1] != '=' || !((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z'))) {
        error = "--drive takes X=DIR, for example --drive a=/media/floppy";
        return false;
    }
    s.drives.emplace_back(v[0], v.substr(2));
    return true;
}

// --com1 .. --com4: a device, "host", or a network device that must read well.
bool set_com(app_settings& s, arg a, std::string& error)
{
    // The parsed target is only a check and is dropped; the port keeps the text as typed. Anything
    // without a tcp: or tls: prefix is stored unchecked.
    net_target t;
    if (is_net_device(a.value) && !parse_net_target(a.value, t, error)) {
        // The flag goes in front so that the message tells which port was wrong, as in "--com2
        // tcp:x: give tcp:HOST:PORT or tls:HOST:PORT".
        error = std::string(a.flag) + " " + error;
        return false;
    }
    // The sixth character of the flag is the port's digit: --com3 gives '3' - '1' = 2, the third
    // slot. A row that uses this setter must therefore be named --com1 to --com4.
    s.com[a.flag[5] - '1'] = a.value;
    return true;
}

bool set_tls_ca(app_settings& s, arg a, std::string& error)
{
    s.tls_ca = a.value;
    return option_value_given(a, "a file", error);
}

bool set_connect_timeout(app_settings& s, arg a, std::string& error)
{
    return option_seconds(a, 600, s.connect_timeout_us, error);
}

// The match is exact, so Board is refused. The value is stored before the test, so the setting
// holds the bad text after a failure.
bool set_preview(app_settings& s, arg a, std::string& error)
{
    s.preview = a.value;
    if (s.preview == "terminal" || s.preview == "board") return true;
    error = "--preview takes terminal or board";
    return false;
}

// The setting is written only on a match, so a refused name leaves the earlier mode in place.
bool set_preview_mode(app_settings& s, arg a, std::string& error)
{
    const struct {
        const char* name;
        picture_mode mode;
    } modes[] = {{"kitty", picture_mode::kitty},
                 {"iterm", picture_mode::iterm},
                 {"sixel", picture_mode::sixel},
                 {"symbols", picture_mode::symbols}};
    for (const auto& m : modes)
        if (a.value == m.name) {
            s.preview_mode = m.mode;
            return true;
        }
    error = "--preview-mode takes kitty, iterm, sixel or symbols";
    return false;
}

// Commas count towards the 30 characters: 1,5551234 uses nine of them. Spaces, dashes and an empty
// value are refused.
bool set_number(app_settings& s, arg a, std::string& error)
{
    s.number = a.value;
    if (!s.number.empty() && s.number.size() <= 30 &&
        s.number.find_first_not_of("0123456789,") == std::string::npos)
        return true;
    error = "--number takes up to 30 digits and commas";
    return false;
}

using app_option = option<app_settings>;

// In --help's order.
const app_option options[] = {
    {"PICTURE-FOLDER", nullptr, nullptr, set_picture_folder},   // in the usage line
    {"--drive", "X=DIR", "let drive X: stand for the folder DIR (repeatable)", set_drive},
    {"--com1", "DEV",
     "device of a serial port (default /dev/ttyS0 .. ttyS3);\n"
     "'host' connects the port to the built-in bureau host;\n"
     "tcp:HOST:PORT or tls:HOST:PORT makes it a modem that\n"
     "calls the bureau over the internet",
     set_com, nullptr, "--com1 DEV .. --com4 DEV"},
    {"--com2", "DEV", nullptr, set_com},
    {"--com3", "DEV", nullptr, set_com},
    {"--com4", "DEV", nullptr, set_com},
    {"--tls-ca", "FILE",
     "trust only the CA certificates in FILE for tls: (default:\n"
     "the system's trusted certificates)",
     set_tls_ca},
    {"--pace", nullptr, "pace internet calls at the modem's connect speed", option_switch<&app_settings::pace>},
    {"--connect-timeout", "S",
     "an internet call that is not through within S seconds\n"
     "gives NO CARRIER (default 30)",
     set_connect_timeout},
    {"--printer", "DEST",
     "lp (the default printer; the default), lp:QUEUE, or a\n"
     "file that printouts are appended to",
     option_text<&app_settings::printer>},
    {"--board", "DEV",
     "character device or FIFO of the display board\n"
     "(default none)",
     option_text<&app_settings::board>},
    {"--preview", "WHERE",
     "where F2 shows a picture: terminal (the default without\n"
     "--board) or board (the default with it)",
     set_preview},
    {"--preview-mode", "MODE",
     "how the terminal draws it: kitty, iterm, sixel or symbols\n"
     "(default: the best the terminal has)",
     set_preview_mode},
    {"--logon", "TEXT", "logon text sent to the host (9 characters)", option_fixed_text<&app_settings::logon, 9>},
    {"--logon-answer", "TEXT", "answer expected from the host (12 characters)",
     option_fixed_text<&app_settings::logon_answer, 12>},
    {"--number", "DIGITS", "number to call in a new cust.dat", set_number},
    {"--spool", "DIR", "where the built-in host keeps orders (default bureau/)", option_text<&app_settings::spool>},
    {"--mono", nullptr, "monochrome screen (also when NO_COLOR is set)", option_switch<&app_settings::mono>},
    {"--help", nullptr, "show this help and exit", option_switch<&app_settings::help>, "-h"},
    {"--version", nullptr, "show the version and exit", option_switch<&app_settings::version>, "-V"},
};

// Both parse_flags and usage_text use this one table, so a row added to the array reaches both. It
// is defined after the array because objects at this level are initialised in order of definition.
const option_table<app_settings> table{options};

}  // namespace

// compare cuts the range to the string's length, so an empty or shorter text is simply unequal and
// nothing is thrown. The prefix must be lower case; TCP: is taken for an ordinary device name.
bool is_net_device(const std::string& dev)
{
    return dev.compare(0, 4, "tcp:") == 0 || dev.compare(0, 4, "tls:") == 0;
}

// The error text is set first so that each early return carries it, and it is cleared only on
// success. After a failure past the prefix test, out may be partly filled and must not be used.
bool parse_net_target(const std::string& dev, net_target& out, std::string& error)
{
    error = dev + ": give tcp:HOST:PORT or tls:HOST:PORT";
    if (!is_net_device(dev)) return false;
    out = net_target{};
    // The second letter tells the two prefixes apart: 'l' in tls:, 'c' in tcp:.
    out.tls = dev[1] == 'l';
    bool bracketed = false;
    // Only the part after the prefix is split, so tcp:[::1]:23 passes on [::1]:23. Whether
    // brackets were there is kept for the colon test that follows.
    if (!net_split_host_port(dev.substr(4), false, out.host, out.port, bracketed)) return false;
    // An IPv6 address needs its brackets.
    if (!bracketed && out.host.find(':') != std::string::npos) return false;
    if (out.host.empty() || out.host.size() > 253 || out.port == 0) return false;
    // The cast keeps bytes above 127 from turning negative where char is signed and being refused
    // as control characters. Refusing '/' and '@' keeps out URL forms such as user@host.
    for (char c : out.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return false;
    error.clear();
    return true;
}

// Options are parsed first, then checked against each other. On false, out may already hold some
// of the settings.
bool parse_flags(int argc, char** argv, app_settings& out, std::string& error)
{
    if (!parse_options(argc, argv, {table}, out, error)) return false;
    // set_com sees one port at a time, so this rule has to wait until all are read: --com1 host
    // with --com3 host counts 2 and is refused.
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
    // The text is built on the first call and kept until the program ends, so the returned pointer
    // stays valid and the caller must not free it.
    static const std::string text = option_help(
        "Usage: slidecast [OPTION]... [PICTURE-FOLDER]\n"
        "Pick pictures from PICTURE-FOLDER (default: the current folder) into an order\n"
        "and send it to the bureau by modem, write it to a disk or print it.\n"
        "\n",
        {table});
    return text.c_str();
}
