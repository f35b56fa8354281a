/*
 * Describes an order folder as order.json for programs and order.txt for people, and reads the
 * descriptions back to list and show a spool. The writing side takes order_facts plus the raw
 * bytes of order.dat and ordrtofc.new; both texts are built from the same order_dat_view, so they
 * agree on lines and comments. A new pair can be written under dot names beside the current one
 * and swapped in later. The listing side trusts neither source alone: it joins the folder's name,
 * its order.json and the bureau's mark into one summary, from which both lists are made.
 */
#include "host/order_report.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/order_mark.h"
#include "host/sha256.h"
#include "platform/host_line/spool_view.h"
#include "platform/host_line/host_port_spool.h"
#include "platform/terminal/cp437.h"
#include "records/cust_rec.h"
#include "records/order_files_layout.h"
#include "records/order_table.h"

using json = nlohmann::json;

namespace {

constexpr size_t max_order_file = 1 << 20;   // order files read for the report
// The longest order.dat must stay below the cap, or read_small would cut it and the report would
// lose its end.
static_assert(max_order_file > order_dat_size(order_lines));

}  // namespace

bool order_folder_named_incomplete(const std::string& name)
{
    return name.find("-INCOMPLETE") != std::string::npos;
}

// Whatever is neither of the two order files nor a partial one counts as a picture. The comparison
// is case-sensitive, as the stored names are.
bool is_picture_file(const std::string& s)
{
    return s != "order.dat" && s != "ordrtofc.new" &&
           !(s.size() >= 8 && s.compare(s.size() - 8, 8, ".partial") == 0);
}

// Returns 0 for a name that is no order folder, so callers use the number as a test as well.
// ORDER-100003-INCOMPLETE gives 100003; ORDER-12X gives 0. At most eight digits are read, which
// keeps the sum within an unsigned, and a ninth digit gives 0 because only a dash may follow the
// number.
unsigned order_folder_number(const std::string& name)
{
    if (name.compare(0, 6, "ORDER-") != 0) return 0;
    unsigned v = 0;
    size_t i = 6;
    for (; i < name.size() && i < 14 && name[i] >= '0' && name[i] <= '9'; ++i) v = v * 10 + (name[i] - '0');
    if (i == 6 || (i < name.size() && name[i] != '-')) return 0;
    return v;
}

