// What the bureau's people and systems read of an order: order.json and
// order.txt in every order folder, written when the call ends (complete or
// not), and the spool's list of orders.
//
//   order.json  order_number, status ("complete" or "incomplete"), reason
//               (when incomplete), received (UTC, ISO 8601), caller,
//               customer (every field of the customer record by its name,
//               texts cut at their terminator, the card number masked but
//               for its last four digits), lines (image_no, file,
//               slide, color_print, bw_print, overhead), comments (two
//               strings), files (name as sent, stored_as, bytes, sha256),
//               notes (what the log line says besides).
//   order.txt   the order laid out as the customer's printed order form
//               (bill to, ship to, the masked card number, the lines with
//               their quantities and totals, the comments), then the files
//               received.
//
// Only order.dat, as the caller sent it, holds the whole card number.
//
// Texts from the order (code page 437) are written as UTF-8, the PC's
// glyphs for control codes included, so nothing from the line reaches a
// terminal as a control character.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct order_file_entry {
    std::string sent;         // the name as it came on the line (bytes, trailing NULs and blanks dropped)
    std::string stored_as;    // the file's name in the folder
    uint64_t bytes = 0;
    std::string sha256;       // hex; empty when the file could not be read
};

struct order_facts {
    unsigned number = 0;
    bool complete = false;
    std::string reason;                   // why it is incomplete
    std::vector<std::string> notes;
    int64_t received = -1;                // seconds since 1970, UTC; -1 unknown
    std::string caller;                   // the port or the peer; empty unknown
    std::vector<order_file_entry> files;
};

// Size and SHA-256 of a stored file; false when it cannot be read.
bool describe_stored_file(const std::string& path, order_file_entry& e);
// The facts of a folder found on disk (names as sent unknown: the stored
// names stand for them, without ".partial").
void describe_folder(const std::string& folder, order_facts& f);

// The two texts, from the facts and the order files as stored (empty when
// missing).
std::string order_json_text(const order_facts& f, const std::vector<uint8_t>& order_dat,
                            const std::vector<uint8_t>& contents);
std::string order_txt_text(const order_facts& f, const std::vector<uint8_t>& order_dat,
                           const std::vector<uint8_t>& contents);
// Writes order.json and order.txt into the folder (each replacing what was
// there, synced); false with the reason. With `beside`, they are written as
// .order.json.<beside> and .order.txt.<beside> instead, to be put in place
// by swap_order_report.
bool write_order_report(const std::string& folder, const order_facts& f, std::string& error,
                        const std::string& beside = "");
// The first order.json and order.txt of a new folder (where there are none
// yet), not synced: what the folder says until the order ends, incomplete
// for the reason in `f`.
bool write_first_order_report(const std::string& folder, const order_facts& f, std::string& error);
// What the folder's order.json says of the order: complete or not, and
// why; false when there is none that can be read.
bool read_order_status(const std::string& folder, bool& complete, std::string& reason);
// Swaps order.json and order.txt with the two written beside them: both
// or, when a swap fails, neither. A rename: it needs no room on the disk.
bool swap_order_report(const std::string& folder, const std::string& beside, std::string& error);
// Removes the two written beside (what was swapped out), as far as it can.
void remove_order_report_beside(const std::string& folder, const std::string& beside);

// A card number as people see it: its last four characters (fewer for a
// short one, never more than half), the others as '*', in groups of four
// from the right ("**** **** **** 1234"; eight characters or fewer as one
// word, "***456"); blanks and dashes in it dropped. Code page 437 in,
// UTF-8 out.
std::string masked_card(const char* p, size_t n);

// The confirmation number of an order as the customer is given it: its
// number in six digits, or seven (the caller reads seven characters; on the
// line a six-digit number is followed by a blank).
std::string order_confirmation(unsigned number);

// "2026-12-22T09:53:11Z".
std::string iso_utc(int64_t seconds);
// A date or a time in ISO 8601 as seconds since 1970 UTC: "2026-12-25" (its
// midnight, UTC), "2026-12-25T14:05", "2026-12-25T14:05:09" (parts of a
// second dropped), each with "Z", an offset ("+05:30", "-0800") or no zone
// (UTC). False when the text is none of these or no such day.
bool parse_iso_utc(const std::string& text, int64_t& seconds);
// Whether a stored file of an order is one of its pictures (not the order
// files, not a file broken off).
bool is_picture_file(const std::string& stored_as);

// The number of an order folder's name ("ORDER-<number>", a suffix such
// as "-INCOMPLETE" after a '-'); 0 when the name is not one.
unsigned order_folder_number(const std::string& name);
// Whether an order folder's name says it is incomplete: then it is, whatever
// its order.json says (an old folder renamed so may keep one that says
// complete), and this is the reason given when none is written.
bool order_folder_named_incomplete(const std::string& name);
constexpr const char* named_incomplete_reason = "its folder is named INCOMPLETE";

// Which orders a list takes: with open or done, only those open (confirmed
// and not done) or done (marked so by the bureau), both when both are set;
// with since (seconds since 1970, UTC), only those received then or later.
struct order_list_filter {
    bool open = false;
    bool done = false;
    std::optional<int64_t> since;
};
// One line per order folder of the spool, oldest first: number, status
// (done when the bureau marked it so in status.json), received, customer
// name, pictures, bytes. Folders without a readable
// order.json show what their names tell.
std::string spool_list_text(const std::string& spool, const order_list_filter& filter = {});
// The same orders as one JSON array, an object for each: order_number,
// folder, status ("complete" or "incomplete"), done, reason (when
// incomplete), received (ISO 8601 UTC, or null), customer (or null),
// pictures, bytes.
std::string spool_list_json(const std::string& spool, const order_list_filter& filter = {});
// The order.txt of an order folder (a path, or a name in the spool).
bool order_show_text(const std::string& spool, const std::string& folder, std::string& text, std::string& error);
