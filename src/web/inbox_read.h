// Reading the orders of the spool for the inbox. The parsing is pure (texts
// in, data out); the readers around it take the files through the spool's
// seam, never following a symbolic link inside the spool. An order folder is
// final once it has its ORDER- name (the host writes its description
// before the rename), so the inbox only reads it, except for status.json and
// the thumbnail cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_line/spool_view.h"
#include "web/inbox_order.h"

// The most of order.json and ordrtofc.new that is read.
constexpr size_t inbox_max_json = size_t{4} << 20;
constexpr size_t inbox_max_contents = size_t{1} << 20;

// A row from an order folder's name and the texts of its order.json and
// status.json (either may be empty: missing). Unreadable when order.json is
// missing or is not an order's description.
inbox_summary summary_of(const std::string& folder, const std::string& order_json,
                         const std::string& status_json);
// The whole order, also from its ordrtofc.new and the entries of its folder.
inbox_order order_of(const std::string& folder, const std::string& order_json,
                     const std::string& status_json, const std::string& contents,
                     const std::vector<spool_entry>& entries);

// Whether a name is one of the spool's order folders (a name the host gives).
bool is_order_folder_name(const std::string& name);

// An order folder of the spool read whole; false when there is no such
// folder (a symbolic link, or a name that is not an order's, is none).
bool read_order(const std::string& spool, const std::string& folder, inbox_order& out);