namespace {

std::string text_of(const char* p, size_t n) { return cp437_utf8(p, n); }

// A terminated field: its text up to the terminator or the field's end.
template <size_t N>
std::string field(const char (&f)[N])
{
    return text_of(f, strnlen(f, N));
}

// Characters (not bytes) of UTF-8 text, for layout.
size_t width(const std::string& s)
{
    // UTF-8 continuation bytes have 10 as their top bits and are left out, so a two-byte accented
    // letter counts as one column.
    size_t n = 0;
    for (char c : s)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Fills on the right up to `w` characters. Longer text is returned whole, pushing the columns
// after it along and losing nothing.
std::string pad(const std::string& s, size_t w)
{
    const size_t n = width(s);
    return n >= w ? s : s + std::string(w - n, ' ');
}

// Fills on the left, so the text ends at column `w`.
std::string rpad(const std::string& s, size_t w)
{
    const size_t n = width(s);
    return n >= w ? s : std::string(w - n, ' ') + s;
}

// Leaves `out` empty when there is no such file. Bytes past max_order_file are dropped without
// making the read fail, so a true result does not promise the whole file.
bool read_small(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    if (!spool_is_file(path)) return false;
    return spool_read_file(path, [&](const uint8_t* p, size_t n) {
        if (out.size() < max_order_file) out.insert(out.end(), p, p + std::min(n, max_order_file - out.size()));
    });
}

// What order.dat holds, as far as it holds it. Its lines are the picture
// records of the contents when they are whole, else as many as fit.
struct order_dat_view {
    bool has_customer = false;
    cust_rec customer{};
    std::vector<order_line> lines;
    bool has_comments = false;
    std::string comment[order_comments];
};

order_dat_view view_of(const std::vector<uint8_t>& d, const std::vector<uint8_t>& contents)
{
    order_dat_view v;
    // Without a whole customer part nothing else is looked at: the lines and comments lie behind
    // it.
    if (d.size() < order_customer_size) return v;
    v.has_customer = true;
    std::memcpy(&v.customer, d.data(), sizeof(cust_rec));
    // Starts from the number of whole lines that could fit, which may wrongly count comment bytes
    // as lines. A whole ordrtofc.new gives the better number: with room for ten lines and three
    // pictures listed, three are taken. Failing that, an order.dat of a whole length tells its own
    // count.
    size_t n = (d.size() - order_customer_size) / order_line_size;
    if (order_tofc_whole(contents.size())) n = std::min<size_t>(n, order_tofc_lines(contents.size()));
    else if (order_dat_whole(d.size())) n = order_dat_lines(d.size());
    for (size_t i = 0; i < n && i < static_cast<size_t>(order_lines); ++i) {
        order_line l;
        // Copied out, not pointed at, because a line may start at any byte offset of the buffer.
        std::memcpy(&l, d.data() + order_line_offset(i), sizeof l);
        v.lines.push_back(l);
    }
    // The comments begin where the lines end, so their place depends on the count settled above.
    // They are taken only when order.dat is long enough for that many lines and the comments too.
    const size_t lines = v.lines.size();
    if (d.size() >= order_dat_size(lines)) {
        v.has_comments = true;
        for (int k = 0; k < order_comments; ++k) {
            const char* c = reinterpret_cast<const char*>(d.data() + order_comment_offset(lines, k));
            v.comment[k] = text_of(c, strnlen(c, order_comment_size));
        }
    }
    return v;
}

// An order line's picture name: blank-padded in a list from a tofc, and
// trailing blanks mean nothing in a DOS name.
std::string line_file(const order_line& l)
{
    std::string s = field(l.file_name);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

template <size_t N>
std::string card(const char (&f)[N])
{
    return masked_card(f, strnlen(f, N));
}

// An empty `beside` gives the real name, any other a dot name of its own, which describe_folder
// skips. The writing, swapping and removing of a pair all get their names here and in txt_name, so
// they must be given the same `beside`.
std::string json_name(const std::string& beside) { return beside.empty() ? "order.json" : ".order.json." + beside; }
std::string txt_name(const std::string& beside) { return beside.empty() ? "order.txt" : ".order.txt." + beside; }

}  // namespace

// Hides a card number but for its end, for both reports. Blanks and dashes are dropped before
// counting, so that the way the customer typed it does not change how much is shown.
std::string masked_card(const char* p, size_t n)
{
    std::string kept;   // the characters of the number, separators dropped
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '-') kept += p[i];
    // At most half of the characters are ever shown: 16 show their last four, six show three, and
    // a single one shows none.
    const size_t shown = std::min<size_t>(4, kept.size() / 2);
    const size_t hidden = kept.size() - shown;
    const bool grouped = kept.size() > 8;
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        // Groups of four are counted from the end, and only for more than eight characters.
        // Sixteen digits ending in 1234 give **** **** **** 1234; fifteen begin with a group of
        // three stars.
        if (grouped && i > 0 && (kept.size() - i) % 4 == 0) out += ' ';
        out += i < hidden ? std::string("*") : cp437_utf8(&kept[i], 1);
    }
    return out;
}

// Six digits with leading zeros, seven from a million on: 42 gives 000042 and 1234567 stays as it
// is. Only the last seven digits are kept, so 12345678 gives 2345678.
std::string order_confirmation(unsigned n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, n < 1000000 ? "%06u" : "%07u", n % 10000000);
    return buf;
}

// Empty for a negative time, which stands for unknown here, and for one the C library cannot break
// down or print. Callers that want null in JSON test the sign themselves.
std::string iso_utc(int64_t t)
{
    if (t < 0) return "";
    const time_t at = static_cast<time_t>(t);
    tm u{};
    char buf[64];
    if (!gmtime_r(&at, &u) || !std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u)) return "";
    return buf;
}

