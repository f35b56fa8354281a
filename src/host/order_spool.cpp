#include "host/order_spool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>


namespace {

constexpr unsigned first_number = 100001;

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

size_t trimmed_length(const uint8_t* name, size_t n)
{
    while (n > 0 && (name[n - 1] == 0 || name[n - 1] == ' ')) --n;
    return n;
}

// The number of an order folder ("ORDER-123456" or "ORDER-123456-..."), or 0.
unsigned folder_number(const std::string& name)
{
    if (name.compare(0, 6, "ORDER-") != 0) return 0;
    unsigned v = 0;
    size_t i = 6;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && i < 15; ++i)
        v = v * 10 + static_cast<unsigned>(name[i] - '0');
    if (i == 6 || (i < name.size() && name[i] != '-')) return 0;
    return v;
}

// Text from elsewhere as one word of the log.
std::string log_word(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
        if (c <= ' ' || c >= 0x7F) c = '_';
    return s.empty() ? "-" : s;
}

}  // namespace

std::string safe_file_name(const uint8_t* name, size_t n)
{
    n = trimmed_length(name, n);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = name[i];
        char c = std::isalnum(b) && b < 128 ? static_cast<char>(b)
                 : b == '.' || b == '-' || b == '_' ? static_cast<char>(b)
                                                    : '_';
        if (c == '.' && (out.empty() || out.back() == '.')) c = '_';
        out += c;
    }
    return out.empty() ? "UNNAMED" : out;
}

std::string shown_name(const uint8_t* name, size_t n)
{
    n = trimmed_length(name, n);
    std::string out;
    for (size_t i = 0; i < n; ++i) out += name[i] >= 0x20 && name[i] < 0x7F ? static_cast<char>(name[i]) : '?';
    return out;
}

bool order_spool_check(const std::string& root, std::string& why)
{
    if (!spool_make_dirs(root)) {
        why = "cannot make the folder: " + spool_last_error();
        return false;
    }
    if (!spool_probe(root)) {
        why = "cannot write there: " + spool_last_error();
        return false;
    }
    return true;
}

bool order_spool::begin()
{
    open = false;
    temp.clear();
    files = 0;
    bytes = 0;
    notes.clear();
    notes_dropped = 0;
    write_failed = false;
    log_failed = false;
    error.clear();
    spool_file_close(file);
    in_file = 0;
    // The order's own two files keep their names; a picture called the same
    // gets a suffix.
    used = {"order.dat", "ordrtofc.new"};
    if (!spool_make_dirs(root)) {
        error = "cannot make the spool folder " + root + ": " + spool_last_error();
        return false;
    }
    for (unsigned k = 1; k < 10000; ++k) {
        const std::string t = root + "/.incoming-" + std::to_string(k);
        if (spool_make_dir(t)) {
            temp = t;
            open = true;
            return true;
        }
    }
    error = "cannot make a folder in " + root + ": " + spool_last_error();
    return false;
}

std::string order_spool::claim(const std::string& wanted)
{
    const size_t dot = wanted.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? wanted : wanted.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : wanted.substr(dot);
    std::string name = wanted;
    for (unsigned k = 2; std::find(used.begin(), used.end(), lower(name)) != used.end(); ++k)
        name = base + "-" + std::to_string(k) + ext;
    used.push_back(lower(name));
    return name;
}

bool order_spool::begin_file(const std::string& name)
{
    drop_file();
    in_file = 0;
    file_name = name;
    if (!open || !spool_file_create(file, temp + "/" + name)) {
        write_failed = true;
        error = "cannot make " + name + ": " + (open ? spool_last_error() : "no order folder");
        return false;
    }
    return true;
}

bool order_spool::add_to_file(const uint8_t* data, size_t n)
{
    if (!spool_file_write(file, data, n)) {
        write_failed = true;
        error = "cannot write " + file_name + ": " + spool_last_error();
        return false;
    }
    in_file += n;
    return true;
}

