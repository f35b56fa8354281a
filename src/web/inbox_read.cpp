/*
 * Turns the texts in one order folder into the row and the full order that the inbox shows.
 * read_order checks the folder, reads its three texts and lists its entries, then passes them to
 * order_of. That function calls summary_of for the row and joins the description's file list with
 * what is on disk. Missing or mistyped JSON values become empty strings or zeros, so a damaged
 * description gives a thinner order, not an error. No state is kept between calls.
 */
#include "web/inbox_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "host/order_mark.h"
#include "host/order_report.h"
#include "platform/terminal/cp437.h"
#include "records/tofc_record.h"

using json = nlohmann::json;

namespace {

// Gives "" when j is not an object, the key is absent or the value is not a string, so callers can
// pass a null json without testing it first.
std::string text_at(const json& j, const char* key)
{
    if (!j.is_object()) return "";
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Whole numbers only: the string "3" and the fraction 2.5 both count as 0.
long number_at(const json& j, const char* key)
{
    if (!j.is_object()) return 0;
    const auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<long>() : 0;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Cuts the padding of fixed-width record fields, trailing spaces and NULs in any mix; leading
// spaces stay.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Picture names and their descriptions from ordrtofc.new (record 0 is the
// header), by upper-case name.
std::map<std::string, std::string> descriptions_of(const std::string& contents)
{
    std::map<std::string, std::string> out;
    // The division drops a cut-off last record, and empty contents give 0, so the loop never
    // starts.
    const size_t n = contents.size() / sizeof(tofc_record);
    for (size_t i = 1; i < n; ++i) {
        tofc_record r;
        // Copied out because the string's bytes need not be aligned for a tofc_record.
        std::memcpy(&r, contents.data() + i * sizeof r, sizeof r);
        const std::string name = trimmed(std::string(r.name, sizeof r.name));
        if (name.empty()) continue;
        // emplace keeps the first record when a name occurs twice. Keys are converted to UTF-8
        // before upper-casing, and lookups must be upper-cased and trimmed the same way to match.
        out.emplace(upper(cp437_utf8(name.data(), name.size())),
                    cp437_utf8(r.description, trimmed(std::string(r.description, sizeof r.description)).size()));
    }
    return out;
}

// Case matters here; is_tga upper-cases the name first, while ".partial" is matched as written.
bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool is_tga(const std::string& name)
{
    return ends_with(upper(name), ".TGA");
}

// The prefix picks the address: "ship_" reads ship_name, ship_company and so on. The values are
// given by position, so their order must follow the fields of inbox_party.
inbox_party party_of(const json& c, const char* prefix)
{
    auto at = [&](const char* key) { return text_at(c, (std::string(prefix) + key).c_str()); };
    return {at("name"), at("company"), at("addr1"), at("addr2"), at("city"), at("state"), at("zip"), at("phone")};
}

// Needs a fresh summary and a description that passed parse_description: quantities, bytes,
// pictures, ship_to and comments are added to what s already holds.
void fill_summary(inbox_summary& s, const json& j)
{
    s.readable = true;
    // The name wins over what order.json says.
    const bool named_incomplete = order_folder_named_incomplete(s.folder);
    s.complete = !named_incomplete && text_at(j, "status") == "complete";
    s.reason = text_at(j, "reason");
    if (named_incomplete && s.reason.empty()) s.reason = named_incomplete_reason;
    s.received = text_at(j, "received");
    // The conditional yields a copy whose life the reference extends; without a customer it is a
    // null json, and every text below comes out empty.
    const json& c = j.contains("customer") ? j["customer"] : json();
    s.customer = text_at(c, "bill_name");
    s.company = text_at(c, "bill_company");
    for (const std::string& line : address_lines(party_of(c, "ship_")))
        s.ship_to += (s.ship_to.empty() ? "" : "\n") + line;
    if (j.contains("comments") && j["comments"].is_array())
        for (const json& t : j["comments"])
            if (t.is_string() && !t.get<std::string>().empty()) s.comments.push_back(t.get<std::string>());
    if (j.contains("lines") && j["lines"].is_array())
        for (const json& l : j["lines"]) {
            // Totals over all lines: slide counts of 2 and 3 on two lines make 5.
            s.qty[qty_slide] += number_at(l, "slide");
            s.qty[qty_color] += number_at(l, "color_print");
            s.qty[qty_bw] += number_at(l, "bw_print");
            s.qty[qty_overhead] += number_at(l, "overhead");
        }
    if (j.contains("files") && j["files"].is_array())
        for (const json& f : j["files"]) {
            if (!f.is_object()) continue;
            if (f.contains("bytes") && f["bytes"].is_number_unsigned()) s.bytes += f["bytes"].get<uint64_t>();
            if (is_picture_file(text_at(f, "stored_as"))) ++s.pictures;
        }
}

// order.json as an order's description: an object with its number and status.
json parse_description(const std::string& text)
{
    if (text.empty()) return json();
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so fails
    // the next test.
    json j = json::parse(text, nullptr, false);
    // An order number of -5 or "12" is refused as well; the null result is what callers take as
    // unreadable.
    if (!j.is_object() || !j.contains("order_number") || !j["order_number"].is_number_unsigned() ||
        !j.contains("status") || !j["status"].is_string())
        return json();
    return j;
}

}  // namespace

std::vector<std::string> address_lines(const inbox_party& p)
{
    std::vector<std::string> out;
    for (const std::string* line : {&p.name, &p.company, &p.addr1, &p.addr2})
        if (!line->empty()) out.push_back(*line);
    // Separators appear only between parts that exist: Austin, TX and 78701 give "Austin, TX
    // 78701", while a zip alone gives "78701".
    std::string city = p.city;
    if (!p.state.empty()) city += (city.empty() ? "" : ", ") + p.state;
    if (!p.zip.empty()) city += (city.empty() ? "" : "  ") + p.zip;
    if (!city.empty()) out.push_back(city);
    if (!p.phone.empty()) out.push_back(p.phone);
    return out;
}

// The allowed characters include no slash or dot, so the name stays a single path segment when
// read_order joins it to the spool. A name of 64 characters passes, one of 65 does not.
bool is_order_folder_name(const std::string& name)
{
    if (order_folder_number(name) == 0) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return name.size() <= 64;
}

inbox_summary summary_of(const std::string& folder, const std::string& order_json,
                         const std::string& status_json)
{
    inbox_summary s;
    s.folder = folder;
    s.number = order_folder_number(folder);
    // Stands only when the description is unreadable; otherwise fill_summary sets it again from
    // both name and status.
    s.complete = !order_folder_named_incomplete(folder);
    order_mark m;
    parse_order_mark(status_json, m);
    s.done = m.done;
    const json j = parse_description(order_json);
    if (!j.is_null()) fill_summary(s, j);
    return s;
}

// The summary comes first because its readable flag later decides how unlisted files are treated.
inbox_order order_of(const std::string& folder, const std::string& order_json,
                     const std::string& status_json, const std::string& contents,
                     const std::vector<spool_entry>& entries)
{
    inbox_order o;
    o.summary = summary_of(folder, order_json, status_json);
    order_mark m;
    if (parse_order_mark(status_json, m)) o.changed = m.changed;
    const auto described = descriptions_of(contents);
    auto description = [&](const std::string& name) {
        const auto it = described.find(upper(trimmed(name)));
        return it == described.end() ? std::string() : it->second;
    };
    // Points into entries, which outlives the map. Being sorted, it also adds the unlisted files
    // in name order.
    std::map<std::string, const spool_entry*> present;
    for (const spool_entry& e : entries)
        if (e.kind == spool_entry::file) present[e.name] = &e;

    const json j = parse_description(order_json);
    if (!j.is_null()) {
        o.caller = text_at(j, "caller");
        if (j.contains("customer") && j["customer"].is_object()) {
            const json& c = j["customer"];
            o.has_customer = true;
            o.bill = party_of(c, "bill_");
            o.ship = party_of(c, "ship_");
            o.po_number = text_at(c, "po_number");
            o.card_number = text_at(c, "card_number");
            o.card_expiry = text_at(c, "card_expiry");
        }
        if (j.contains("lines") && j["lines"].is_array())
            for (const json& l : j["lines"]) {
                inbox_line line;
                line.image_no = static_cast<int>(number_at(l, "image_no"));
                line.file = text_at(l, "file");
                line.description = description(line.file);
                line.qty[qty_slide] = number_at(l, "slide");
                line.qty[qty_color] = number_at(l, "color_print");
                line.qty[qty_bw] = number_at(l, "bw_print");
                line.qty[qty_overhead] = number_at(l, "overhead");
                o.lines.push_back(line);
            }
        if (j.contains("notes") && j["notes"].is_array())
            for (const json& n : j["notes"])
                if (n.is_string()) o.notes.push_back(n.get<std::string>());
        if (j.contains("files") && j["files"].is_array())
            for (const json& f : j["files"]) {
                inbox_file e;
                e.stored_as = text_at(f, "stored_as");
                // Without a stored name the entry cannot be matched to a file on disk.
                if (e.stored_as.empty()) continue;
                e.sent = text_at(f, "name");
                if (f.contains("bytes") && f["bytes"].is_number_unsigned()) e.bytes = f["bytes"].get<uint64_t>();
                o.files.push_back(e);
            }
    }
    // Files on disk that the description does not name (all of them when
    // it is unreadable): order.json and the rest are downloads too.
    for (const auto& [entry_name, e] : present) {
        // A structured binding cannot be captured by a lambda (clang 14).
        const std::string& name = entry_name;
        if (name[0] == '.') continue;
        const bool listed = std::any_of(o.files.begin(), o.files.end(),
                                        [&](const inbox_file& f) { return f.stored_as == name; });
        if (listed) continue;
        inbox_file f;
        f.stored_as = name;
        f.bytes = e->bytes;
        // A non-empty sent is what lets the next loop treat a file as a picture. So with a
        // readable description, unlisted files remain plain downloads; without one,
        // "A.TGA.partial" gets sent "A.TGA".
        if (!o.summary.readable && name != "order.json" && name != "order.txt" && name != "status.json")
            f.sent = ends_with(name, ".partial") ? name.substr(0, name.size() - 8) : name;
        o.files.push_back(f);
    }
    for (inbox_file& f : o.files) {
        const auto it = present.find(f.stored_as);
        f.on_disk = it != present.end();
        // The size on disk replaces the one the description gives.
        if (f.on_disk) f.bytes = it->second->bytes;
        f.partial = ends_with(f.stored_as, ".partial");
        // A picture broken off is still one of the order's pictures here.
        const std::string whole = f.partial ? f.stored_as.substr(0, f.stored_as.size() - 8) : f.stored_as;
        f.picture = !f.sent.empty() && is_picture_file(whole) && whole != "order.json" && whole != "order.txt" &&
                    whole != "status.json";
        if (f.picture) f.description = description(f.sent);
        // A partial file never counts, since its stored name ends in ".partial".
        f.tga = f.picture && f.on_disk && is_tga(f.stored_as);
    }
    // Pictures go first; the stable form keeps the order within both groups.
    std::stable_partition(o.files.begin(), o.files.end(), [](const inbox_file& f) { return f.picture; });
    return o;
}

bool read_order(const std::string& spool, const std::string& folder, inbox_order& out)
{
    spool_entry e;
    // The name is checked before the spool is touched, and on false out is left as it was.
    if (!is_order_folder_name(folder) || !spool_entry_of(spool, folder, e) || e.kind != spool_entry::dir)
        return false;
    const std::string dir = spool + "/" + folder;
    std::string order_json, status_json, contents;
    // Results of the reads are not checked, as order_of accepts empty texts.
    spool_read_in(dir, "order.json", inbox_max_json, order_json);
    spool_read_in(dir, "status.json", 65536, status_json);
    spool_read_in(dir, "ordrtofc.new", inbox_max_contents, contents);
    out = order_of(folder, order_json, status_json, contents, spool_entries(dir));
    return true;
}