namespace {

// n digits at t[at] as a number; false when they are not all there.
bool digits_at(const std::string& t, size_t at, size_t n, int& out)
{
    // The length is tested before any character is read, so callers may ask for digits past the
    // end of the text.
    if (at + n > t.size()) return false;
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

// "THH:MM[:SS[.fraction]]" at t[at], moving at past it.
bool time_at(const std::string& t, size_t& at, int& h, int& mi, int& s)
{
    // Here `at` is still on the T, or the blank in its place. In T10:30 the hour is at at + 1, the
    // colon at at + 3 and the minutes at at + 4, six characters in all. Seconds that are not given
    // leave `s` as the caller set it.
    if (!digits_at(t, at + 1, 2, h) || at + 3 >= t.size() || t[at + 3] != ':' || !digits_at(t, at + 4, 2, mi))
        return false;
    at += 6;
    if (at < t.size() && t[at] == ':') {
        if (!digits_at(t, at + 1, 2, s)) return false;
        at += 3;
        // Parts of a second: the order's times are whole seconds.
        if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
            const size_t from = ++at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
            // A point or comma must have at least one digit after it: 10:30:00. is refused,
            // 10:30:00.5 is taken as 10:30:00.
            if (at == from) return false;
        }
    }
    // A leap second written as 60 is refused as well.
    return h <= 23 && mi <= 59 && s <= 59;
}

// "Z" or an offset ("+05:30", "-0800", "+01") at t[at]: seconds east of UTC.
bool zone_at(const std::string& t, size_t& at, int& east)
{
    east = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
        return true;
    }
    if (at >= t.size() || (t[at] != '+' && t[at] != '-')) return true;   // none: UTC
    int oh = 0, om = 0;
    // Just past the sign and two hour digits; a colon here is optional. For -0800 the minutes are
    // read from this place at once, for +05:30 after one more step.
    size_t next = at + 3;
    if (!digits_at(t, at + 1, 2, oh)) return false;
    if (next < t.size() && t[next] == ':') ++next;
    if (next < t.size()) {
        if (!digits_at(t, next, 2, om)) return false;
        next += 2;
    }
    if (oh > 23 || om > 59) return false;
    // +05:30 gives 19800 and -0800 gives -28800. The position moves only now, when the whole
    // offset has been accepted.
    east = (t[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    at = next;
    return true;
}

}  // namespace

// Takes a date alone (midnight UTC), a date with a Z, or a date and time with an optional zone.
// `seconds` is written only on success. The size test has to come first, since the dashes at 4 and
// 7 are read directly.
bool parse_iso_utc(const std::string& t, int64_t& seconds)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, east = 0;
    if (t.size() < 10 || !digits_at(t, 0, 4, y) || t[4] != '-' || !digits_at(t, 5, 2, mo) || t[7] != '-' ||
        !digits_at(t, 8, 2, d))
        return false;
    size_t at = 10;
    if (at < t.size() && (t[at] == 'T' || t[at] == 't' || t[at] == ' ')) {
        if (!time_at(t, at, h, mi, s) || !zone_at(t, at, east)) return false;
    } else if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    }
    // Anything left over after the last part makes the text invalid, so trailing words are not
    // silently ignored.
    if (at != t.size() || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    tm u{};
    u.tm_year = y - 1900;
    u.tm_mon = mo - 1;
    u.tm_mday = d;
    u.tm_hour = h;
    u.tm_min = mi;
    u.tm_sec = s;
    // timegm puts the fields in range as it converts, which is what the next test relies on:
    // February 30 of 2024 comes back as March 1 and is refused.
    const time_t v = timegm(&u);
    // A day the month has not (February 30) comes back as another.
    if (u.tm_mday != d || u.tm_mon != mo - 1) return false;
    // A zone east of UTC is ahead of it, so its offset is taken off: 05:30 at +05:30 is 00:00 UTC.
    seconds = static_cast<int64_t>(v) - east;
    return true;
}

// Counts and hashes in one pass, so that size and sum describe the same bytes.
bool describe_stored_file(const std::string& path, order_file_entry& e)
{
    sha256 h;
    uint64_t n = 0;
    const bool ok = spool_read_file(path, [&](const uint8_t* p, size_t k) {
        h.add(p, k);
        n += k;
    });
    // Set even when the read failed: the count is then what was read until that point, and the
    // empty sum marks the entry as unread. The reports show such a sum as null or as question
    // marks.
    e.bytes = n;
    e.sha256 = ok ? h.hex() : "";
    return ok;
}

