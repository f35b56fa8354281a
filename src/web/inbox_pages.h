// The inbox's pages, rendered on the server from the spool's data: pure
// functions, data in and HTML out. Everything shown came from outside (the
// customer's texts, file names from the line, folders people may have
// touched) and is escaped; links name order folders and files through
// percent-encoded path segments.
#pragma once
#include <string>
#include <vector>

#include "web/inbox_order.h"

// Text for HTML content and quoted attribute values: & < > " ' escaped,
// bytes that are not UTF-8 and control characters as U+FFFD.
std::string html_escape(const std::string& s);
// One path segment: everything but unreserved characters percent-encoded.
std::string url_segment(const std::string& s);
// A query value (as url_segment, spaces too).
std::string url_query_value(const std::string& s);

// What the list shows: a status filter, a search over customer and company
// (or the order number), and the page of rows. "open" is an order confirmed
// and not done yet, "incomplete" one not confirmed and not done (unreadable
// or not); the other statuses are the words of status_word.
struct list_query {
    std::string status = "all";   // all, open, complete, incomplete, done, unreadable
    std::string search;
    unsigned page = 1;
};
constexpr size_t list_search_max = 100;   // bytes of a search kept
constexpr unsigned list_page_rows = 100;
// From the request's values, bounded: an unknown status is "all", the
// search is cut at list_search_max bytes, a page out of range is 1.
list_query parse_list_query(const std::string& status, const std::string& search, const std::string& page);
// The word the list shows for an order's state.
std::string status_word(const inbox_summary& s);
bool row_matches(const inbox_summary& s, const list_query& q);

// The list of orders (rows newest first, all of the spool): how many are
// open, incomplete and done, the filter form, one page of matching rows and
// links to the others. `stamp` is what the
// page's script compares to tell that it should reload; `unread` order
// folders are not read yet (the page says so).
std::string list_page(const inbox_rows& rows, const list_query& q, const std::string& stamp, size_t unread = 0);
// One order; printed, its job ticket. `token` goes into the forms that
// change it.
std::string order_page(const inbox_order& o, const std::string& token);
// A short page for an answer other than a page (not found, refused).
std::string message_page(const std::string& title, const std::string& text);
// The pages' script: times in the browser's zone, the print button, and
// on the list a reload when /stamp no longer says the page's stamp.
const char* inbox_script();
