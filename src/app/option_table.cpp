/*
 * Sorts command line words, matches them to flags, fetches their values, lays out help and checks
 * values. The header's parse loop classifies a word, looks for its entry, and takes a value only
 * once a flag has matched; the entry's apply function may then call the checks, which explain a
 * refusal in error.
 */
#include "app/option_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace option_detail {

arg_kind classify(const char* a, bool operands_only)
{
    // An empty word and a lone "-" are operands, and so is a second "--".
    if (operands_only || a[0] != '-' || a[1] == '\0') return arg_kind::operand;
    if (std::strcmp(a, "--") == 0) return arg_kind::end_of_flags;
    return arg_kind::flag;
}

namespace {

bool matches_one(const char* a, const char* flag, bool takes_value)
{
    if (!flag) return false;
    if (!takes_value) return std::strcmp(a, flag) == 0;
    const size_t n = std::strlen(flag);
    // Equal prefixes prove that a[n] can be read; testing it keeps "--spooler" from matching
    // "--spool".
    return std::strncmp(a, flag, n) == 0 && (a[n] == '\0' || a[n] == '=');
}

}  // namespace

bool matches(const char* a, const char* flag, const char* alias, bool takes_value)
{
    return matches_one(a, flag, takes_value) || matches_one(a, alias, takes_value);
}

bool take_value(int argc, char** argv, int& i, const char* flag, std::string& value, std::string& error)
{
    // The first '=' splits, so "--drive=C=dir" gives "C=dir"; "--drive=" succeeds with an empty
    // value.
    const char* eq = std::strchr(argv[i], '=');
    if (eq) {
        value = eq + 1;
        return true;
    }
    if (i + 1 >= argc) {
        error = std::string(flag) + " needs a value";
        return false;
    }
    // The next word is taken even if it starts with '-'; moving i keeps the parse loop from
    // reading it again.
    value = argv[++i];
    return true;
}

void add_help_entry(std::string& out, const std::string& left, const char* help, int column)
{
    const size_t indent = static_cast<size_t>(column);
    std::string line = "  " + left;
    // The text beside the flag when there is room for a space, else below it.
    if (line.size() + 1 > indent) {
        out += line + "\n";
        line.clear();
    }
    for (const char* p = help;;) {
        const char* end = std::strchr(p, '\n');
        line.resize(indent, ' ');
        line.append(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
        out += line + "\n";
        line.clear();
        if (!end) break;
        p = end + 1;
    }
}

}  // namespace option_detail

bool option_value_given(const option_arg& a, const char* what, std::string& error)
{
    if (!a.value.empty()) return true;
    error = std::string(a.flag) + " needs " + what;
    return false;
}

bool option_count(const option_arg& a, int64_t lo, int64_t hi, int64_t& out, std::string& error)
{
    const std::string& v = a.value;
    char* end = nullptr;
    // strtoll reports overflow through errno and never clears it, so an older error would refuse a
    // good number.
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        error = std::string(a.flag) + " takes a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi);
        return false;
    }
    out = n;
    return true;
}

bool option_seconds(const option_arg& a, int hi, uint64_t& out, std::string& error)
{
    const std::string& v = a.value;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // strtod accepts "nan", which passes both range comparisons; only isfinite stops it.
    if (v.empty() || *end != '\0' || !std::isfinite(d) || d < 0 || d > hi) {
        error = std::string(a.flag) + " takes seconds from 0 to " + std::to_string(hi);
        return false;
    }
    // Adding a half rounds to the nearest microsecond: 0.0000007 becomes 1, not 0.
    out = static_cast<uint64_t>(d * 1e6 + 0.5);
    return true;
}

bool option_length(const option_arg& a, size_t length, std::string& error)
{
    // Counts bytes, so a UTF-8 letter outside ASCII takes more than one.
    if (a.value.size() == length) return true;
    error = std::string(a.flag) + " takes exactly " + std::to_string(length) + " characters";
    return false;
}