void describe_folder(const std::string& folder, order_facts& f)
{
    std::vector<std::string> names = spool_names(folder);
    // Sorted so that the reports list the files in the same order whatever order the folder gives
    // them in.
    std::sort(names.begin(), names.end());
    f.files.clear();
    for (const std::string& n : names) {
        // Dot names are temporary files and reports still beside the current ones; order.json and
        // order.txt are the host's own description, not something the caller sent.
        if (n.empty() || n[0] == '.' || n == "order.json" || n == "order.txt") continue;
        if (!spool_is_file(folder + "/" + n)) continue;
        order_file_entry e;
        e.stored_as = n;
        // The name as the caller sent it. The ending comes off before the next line looks for
        // order.dat, so order.dat.partial is also listed as sent under the name BILLINGS.DAT.
        e.sent = n.size() > 8 && n.compare(n.size() - 8, 8, ".partial") == 0 ? n.substr(0, n.size() - 8) : n;
        if (e.sent == "order.dat") e.sent = "BILLINGS.DAT";
        describe_stored_file(folder + "/" + n, e);
        f.files.push_back(e);
    }
}

std::string order_json_text(const order_facts& f, const std::vector<uint8_t>& order_dat,
                            const std::vector<uint8_t>& contents)
{
    const order_dat_view v = view_of(order_dat, contents);
    json j = json::object();
    j["order_number"] = f.number;
    j["status"] = f.complete ? "complete" : "incomplete";
    if (!f.complete) j["reason"] = f.reason;
    // Unknown values are written as null and not left out, so a reader finds the same keys in
    // every report; only `reason` depends on the status.
    j["received"] = f.received >= 0 ? json(iso_utc(f.received)) : json(nullptr);
    j["caller"] = f.caller.empty() ? json(nullptr) : json(f.caller);
    if (v.has_customer) {
        const cust_rec& c = v.customer;
        j["customer"] = {
            {"bill_name", field(c.bill_name)},     {"bill_company", field(c.bill_company)},
            {"bill_addr1", field(c.bill_addr1)},   {"bill_addr2", field(c.bill_addr2)},
            {"bill_city", field(c.bill_city)},     {"bill_state", field(c.bill_state)},
            {"bill_zip", field(c.bill_zip)},       {"bill_phone", field(c.bill_phone)},
            {"card_number", card(c.card_number)}, {"card_expiry", field(c.card_expiry)},
            {"po_number", field(c.po_number)},     {"ship_name", field(c.ship_name)},
            {"ship_addr1", field(c.ship_addr1)},   {"ship_addr2", field(c.ship_addr2)},
            {"ship_city", field(c.ship_city)},     {"ship_state", field(c.ship_state)},
            {"ship_zip", field(c.ship_zip)},       {"dial_number", field(c.dial_number)},
            {"tone_dial", field(c.tone_dial)},     {"auto_dial", field(c.auto_dial)},
            // Copies: the record is packed, its fields not aligned for a reference.
            {"com_port", static_cast<int>(c.com_port)}, {"baud_rate", static_cast<int>(c.baud_rate)},
        };
    } else {
        j["customer"] = nullptr;
    }
    json lines = json::array();
    for (const order_line& l : v.lines)
        lines.push_back({{"image_no", static_cast<int>(l.image_no)}, {"file", line_file(l)},
                         {"slide", static_cast<int>(l.qty_slide)}, {"color_print", static_cast<int>(l.qty_color)},
                         {"bw_print", static_cast<int>(l.qty_bw)}, {"overhead", static_cast<int>(l.qty_overhead)}});
    j["lines"] = lines;
    j["comments"] = v.has_comments ? json::array({v.comment[0], v.comment[1]}) : json::array();
    json files = json::array();
    for (const order_file_entry& e : f.files)
        files.push_back({{"name", text_of(e.sent.data(), e.sent.size())},
                         {"stored_as", e.stored_as},
                         {"bytes", e.bytes},
                         {"sha256", e.sha256.empty() ? json(nullptr) : json(e.sha256)}});
    j["files"] = files;
    json notes = json::array();
    for (const std::string& n : f.notes) notes.push_back(n);
    j["notes"] = notes;
    // Names and the caller's text may hold bytes that are not UTF-8. With this handler they are
    // replaced in the output; the default one would throw and no report would be written.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string order_txt_text(const order_facts& f, const std::vector<uint8_t>& order_dat,
                           const std::vector<uint8_t>& contents)
{
    const order_dat_view v = view_of(order_dat, contents);
    std::string t = "Order " + std::to_string(f.number) + (f.complete ? ", complete" : ", incomplete");
    if (f.received >= 0) t += ", received " + iso_utc(f.received);
    if (!f.caller.empty()) t += " from " + f.caller;
    t += "\n";
    if (!f.complete) t += "Not confirmed: " + f.reason + "\n";
    t += "\n";
    const std::string rule(64, '_');
    if (v.has_customer) {
        const cust_rec& c = v.customer;
        // Bill-to on the left in 30 columns, ship-to on the right. A longer left text shifts its
        // own row only.
        auto two = [&](const std::string& a, const std::string& b) { t += "       " + pad(a, 30) + " " + b + "\n"; };
        t += "  Bill To:                         Ship To:\n";
        two(field(c.bill_name), field(c.ship_name));
        if (c.bill_company[0]) t += "       " + field(c.bill_company) + "\n";
        two(field(c.bill_addr1), field(c.ship_addr1));
        if (c.bill_addr2[0] || c.ship_addr2[0]) two(field(c.bill_addr2), field(c.ship_addr2));
        two(field(c.bill_city) + ", " + field(c.bill_state) + "  " + field(c.bill_zip),
            field(c.ship_city) + ", " + field(c.ship_state) + "  " + field(c.ship_zip));
        t += "       " + field(c.bill_phone) + "\n\n";
        if (c.card_number[0] || c.card_expiry[0])
            t += "       " + card(c.card_number) + "  Exp: " + field(c.card_expiry) + "\n";
        if (c.po_number[0]) t += "  PO # " + field(c.po_number) + "\n\n";
    } else {
        t += "  (no customer record: order.dat did not arrive whole)\n\n";
    }
    t += rule + "\n";
    t += "     Image File                   Slide   Color    B&W    Over\n";
    t += "                                          Print   Print   Head\n";
    t += rule + "\n\n";
    long total[4] = {0, 0, 0, 0};
    char buf[128];
    for (const order_line& l : v.lines) {
        std::snprintf(buf, sizeof buf, "                  %3d     %3d     %3d    %3d\n", l.qty_slide, l.qty_color,
                      l.qty_bw, l.qty_overhead);
        // The name is added outside `buf`, so its length cannot cut off the quantities. Twelve
        // columns hold a full DOS name, eight characters, a point and three more.
        t += "     " + rpad(line_file(l), 12) + buf;
        total[0] += l.qty_slide;
        total[1] += l.qty_color;
        total[2] += l.qty_bw;
        total[3] += l.qty_overhead;
    }
    std::snprintf(buf, sizeof buf, "\n        TOTAL                      %3ld     %3ld     %3ld    %3ld\n", total[0],
                  total[1], total[2], total[3]);
    t += rule + buf;
    if (v.has_comments) t += "\n   " + v.comment[0] + "\n   " + v.comment[1] + "\n";
    t += "\nFiles received:\n";
    for (const order_file_entry& e : f.files) {
        std::snprintf(buf, sizeof buf, " %10llu bytes  ", static_cast<unsigned long long>(e.bytes));
        const std::string sent = text_of(e.sent.data(), e.sent.size());
        // The 64 question marks are as wide as a SHA-256 in hex, which keeps the columns straight
        // for a file that could not be read.
        t += "  " + pad(e.stored_as, 16) + buf + (e.sha256.empty() ? std::string(64, '?') : e.sha256) +
             (sent != e.stored_as ? "  sent as " + sent : "") + "\n";
    }
    if (f.files.empty()) t += "  none\n";
    if (!f.notes.empty()) {
        t += "\nNotes:\n";
        for (const std::string& n : f.notes) t += "  " + n + "\n";
    }
    return t;
}

