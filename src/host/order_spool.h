// Where the bureau host keeps what a call brings: each order in a folder of
// its own under the spool folder. A call takes its order number when its
// first file comes (from the counter .order-number, under a lock shared by
// every host on the spool) and its files go into ".incoming-<number>",
// which gets its final name only when the order ends: ORDER-<number> for an
// order that was confirmed to the caller, ORDER-<number>-INCOMPLETE for one
// that was not (a dropped call, no pictures, a host that stopped). One line
// per order goes to orders.log in the spool folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/order_report.h"
#include "platform/host_line/host_port_spool.h"

// Makes the spool folder when it is missing, makes it the bureau's alone
// (or `group`'s too, a group id, when not -1) and proves that it takes new
// files; false with the reason.
bool order_spool_check(const std::string& root, std::string& why, int64_t group = -1);

// A name from the line made into a file name that stays inside the order's
// folder: trailing NULs and blanks dropped, every byte other than letters,
// digits, '.', '-' and '_' (separators, control characters, NULs, blanks,
// bytes above 127) turned into '_', no leading dot and no two dots in a row,
// "UNNAMED" when nothing is left.
std::string safe_file_name(const uint8_t* name, size_t n);
// The 12-byte name as text for messages: trailing NULs and blanks dropped,
// anything unprintable as '?'.
std::string shown_name(const uint8_t* name, size_t n);

struct order_spool {
    std::string root = "bureau";   // the spool folder
    int64_t group = -1;            // the group that may read it too (an id); -1 none
    std::string peer;              // a network caller's address, named in the log
    // The order being received.
    bool open = false;
    std::string temp;              // its temporary folder
    unsigned files = 0;            // files stored
    uint64_t bytes = 0;            // bytes stored
    std::vector<std::string> notes;
    bool write_failed = false;     // something of the order could not be stored
    bool log_failed = false;       // the last log line could not be written
    std::string error;             // why the last operation failed

    // Makes the spool folder and the temporary folder of a new order, with
    // a description that says it is not confirmed (while there is room).
    bool begin();
    // The file being received: made under a claimed name, written block by
    // block, then cut to its length, synced and renamed to `final_name`
    // (which may be the same name). False with `error` when any step fails;
    // the file then stays under the name it was written as.
    bool begin_file(const std::string& name, const std::string& sent);
    bool add_to_file(const uint8_t* data, size_t n);
    bool end_file(uint64_t size, const std::string& final_name);
    // Ends the file where it is: kept (synced) when it holds anything,
    // removed when it is empty. Returns whether it was kept.
    bool drop_file();
    bool file_open() const { return file.fd >= 0; }
    uint64_t file_bytes() const { return in_file; }
    // Cuts a stored file of the order to `size` bytes.
    bool cut_file(const std::string& name, uint64_t old_size, uint64_t size);
    // A file name in the order's folder not yet used (ignoring case), from
    // the wanted one, with "-2", "-3" ... before the extension on a clash.
    std::string claim(const std::string& wanted);
    // Notes for the order's log line; past a few dozen only their number is
    // kept, but a note that ends the order (`last`) is always kept.
    void note(const std::string& text, bool last = false)
    {
        if (notes.size() < max_notes || last) notes.push_back(text);
        else ++notes_dropped;
    }
    static constexpr size_t max_notes = 40;
    size_t notes_dropped = 0;
    // Ends the order: order.json and order.txt are written into its folder,
    // the folder gets its final name and the log its line
    // (`when` is the time text for it). The number is the order's and, for a
    // complete order, the confirmation number given to the caller
    // (`confirmation`, when not empty, is logged instead). A complete order
    // is `confirmed` only once its description, its folder, its new name and
    // its log line are synced to the disk; when any of that fails it is kept
    // as incomplete, and described so, with the reason (`reason`).
    // Returns the number, 0 when the folder could not be renamed (it then
    // keeps its temporary name and the log says so).
    unsigned finish(bool complete, const std::string& when, const std::string& confirmation,
                    std::string& folder);
    // At start: every order folder of a call that an ended run left behind
    // (nobody holds it) becomes ORDER-<number>-INCOMPLETE with its log line.
    // Returns what was done, and what failed, for the operator.
    std::vector<std::string> recover(const std::string& when);
    // A log line for a call that brought no file at all.
    bool log_no_order(const std::string& when, const std::string& why);

    unsigned number = 0;           // the order's number, taken when it began
    order_facts facts;             // for order.json and order.txt: the caller sets received and caller
    bool confirmed = false;        // finish made it complete, durably
    // After finish: why the order is not confirmed (empty when it is),
    // whether that is a failure of the spool, and what else of the spool
    // failed meanwhile (empty: nothing).
    std::string reason;
    bool spool_failed = false;
    std::string spool_failure;

private:
    std::vector<std::string> used;   // claimed names, lower case
    bool described = false;          // the folder has its first description (not confirmed)
    spool_lock held;                 // the order's folder, while the call goes on
    spool_file file;                 // the file being received
    std::vector<std::string> unsynced;   // files whole but not yet synced (finish syncs them)
    std::string file_name;
    std::string file_sent;
    uint64_t in_file = 0;
    void record_file(const std::string& name, const std::string& sent);
    bool report(const std::string& folder, bool complete, const std::string& why,
                const std::string& beside = "");
    unsigned next_number(const spool_lock& counter) const;
    std::string log_line(const std::string& when, const std::string& folder, bool complete,
                         const std::string& confirmation) const;
};
