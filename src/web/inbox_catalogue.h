// The rows of the inbox's list, kept in memory and brought up to date as
// the spool changes, never read whole again for a request. A row depends
// on its folder's name, order.json and status.json only; the kernel's watch
// on the spool's folder and on each order folder says which changed (a new
// order, one renamed INCOMPLETE, one gone, a mark set by any program). With
// no watch (none given, or the system's limit reached) the spool folder's
// change time tells of arrivals and departures, and folders without a
// watch are looked at again in turn, each one's change time against the
// one its row was read at. The first reading of a large spool goes on in a
// thread of its own while requests are answered with what it has read so
// far. Safe to use from several threads.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/host_line/spool_watch.h"
#include "web/inbox_order.h"

// The list at one moment: never changed once made, shared by the requests
// that show it.
struct inbox_listing {
    inbox_rows rows;        // every order folder read, newest (highest number) first
    std::string stamp;      // changes whenever a row does, or rows come or go
    size_t unread = 0;      // order folders found and not read yet: their rows are missing
};

struct catalogue_options {
    bool watch = true;                                           // ask the kernel what changed
    size_t max_watches = std::numeric_limits<size_t>::max();    // order folders watched at most
    size_t read_at_once = 64;   // folders a request reads itself; beyond it the keeper reads them
};

struct inbox_catalogue {
    inbox_catalogue(std::string spool_dir, clock_source& clock, catalogue_options o = {});
    ~inbox_catalogue();   // stops the keeper
    inbox_catalogue(const inbox_catalogue&) = delete;
    inbox_catalogue& operator=(const inbox_catalogue&) = delete;

    // Starts the keeper: a thread that reads the folders waiting to be read
    // (the whole spool at first), takes the kernel's news when no request
    // does, and looks again at folders without a watch.
    void start();
    void stop();

    // The list now: every change the spool had before the call is in it,
    // unless more than read_at_once folders wait to be read (then it holds
    // the rows read so far and says how many wait).
    std::shared_ptr<const inbox_listing> listing();
    // A folder this process changed (a mark): its row is read again now.
    void changed(const std::string& folder);

    // The keeper's steps, which a test takes in turn itself. Reads up to
    // `n` of the folders waiting, newest first; whether more wait.
    bool read_waiting(size_t n);
    // Looks at up to `n` folders without a watch, in turn; those changed
    // since their row was read wait to be read again.
    void look_again(size_t n);

    const std::string spool;

private:
    struct key {
        unsigned number;
        std::string folder;
        bool operator<(const key& o) const { return number != o.number ? number > o.number : folder < o.folder; }
    };
    struct entry {
        std::shared_ptr<const inbox_summary> row;   // null: not read yet
        uint64_t hash = 0;                          // of what the row shows
        int watch = -1;                             // its folder's watch, -1 none
        int64_t changed_ns = 0;                     // the folder's change time when its row was read
        bool recent = false;      // read within moments of a change: a later change may have kept that time
        bool waiting = false;     // in `waiting`
        uint64_t gen = 0;         // its last reason to be read again: a read begun before it is not kept
    };
    using entries_t = std::map<key, entry>;

    // All with `lock` held.
    void take_changes();
    void scan(bool all_again);
    entries_t::iterator add(const std::string& name);
    entries_t::iterator add(key k, entries_t::iterator hint);
    entries_t::iterator find(const std::string& name);   // entries.end() when not known
    entries_t::iterator drop(entries_t::iterator it);
    void make_waiting(entries_t::iterator it);
    std::vector<std::string> first_waiting(size_t n) const;
    // The list, made again when rows changed; `reader`: by the one reading
    // the spool, after a batch.
    std::shared_ptr<const inbox_listing> current(bool reader = false);

    // With `read_lock` held: reads the folders named, outside `lock`.
    void read_now(const std::vector<std::string>& names);
    // Takes `read_lock` and reads the first `n` folders waiting.
    void read_first(size_t n);
    void keep();

    clock_source& clock;
    const catalogue_options opt;

    std::mutex read_lock;   // one reader of folders at a time: who waits for it sees what it read
    std::mutex lock;        // everything below
    entries_t entries;
    std::set<key> waiting;  // to be read, newest first
    size_t reading = 0;     // taken from `waiting` and being read now
    size_t unread = 0;      // entries with no row yet
    uint64_t sum = 0;       // of the rows' hashes: the stamp's substance
    uint64_t gens = 0;
    key look_from{0, ""};   // where looking again in turn goes on

    spool_watch watch;
    size_t watches = 0;           // order folders watched
    bool scanned = false;         // the spool's folder listed since the watch (or its absence) began
    uint64_t watch_tried_us = 0;  // when a watch was last asked for in vain
    bool watch_tried = false;
    int64_t root_changed_ns = -1; // without a watch: the spool folder's change time at the last scan
    bool root_recent = false;

    std::shared_ptr<const inbox_listing> made;
    bool made_stale = true;
    bool remake_now = false;     // a row this process changed: shown at once
    size_t read_since_made = 0;  // rows read since the list was last made

    std::thread keeper;
    std::condition_variable wake;
    bool ending = false;
};