// Builds both texts in memory before touching the disk. With an empty `beside` each file is
// replaced in place through a temporary name; otherwise the pair is put under dot names, and the
// current reports stay as they are until swap_order_report.
bool write_order_report(const std::string& folder, const order_facts& f, std::string& error,
                        const std::string& beside)
{
    std::vector<uint8_t> order_dat, contents;
    // The results are not looked at: a missing file leaves its vector empty, and the reports then
    // say that there is no customer record.
    read_small(folder + "/order.dat", order_dat);
    read_small(folder + "/ordrtofc.new", contents);
    const std::string j = order_json_text(f, order_dat, contents);
    const std::string t = order_txt_text(f, order_dat, contents);
    // Names from the line never start with a dot: the temporary names are free.
    auto put = [&](const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        if (beside.empty()) return spool_replace_file(path, folder + "/." + name + ".new", text.data(), text.size());
        // A file left under this name by an earlier attempt goes first.
        spool_remove(path);
        return spool_write_file(path, text.data(), text.size());
    };
    if (!put(json_name(beside), j) || !put(txt_name(beside), t)) {
        error = "cannot write the order's description in " + folder + ": " + spool_last_error();
        return false;
    }
    return true;
}

// Reads back what order_json_text wrote. On false, both outputs keep the values they had.
bool read_order_status(const std::string& folder, bool& complete, std::string& reason)
{
    std::vector<uint8_t> text;
    if (!read_small(folder + "/order.json", text)) return false;
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string()) return false;
    // Any status text other than complete counts as incomplete, so an unknown word never passes
    // for a confirmed order.
    complete = j["status"] == "complete";
    reason = j.contains("reason") && j["reason"].is_string() ? j["reason"].get<std::string>() : "";
    return true;
}

