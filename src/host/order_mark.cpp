/*
 * Turns the bureau's mark into JSON text and back, and keeps it in an order's folder. Reading is
 * lenient: what cannot be read or parsed counts as open. Writing replaces the file and then syncs
 * the folder, and both must succeed.
 */
#include "host/order_mark.h"

#include "platform/host_line/spool_view.h"

#include <nlohmann/json.hpp>

#include "host/order_report.h"
#include "platform/host_line/host_port_spool.h"

using json = nlohmann::json;

bool parse_order_mark(const std::string& text, order_mark& m)
{
    // Reset first, so that each early return leaves the mark open. Parsing is told not to throw;
    // bad JSON gives a value that is no object.
    m = order_mark{};
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string()) return false;
    const std::string s = j["status"].get<std::string>();
    if (s != "done" && s != "open") return false;
    m.done = s == "done";
    if (j.contains("changed") && j["changed"].is_string()) m.changed = j["changed"].get<std::string>();
    return true;
}

std::string order_mark_text(bool done, int64_t when)
{
    json j = json::object();
    // A negative time is written as null, which parse_order_mark reads back as an empty `changed`.
    j["status"] = done ? "done" : "open";
    j["changed"] = when >= 0 ? json(iso_utc(when)) : json(nullptr);
    return j.dump(2) + "\n";
}

order_mark read_order_mark(const std::string& folder)
{
    // Read as the inbox reads the spool: never through a symbolic link.
    std::string text;
    order_mark m;
    if (spool_read_in(folder, "status.json", 65536, text)) parse_order_mark(text, m);
    return m;
}

bool write_order_mark(const std::string& folder, bool done, int64_t when, const std::string& tag,
                      std::string& error)
{
    const std::string text = order_mark_text(done, when);
    // Host names never start with a dot: the temporary name is free.
    if (!spool_replace_file(folder + "/status.json", folder + "/.status.json." + tag, text.data(), text.size()) ||
        !spool_sync_dir(folder)) {
        error = "cannot write " + folder + "/status.json: " + spool_last_error();
        return false;
    }
    return true;
}