bool order_spool::end_file(uint64_t size, const std::string& final_name)
{
    const bool was_open = file_open();
    if (!spool_file_finish(file, size)) {
        write_failed = true;
        error = "cannot store " + file_name + ": " + (was_open ? spool_last_error() : "not open");
        return false;
    }
    if (final_name != file_name && !spool_rename(temp + "/" + file_name, temp + "/" + final_name)) {
        write_failed = true;
        error = "cannot rename " + file_name + " to " + final_name + ": " + spool_last_error();
        return false;
    }
    ++files;
    bytes += size;
    return true;
}

bool order_spool::drop_file()
{
    if (!file_open()) return false;
    if (!spool_file_close(file)) {
        write_failed = true;
        error = "cannot store " + file_name + ": " + spool_last_error();
    }
    if (in_file == 0) {
        spool_remove(temp + "/" + file_name);
        return false;
    }
    ++files;
    bytes += in_file;
    return true;
}

bool order_spool::cut_file(const std::string& name, uint64_t old_size, uint64_t size)
{
    if (!spool_truncate(temp + "/" + name, size)) {
        write_failed = true;
        error = "cannot cut " + name + " to " + std::to_string(size) + " bytes: " + spool_last_error();
        return false;
    }
    bytes -= old_size - size;
    return true;
}

bool order_spool::store(const std::string& name, const std::vector<uint8_t>& data)
{
    if (!open) return false;
    if (!spool_write_file(temp + "/" + name, data.data(), data.size())) {
        write_failed = true;
        error = "cannot write " + name + ": " + spool_last_error();
        note(error);
        return false;
    }
    ++files;
    bytes += data.size();
    return true;
}

unsigned order_spool::next_number()
{
    unsigned best = first_number - 1;
    for (const std::string& n : spool_names(root)) best = std::max(best, folder_number(n));
    return best + 1;
}

unsigned order_spool::finish(bool complete, const std::string& when, const std::string& confirmation,
                             std::string& folder)
{
    unsigned number = 0;
    folder = temp;
    if (open) {
        // Another host on the same spool may take a number first: try on.
        for (int tries = 0; tries < 100 && number == 0; ++tries) {
            const unsigned n = next_number() + static_cast<unsigned>(tries);
            const std::string name = "ORDER-" + std::to_string(n) + (complete ? "" : "-INCOMPLETE");
            if (spool_rename(temp, root + "/" + name)) {
                number = n;
                folder = name;
            }
        }
        if (number == 0) {
            error = "cannot rename " + temp + ": " + spool_last_error();
            note(error);
        }
    }
    std::string line = when + " " + (folder.empty() ? "-" : folder) + " files=" + std::to_string(files) +
                       " bytes=" + std::to_string(bytes) + " confirmation=" +
                       (complete && number ? (confirmation.empty() ? std::to_string(number)
                                                                   : log_word(confirmation))
                                           : std::string("-")) +
                       (complete && number ? " complete" : " incomplete");
    for (size_t i = 0; i < notes.size(); ++i) {
        // The dropped ones stood before a closing note.
        if (notes_dropped && i == max_notes) line += "; and " + std::to_string(notes_dropped) + " more notes";
        line += "; " + notes[i];
    }
    if (notes_dropped && notes.size() <= max_notes)
        line += "; and " + std::to_string(notes_dropped) + " more notes";
    log_failed = !spool_make_dirs(root) || !spool_append_line(root + "/orders.log", line);
    if (log_failed) error = "cannot write " + root + "/orders.log: " + spool_last_error();
    open = false;
    return number;
}

bool order_spool::log_no_order(const std::string& when, const std::string& why)
{
    log_failed = !spool_make_dirs(root) ||
                 !spool_append_line(root + "/orders.log", when + " - files=0 bytes=0 confirmation=- incomplete; " + why);
    if (log_failed) error = "cannot write " + root + "/orders.log: " + spool_last_error();
    return !log_failed;
}
