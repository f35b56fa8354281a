#include "app/flags.h"

#include <cstring>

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

}  // namespace

bool parse_flags(int argc, char** argv, app_settings& out, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::string v;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            out.help = true;
        } else if (std::strcmp(a, "--version") == 0) {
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
            out.com[a[5] - '1'] = v;
        } else if (is_flag(a, "--printer")) {
            if (!take_value(argc, argv, i, "--printer", out.printer, error)) return false;
        } else if (is_flag(a, "--board")) {
            if (!take_value(argc, argv, i, "--board", out.board, error)) return false;
        } else if (is_flag(a, "--logon-answer")) {
            if (!take_value(argc, argv, i, "--logon-answer", out.logon_answer, error)) return false;
            if (out.logon_answer.size() != 12) {
                error = "--logon-answer takes exactly 12 characters";
                return false;
            }
        } else if (is_flag(a, "--logon")) {
            if (!take_value(argc, argv, i, "--logon", out.logon, error)) return false;
            if (out.logon.size() != 9) {
                error = "--logon takes exactly 9 characters";
                return false;
            }
        } else if (is_flag(a, "--number")) {
            if (!take_value(argc, argv, i, "--number", out.number, error)) return false;
            if (out.number.empty() || out.number.size() > 30 ||
                out.number.find_first_not_of("0123456789,") != std::string::npos) {
                error = "--number takes up to 30 digits and commas";
                return false;
            }
        } else if (is_flag(a, "--spool")) {
            if (!take_value(argc, argv, i, "--spool", out.spool, error)) return false;
        } else if (a[0] == '-' && a[1] != '\0') {
            error = std::string("unknown option ") + a;
            return false;
        } else if (!out.has_picture_arg) {
            out.picture_arg = a;
            out.has_picture_arg = true;
        }
        // Further arguments are ignored: only the first names the picture folder.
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
           "                       device of a serial port (defaults /dev/ttyS0 .. /dev/ttyS3);\n"
           "                       'host' connects the port to the built-in bureau host\n"
           "  --printer DEST       lp (the default printer, the default), lp:QUEUE, or a file\n"
           "  --board DEV          character device or FIFO of the display board (default none)\n"
           "  --logon TEXT         logon text sent to the host (9 characters)\n"
           "  --logon-answer TEXT  answer expected from the host (12 characters)\n"
           "  --number DIGITS      number to call in a new cust.dat\n"
           "  --spool DIR          where the built-in host keeps orders (default bureau/)\n"
           "  --mono               monochrome screen (also when NO_COLOR is set)\n"
           "  --help               show this help and exit\n"
           "  --version            show the version and exit\n";
}
