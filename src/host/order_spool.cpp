#include "host/order_spool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>


namespace {

constexpr unsigned first_number = 100001;
constexpr unsigned last_number = 9999999;     // the caller reads seven characters
const char* const counter_name = "/.order-number";
const char* const incoming_prefix = ".incoming-";
const char* const complete_beside = "confirmed";   // the complete description, before it is swapped in
// What the description says from the order's start until it ends: seen
// only when nothing more could be written.
const char* const unfinished = "the host could not finish storing the order, nor write why here";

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

// The number in a folder's name after `prefix` ("ORDER-123456",
// "ORDER-123456-...", ".incoming-123456"), or 0.
unsigned number_after(const std::string& name, const char* prefix)
{
    const size_t p = std::strlen(prefix);
    if (name.compare(0, p, prefix) != 0) return 0;
    unsigned v = 0;
    size_t i = p;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        if (i - p == 7) return 0;
        v = v * 10 + static_cast<unsigned>(name[i] - '0');
    }
    if (i == p || (i < name.size() && name[i] != '-')) return 0;
    return v;
}

unsigned folder_number(const std::string& name)
{
    return std::max(number_after(name, "ORDER-"), number_after(name, incoming_prefix));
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

bool order_spool_check(const std::string& root, std::string& why, int64_t group)
{
    if (!spool_make_dirs(root, group)) {
        why = "cannot make the folder: " + spool_last_error();
        return false;
    }
    if (!spool_probe(root)) {
        why = "cannot write there: " + spool_last_error();
        return false;
    }
    // The card numbers in it are the bureau's: an older spool folder that
    // others could read is closed now, and with it every order inside.
    if (!spool_set_access(root, group)) {
        why = (group < 0 ? "cannot make it private: "
                         : "cannot give it to group id " + std::to_string(group) + ": ") +
              spool_last_error();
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
    unsynced.clear();
    // The order's own two files keep their names; a picture called the same
    // gets a suffix.
    used = {"order.dat", "ordrtofc.new", "order.json", "order.txt"};
    facts = order_facts{};
    if (!spool_make_dirs(root, group)) {
        error = "cannot make the spool folder " + root + ": " + spool_last_error();
        return false;
    }
    // The order's number is taken now, under the spool's lock, so that it
    // is never given twice: not after a restart, not by another host on the
    // same spool. The folder is held locked while the call goes on; a folder
    // nobody holds is one that an ended run left behind.
    spool_lock counter;
    if (!spool_lock_file(counter, root + counter_name)) {
        error = "cannot lock " + root + counter_name + ": " + spool_last_error();
        return false;
    }
    unsigned n = std::max(first_number, next_number(counter));
    for (int tries = 0; tries < 100 && !open && n <= last_number; ++tries, ++n) {
        const std::string t = root + "/" + incoming_prefix + std::to_string(n);
        if (spool_make_dir(t)) {
            spool_lock_dir(held, t);
            temp = t;
            number = n;
            open = true;
        }
    }
    if (!open) {
        error = n > last_number ? "no order numbers left (the last is " + std::to_string(last_number) + ")"
                                : "cannot make a folder in " + root + ": " + spool_last_error();
    } else if (!spool_lock_write(counter, std::to_string(number + 1) + "\n", false)) {
        // Synced when the order ends, before it can be confirmed (finish):
        // the number is not given twice to orders that were.
        // The folder names still keep the numbers apart.
        error = "cannot write " + root + counter_name + ": " + spool_last_error();
        note(error);
    }
    spool_unlock(counter);
    // Written now, while there is room: a disk that the pictures fill still
    // leaves the order described as not confirmed. Not synced: until the
    // folder has its final name, a host that starts again describes it anew.
    described = false;
    if (open) {
        order_facts first;
        first.number = number;
        first.reason = unfinished;
        std::string why;
        described = write_first_order_report(temp, first, why);
    }
    return open;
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

void order_spool::record_file(const std::string& name, const std::string& sent)
{
    order_file_entry e;
    e.sent = sent;
    e.stored_as = name;
    describe_stored_file(temp + "/" + name, e);
    for (order_file_entry& f : facts.files)
        if (f.stored_as == name) {
            f = e;
            return;
        }
    facts.files.push_back(e);
}

bool order_spool::report(const std::string& folder, bool complete, const std::string& why,
                         const std::string& beside)
{
    facts.number = number ? number : facts.number;
    facts.complete = complete;
    facts.reason = complete ? "" : why;
    facts.notes = notes;
    std::string failed;
    if (write_order_report(folder, facts, failed, beside)) return true;
    error = failed;
    return false;
}

bool order_spool::begin_file(const std::string& name, const std::string& sent)
{
    drop_file();
    in_file = 0;
    file_name = name;
    file_sent = sent;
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
    // Synced with the rest of the order when it ends, off the calls' way.
    if (!spool_file_finish(file, size, false)) {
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
    unsynced.push_back(temp + "/" + final_name);
    record_file(final_name, file_sent);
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
    record_file(file_name, file_sent);
    return true;
}

bool order_spool::cut_file(const std::string& name, uint64_t old_size, uint64_t size)
{
    // Cut before it is synced with the rest of the order (end_file).
    if (!spool_truncate(temp + "/" + name, size, false)) {
        write_failed = true;
        error = "cannot cut " + name + " to " + std::to_string(size) + " bytes: " + spool_last_error();
        return false;
    }
    bytes -= old_size - size;
    for (const order_file_entry& f : facts.files)
        if (f.stored_as == name) {
            record_file(name, f.sent);
            break;
        }
    return true;
}

unsigned order_spool::next_number(const spool_lock& counter) const
{
    // The counter, and past every number a folder has (should the counter
    // have been lost).
    unsigned best = 0;
    const std::string text = spool_lock_read(counter);
    size_t digits = 0;
    for (; digits < text.size() && digits < 8 && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits)
        best = best * 10 + static_cast<unsigned>(text[digits] - '0');
    if (digits == 0) {
        // No counter to trust: past every folder's number (a listing of the
        // whole spool, only then).
        for (const std::string& n : spool_names(root)) best = std::max(best, folder_number(n) + 1);
        return best;
    }
    // A few looks, not a listing: the numbers a folder already has are passed.
    const auto taken = [this](unsigned n) {
        const std::string x = std::to_string(n);
        return spool_is_dir(root + "/ORDER-" + x) || spool_is_dir(root + "/ORDER-" + x + "-INCOMPLETE") ||
               spool_is_dir(root + "/.incoming-" + x);
    };
    while (taken(best)) ++best;
    return best;
}

std::string order_spool::log_line(const std::string& when, const std::string& folder, bool complete,
                                  const std::string& confirmation) const
{
    std::string line = when + " " + (folder.empty() ? "-" : folder) + " files=" + std::to_string(files) +
                       " bytes=" + std::to_string(bytes) + " confirmation=" +
                       (complete ? (confirmation.empty() ? std::to_string(number) : log_word(confirmation))
                                 : std::string("-")) +
                       (complete ? " complete" : " incomplete") + (peer.empty() ? "" : " peer=" + peer);
    for (size_t i = 0; i < notes.size(); ++i) {
        // The dropped ones stood before a closing note.
        if (notes_dropped && i == max_notes) line += "; and " + std::to_string(notes_dropped) + " more notes";
        line += "; " + notes[i];
    }
    if (notes_dropped && notes.size() <= max_notes)
        line += "; and " + std::to_string(notes_dropped) + " more notes";
    return line;
}

unsigned order_spool::finish(bool complete, const std::string& when, const std::string& confirmation,
                             std::string& folder)
{
    folder = temp;
    drop_file();
    const unsigned reserved = number;
    number = 0;
    confirmed = false;
    reason.clear();
    spool_failure.clear();
    spool_failed = false;
    if (!open) complete = false;
    const std::string ending = notes.empty() ? "" : notes.back();   // why it is incomplete, when it is
    // A confirmation is a promise that the order is on the disk for good, and
    // its description says complete only once it is. The folder is
    // described as not confirmed from its start (or now, when that could not
    // be written then), so that whatever fails later, also on a full disk
    // with no room for another word, the order is not described as complete.
    // The complete description is written beside it and swapped in, a
    // rename that can be swapped back without room. Then the folder's names,
    // its new name in the spool and the log line, each synced before the
    // next step.
    std::string at = temp;        // where the folder is
    bool swapped = false;         // the complete description is in place
    std::string refusal;          // why a complete order is not confirmed after all
    auto failed = [&](const std::string& why) {
        error = why;
        spool_failure += (spool_failure.empty() ? "" : "; ") + why;
    };
    auto refuse = [&](const std::string& why) {
        error = why;
        spool_failed = true;
        note(why, true);
        refusal = why;
        std::string ignored;
        if (swapped) swapped = !swap_order_report(at, complete_beside, ignored);
        complete = false;
    };
    // A step that failed: what a complete order cannot be confirmed with.
    auto trouble = [&](const std::string& why) {
        if (complete) refuse(why);
        else failed(why);
    };
    // The confirmed name taken back.
    auto unname = [&] {
        const std::string back = folder + "-INCOMPLETE";
        if (!spool_rename(root + "/" + folder, root + "/" + back)) {
            failed("cannot rename " + at + " to " + back + ": " + spool_last_error());
            return;
        }
        folder = back;
        at = root + "/" + back;
        spool_sync_dir(root);
    };
    if (open) {
        facts.number = reserved;
        // The counter that gave the order its number, and the files: a
        // confirmation promises their bytes.
        if (!spool_sync_file(root + counter_name))
            trouble("cannot sync " + root + counter_name + ": " + spool_last_error());
        for (const std::string& f : unsynced)
            if (!spool_sync_file(f)) trouble("cannot sync " + f + ": " + spool_last_error());
        unsynced.clear();
        if (complete) {
            std::string why;
            if (!described && !report(temp, false, unfinished)) refuse(error);
            else if (!report(temp, true, "", complete_beside)) refuse(error);
            else if (!swap_order_report(temp, complete_beside, why)) refuse(why);
            else swapped = true;
        } else if (!report(temp, false, ending)) {
            failed(error);
            note(error);
        }
        if (!spool_sync_dir(temp) && complete) refuse("cannot sync " + temp + ": " + spool_last_error());
        const std::string name = "ORDER-" + std::to_string(reserved) + (complete ? "" : "-INCOMPLETE");
        if (spool_rename(temp, root + "/" + name)) {
            number = reserved;
            folder = name;
            at = root + "/" + name;
            if (!spool_sync_dir(root) && complete) {
                refuse("cannot sync " + root + ": " + spool_last_error());
                unname();
            }
        } else {
            const std::string why = "cannot rename " + temp + " to " + name + ": " + spool_last_error();
            if (complete) {
                refuse(why);
            } else {
                failed(why);
                note(why);
            }
        }
    }
    const bool made = spool_make_dirs(root, group);
    log_failed = !made || !spool_append_line(root + "/orders.log", log_line(when, folder, complete, confirmation));
    if (log_failed) {
        const std::string log_error = "cannot write " + root + "/orders.log: " + spool_last_error();
        if (complete && number) {
            // Not in the bureau's record: not confirmed either.
            refuse(log_error);
            unname();
            // The line may be there all the same (its sync failed): one that
            // says the order is incomplete comes after it.
            log_failed = !made || !spool_append_line(root + "/orders.log", log_line(when, folder, false, ""));
        } else {
            failed(log_error);
        }
        error = log_error;
    }
    if (open && !refusal.empty()) {
        // The reason, where room is left for it; else the first description stays.
        const std::string keep = error;
        if (report(at, false, refusal)) spool_sync_dir(at);
        error = keep;
    }
    if (open && (complete || !refusal.empty())) remove_order_report_beside(at, complete_beside);
    spool_unlock(held);
    confirmed = complete && number != 0;
    if (!confirmed) reason = !refusal.empty() ? refusal : !ending.empty() ? ending : "not confirmed";
    open = false;
    return number;
}

std::vector<std::string> order_spool::recover(const std::string& when)
{
    std::vector<std::string> said;
    if (!spool_is_dir(root)) return said;   // a new spool: nothing left behind
    spool_lock counter;
    if (!spool_lock_file(counter, root + counter_name)) {
        said.push_back("cannot lock " + root + counter_name + ": " + spool_last_error());
        return said;
    }
    for (const std::string& name : spool_names(root)) {
        if (name.compare(0, std::strlen(incoming_prefix), incoming_prefix) != 0) continue;
        const std::string from = root + "/" + name;
        spool_lock mine;
        if (!spool_is_dir(from) || !spool_lock_dir(mine, from)) continue;   // a call going on now
        // Its own number when it has one and it is free, else the next.
        unsigned n = number_after(name, incoming_prefix);
        order_facts f;
        // A complete description left beside is not the truth any more.
        remove_order_report_beside(from, complete_beside);
        describe_folder(from, f);
        // A folder that could not be renamed when its call ended keeps the
        // reason it was given; one whose host stopped meanwhile has none yet.
        std::string said_reason;
        bool said_complete = false;
        if (!read_order_status(from, said_complete, said_reason) || said_complete || said_reason.empty() ||
            said_reason == unfinished)
            said_reason = "the host stopped during this call";
        f.reason = said_reason;
        f.notes = {f.reason + " (found at start)"};
        f.received = spool_modified(from);
        uint64_t bytes_in = 0;
        for (const order_file_entry& e : f.files) bytes_in += e.bytes;
        const size_t files_in = f.files.size();
        std::string why;
        std::string to = "ORDER-" + std::to_string(n) + "-INCOMPLETE";
        bool moved = n != 0 && !spool_is_dir(root + "/" + to);
        if (moved) {
            f.number = n;
            if (!write_order_report(from, f, why)) said.push_back(why);
            moved = spool_rename(from, root + "/" + to);
        }
        for (int tries = 0; !moved && tries < 100; ++tries) {
            n = std::max(first_number, next_number(counter));
            if (n > last_number) break;
            to = "ORDER-" + std::to_string(n) + "-INCOMPLETE";
            f.number = n;
            if (!write_order_report(from, f, why) && tries == 0) said.push_back(why);
            moved = spool_rename(from, root + "/" + to);
            if (moved) spool_lock_write(counter, std::to_string(n + 1) + "\n");
        }
        spool_unlock(mine);
        if (!moved) {
            said.push_back("cannot rename " + from + ": " + spool_last_error());
            continue;
        }
        said.push_back(name + " of a call an earlier run did not finish is now " + to);
        spool_sync_dir(root);
        const std::string line = when + " " + to + " files=" + std::to_string(files_in) + " bytes=" +
                                 std::to_string(bytes_in) +
                                 " confirmation=- incomplete; " + f.notes[0];
        if (!spool_append_line(root + "/orders.log", line))
            said.push_back("cannot write " + root + "/orders.log: " + spool_last_error());
    }
    spool_unlock(counter);
    return said;
}

bool order_spool::log_no_order(const std::string& when, const std::string& why)
{
    log_failed = !spool_make_dirs(root, group) ||
                 !spool_append_line(root + "/orders.log", when + " - files=0 bytes=0 confirmation=- incomplete" +
                                                             (peer.empty() ? "" : " peer=" + peer) + "; " + why);
    if (log_failed) error = "cannot write " + root + "/orders.log: " + spool_last_error();
    return !log_failed;
}