bool write_first_order_report(const std::string& folder, const order_facts& f, std::string& error)
{
    // Whatever the facts say, the first report is incomplete, so a host that stops midway leaves
    // no folder described as confirmed. The empty vectors make the customer null and the lines
    // empty.
    order_facts first = f;
    first.complete = false;
    const std::string j = order_json_text(first, {}, {});
    // Nothing is known of the order yet: its status alone.
    const std::string t = "Order " + std::to_string(f.number) + ", incomplete\nNot confirmed: " + f.reason + "\n";
    if (!spool_write_file(folder + "/order.json", j.data(), j.size(), false) ||
        !spool_write_file(folder + "/order.txt", t.data(), t.size(), false)) {
        error = "cannot write the order's description in " + folder + ": " + spool_last_error();
        return false;
    }
    return true;
}

// Puts the pair written with the same `beside` in place, order.json first. `beside` must not be
// empty, or both names would be the real ones.
bool swap_order_report(const std::string& folder, const std::string& beside, std::string& error)
{
    const std::string j = folder + "/order.json", t = folder + "/order.txt";
    if (spool_swap(folder + "/" + json_name(beside), j)) {
        if (spool_swap(folder + "/" + txt_name(beside), t)) return true;
        // The message is made before the undo below, while the last spool error is still that of
        // order.txt. The undo passes the same two paths again, so it relies on spool_swap
        // exchanging the files; it keeps an old order.txt from standing next to a new order.json.
        error = "cannot rename " + folder + "/" + txt_name(beside) + ": " + spool_last_error();
        spool_swap(folder + "/" + json_name(beside), j);
        return false;
    }
    error = "cannot rename " + folder + "/" + json_name(beside) + ": " + spool_last_error();
    return false;
}

// Needs a `beside` that is not empty: an empty one names order.json and order.txt themselves, and
// they would be removed.
void remove_order_report_beside(const std::string& folder, const std::string& beside)
{
    spool_remove(folder + "/" + json_name(beside));
    spool_remove(folder + "/" + txt_name(beside));
}

