// The bureau's own mark on an order: done, or open again. It is kept in the
// order's folder as status.json, {"status": "done" or "open", "changed":
// UTC ISO 8601}, beside what the host wrote (which it never changes), so it
// survives restarts and every program on the spool sees it. No file: open.
#pragma once
#include <cstdint>
#include <string>

struct order_mark {
    bool done = false;
    std::string changed;   // when it was set; empty unknown
};

// The mark in a status.json text; false (and `m` open) when the text is not one.
bool parse_order_mark(const std::string& text, order_mark& m);
std::string order_mark_text(bool done, int64_t when);
// The folder's mark as --list shows it (open when there is no readable file).
order_mark read_order_mark(const std::string& folder);
// Replaces the folder's status.json through a temporary file named with
// `tag` (unique to the writer, so that two writers never share one) and a
// rename, then syncs the folder; false with the reason.
bool write_order_mark(const std::string& folder, bool done, int64_t when, const std::string& tag,
                      std::string& error);