namespace {

// One order as the lists show it. `status` is the word for the text list and may become done;
// `complete` keeps whether the order was confirmed, whatever the mark says.
struct summary {
    unsigned number = 0;
    std::string status, received, customer;
    unsigned pictures = 0;
    uint64_t bytes = 0;
    bool complete = false;       // confirmed: neither its name nor order.json says otherwise
    bool done = false;           // marked done by the bureau
    bool described = false;      // it has a readable order.json
    std::string reason;          // why it is incomplete
};

// Text from a file shown on the terminal: no control characters.
std::string shown(const std::string& s)
{
    // Works byte by byte and leaves bytes from 0x80 up alone, so UTF-8 letters survive while an
    // escape or newline becomes a question mark.
    std::string out;
    for (char c : s) out += static_cast<uint8_t>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

summary summarise(const std::string& folder, const std::string& name)
{
    summary s;
    s.number = order_folder_number(name);
    s.status = order_folder_named_incomplete(name) ? "incomplete" : "complete";
    std::string text;
    const bool read = spool_read_in(folder, "order.json", 4u << 20, text);
    // An unreadable file gives null and bad JSON a discarded value. Neither is an object, so both
    // take the same way out below.
    const json j = read ? json::parse(text, nullptr, false) : json();
    const bool done = read_order_mark(folder).done;
    s.done = done;
    // The reason for an order known as incomplete by its name alone; a reason in order.json that
    // is not empty takes its place further down.
    if (s.status == "incomplete") s.reason = named_incomplete_reason;
    // With no usable description the name alone decides whether the order is complete, and the
    // pictures and bytes stay at zero.
    if (!j.is_object()) {
        s.complete = s.status == "complete";
        s.received = "?";
        s.customer = "(no order.json)";
        if (done) s.status = "done";
        return s;
    }
    s.described = true;
    // Incomplete when either its name or its description says so.
    if (j.contains("status") && j["status"].is_string() && s.status != "incomplete")
        s.status = j["status"].get<std::string>();
    // Settled before the mark changes `status`, or an order marked done would no longer count as
    // complete.
    s.complete = s.status == "complete";
    if (!s.complete && j.contains("reason") && j["reason"].is_string() && !j["reason"].get<std::string>().empty())
        s.reason = j["reason"].get<std::string>();
    if (done) s.status = "done";
    if (j.contains("received") && j["received"].is_string()) s.received = j["received"].get<std::string>();
    else s.received = "?";
    if (j.contains("customer") && j["customer"].is_object() && j["customer"].contains("bill_name") &&
        j["customer"]["bill_name"].is_string())
        s.customer = j["customer"]["bill_name"].get<std::string>();
    if (j.contains("files") && j["files"].is_array())
        for (const json& e : j["files"]) {
            if (!e.is_object()) continue;
            order_file_entry f;
            if (e.contains("stored_as") && e["stored_as"].is_string()) f.stored_as = e["stored_as"].get<std::string>();
            // Sizes that are negative, fractional or no number at all add nothing to the total.
            if (e.contains("bytes") && e["bytes"].is_number_unsigned()) s.bytes += e["bytes"].get<uint64_t>();
            if (is_picture_file(f.stored_as)) ++s.pictures;
        }
    return s;
}

// Open is confirmed and not done; --open and --done together take both.
bool wanted(const summary& s, const order_list_filter& f)
{
    // With neither flag set, orders of any state pass. A confirmed order marked done is taken by
    // --done only, and so is an incomplete one marked done; an incomplete one without the mark is
    // taken by neither flag.
    if ((f.open || f.done) && !(f.open && s.complete && !s.done) && !(f.done && s.done)) return false;
    int64_t received = 0;
    // The moment itself is included. An order whose time is unknown ("?") does not parse, so it is
    // left out as soon as `since` is given.
    return !f.since || (parse_iso_utc(s.received, received) && received >= *f.since);
}

// The spool's order folders that the filter takes, oldest first.
std::vector<std::pair<std::string, summary>> listed(const std::string& spool, const order_list_filter& f)
{
    // The folders themselves: a symbolic link in the spool is no order.
    std::vector<std::pair<unsigned, std::string>> folders;
    for (const spool_entry& e : spool_entry_kinds(spool))
        if (e.kind == spool_entry::dir && order_folder_number(e.name)) folders.emplace_back(order_folder_number(e.name), e.name);
    // Sorted by number, then by name: 99999 comes before 100000, which sorting by name alone would
    // turn round.
    std::sort(folders.begin(), folders.end());
    std::vector<std::pair<std::string, summary>> out;
    for (const auto& [number, name] : folders) {
        summary s = summarise(spool + "/" + name, name);
        if (wanted(s, f)) out.emplace_back(name, std::move(s));
    }
    return out;
}

}  // namespace

std::string spool_list_text(const std::string& spool, const order_list_filter& filter)
{
    std::string out;
    char buf[96];
    for (const auto& [name, s] : listed(spool, filter)) {
        // The status and the time come from a file and may be of any length; snprintf cuts them to
        // the buffer.
        std::snprintf(buf, sizeof buf, "%-8u %-11s %-21s ", s.number, s.status.c_str(), s.received.c_str());
        std::string line = buf + pad(shown(s.customer.empty() ? "-" : s.customer), 31);
        std::snprintf(buf, sizeof buf, "%3u %-8s %10llu %s\n", s.pictures, s.pictures == 1 ? "picture" : "pictures",
                      static_cast<unsigned long long>(s.bytes), s.bytes == 1 ? "byte" : "bytes");
        // The whole line is cleaned again because the status and the time in it have not been yet.
        // The last part is added afterwards, since shown() would turn its newline into a question
        // mark.
        out += shown(line) + buf;
    }
    return out;
}

std::string spool_list_json(const std::string& spool, const order_list_filter& filter)
{
    json out = json::array();
    for (const auto& [name, s] : listed(spool, filter)) {
        // Unlike the text list, the mark has a key of its own here, so a program can tell a
        // confirmed order that is done from an incomplete one that is done.
        json o = {{"order_number", s.number}, {"folder", name},
                  {"status", s.complete ? "complete" : "incomplete"}, {"done", s.done}};
        if (!s.complete) o["reason"] = s.reason;
        int64_t received = 0;
        // Parsed and written anew, so that times with an offset come out in one form:
        // 10:00:00+02:00 becomes 08:00:00Z. What does not parse, such as the "?" of summarise,
        // becomes null.
        o["received"] = parse_iso_utc(s.received, received) ? json(iso_utc(received)) : json(nullptr);
        // Without a readable order.json the summary holds a placeholder for the text list, which
        // must not pass for a customer's name here.
        o["customer"] = s.described && !s.customer.empty() ? json(s.customer) : json(nullptr);
        o["pictures"] = s.pictures;
        o["bytes"] = s.bytes;
        out.push_back(std::move(o));
    }
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// The order folder `what` names: a folder of the spool by its name or its
// number as --list shows it ("100003" for ORDER-100003 or
// ORDER-100003-INCOMPLETE), or a path to one. Never a symbolic link.
bool find_order_folder(const std::string& spool, const std::string& what, std::string& dir)
{
    // Digits alone are always taken as an order number, never as a folder's name. The number is
    // compared as text, so 0100003 does not find order 100003.
    const bool digits = !what.empty() && what.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        for (const spool_entry& e : spool_entry_kinds(spool))
            if (e.kind == spool_entry::dir && order_folder_number(e.name) &&
                std::to_string(order_folder_number(e.name)) == what) {
                dir = spool + "/" + e.name;
                return true;
            }
        return false;
    }
    const size_t slash = what.find_last_of('/');
    // A bare name is looked up in the spool, while one with a slash is a path of its own, not
    // relative to the spool. For /ORDER-7 the parent is the root, which substr would have left
    // empty.
    const std::string parent = slash == std::string::npos ? spool : slash == 0 ? "/" : what.substr(0, slash);
    const std::string name = slash == std::string::npos ? what : what.substr(slash + 1);
    spool_entry e;
    // A path that ends in a slash leaves no name and is refused.
    if (name.empty() || !spool_entry_of(parent, name, e) || e.kind != spool_entry::dir) return false;
    dir = parent + "/" + name;
    return true;
}

}  // namespace

// Gives order.txt as it is stored, without building it anew. `error` is set only on false, and
// tells an unknown folder from an order.txt that cannot be read.
bool order_show_text(const std::string& spool, const std::string& folder, std::string& text, std::string& error)
{
    std::string dir;
    if (!find_order_folder(spool, folder, dir)) {
        error = folder + ": no such order folder";
        return false;
    }
    text.clear();
    if (!spool_read_in(dir, "order.txt", 4u << 20, text)) {
        error = dir + "/order.txt: cannot be read (missing, not a file of its own, or unreadable)";
        return false;
    }
    return true;
}
