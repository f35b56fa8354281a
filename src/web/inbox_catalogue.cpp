/*
 * Keeps one summary row in memory for the order folders of a spool and hands out an unchanging
 * list of them. News of a change, from the kernel's watch or from comparing change times, puts a
 * folder in the waiting set; a reader takes it out, reads its files without holding `lock`, and
 * stores the row unless a newer reason to read came meanwhile. A request does the reading itself
 * when few folders wait and leaves a larger backlog to the keeper thread. Where both mutexes are
 * held, `read_lock` is taken before `lock`; the other order could deadlock.
 */
#include "web/inbox_catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/order_report.h"
#include "platform/host_line/spool_view.h"
#include "web/inbox_read.h"

namespace {

constexpr size_t keeper_batch = 128;          // folders the keeper reads between looks at the news
constexpr size_t looked_each_time = 2000;     // folders without a watch looked at again each turn
constexpr uint64_t turn_us = 500000;          // the keeper's turn when nothing waits
constexpr uint64_t watch_retry_us = 1000000;  // a watch refused is asked for again after this
constexpr int64_t recent_ns = int64_t{2} * 1000000000;   // change times coarser than this are not trusted

// Shifted xors and odd multipliers are reversible, so different inputs give different outputs;
// zero stays zero. Row hashes pass through it before they are added up, which spreads a small
// difference between rows over the whole sum.
uint64_t mixed(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

// FNV-1a over everything a row shows, each field closed by a byte no text has.
uint64_t hash_of(const inbox_summary& r)
{
    uint64_t h = 1469598103934665603ull;
    auto text = [&](const std::string& s) {
        for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        h = (h ^ 0xFF) * 1099511628211ull;
    };
    auto number = [&](uint64_t n) { text(std::to_string(n)); };
    text(r.folder);
    // The three flags make one field: readable and complete but not done gives "rc-".
    text(std::string{r.readable ? 'r' : '-', r.complete ? 'c' : '-', r.done ? 'd' : '-'});
    text(r.reason);
    text(r.received);
    text(r.customer);
    text(r.company);
    text(r.ship_to);
    number(r.comments.size());
    for (const std::string& c : r.comments) text(c);
    number(r.pictures);
    for (long q : r.qty) number(static_cast<uint64_t>(q));
    number(r.bytes);
    return mixed(h);
}

struct folder_read {
    bool there = false;   // still a folder of the spool
    int64_t changed_ns = 0;
    std::shared_ptr<const inbox_summary> row;
};

// The folder's change time is taken first: a change while its files are
// read gives a later one.
folder_read read_folder(const std::string& spool, const std::string& name)
{
    folder_read out;
    spool_entry e;
    if (!spool_entry_of(spool, name, e) || e.kind != spool_entry::dir) return out;
    const std::string dir = spool + "/" + name;
    std::string order_json, status_json;
    // Neither result is tested: the summary is made from whatever the two strings hold, so a
    // folder lacking a file still gets a row.
    spool_read_in(dir, "order.json", inbox_max_json, order_json);
    spool_read_in(dir, "status.json", 65536, status_json);
    out.there = true;
    out.changed_ns = e.changed_ns;
    out.row = std::make_shared<const inbox_summary>(summary_of(name, order_json, status_json));
    return out;
}

}  // namespace

inbox_catalogue::inbox_catalogue(std::string spool_dir, clock_source& c, catalogue_options o)
    : spool(std::move(spool_dir)), clock(c), opt(o)
{
}

inbox_catalogue::~inbox_catalogue()
{
    // The keeper uses `watch`, so it must have ended before the watch is closed.
    stop();
    spool_watch_close(watch);
}

void inbox_catalogue::start()
{
    std::lock_guard<std::mutex> hold(lock);
    // A second start while the keeper runs does nothing. After stop() the thread is no longer
    // joinable, and clearing `ending` lets a new one run.
    if (keeper.joinable()) return;
    ending = false;
    keeper = spool_quiet_thread([this] { keep(); });
}

void inbox_catalogue::stop()
{
    {
        // Set under the lock, so the keeper cannot test `ending`, miss the notification and then
        // sleep its turn out.
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    wake.notify_all();
    // Joined with `lock` released, because the keeper needs it to see `ending`. Calling stop()
    // twice, or before start(), finds nothing to join.
    if (keeper.joinable()) keeper.join();
}

void inbox_catalogue::keep()
{
    uint64_t next_look = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (ending) return;
            take_changes();
        }
        // Reads without `lock` held, so requests go on being answered between and during batches.
        const bool more = read_waiting(keeper_batch);
        if (clock.now_us() >= next_look) {
            look_again(looked_each_time);
            next_look = clock.now_us() + turn_us;
        }
        if (more) continue;
        std::unique_lock<std::mutex> hold(lock);
        // Sleeps half a second at most. It wakes early only for a backlog too large for a request
        // to read; a smaller one is read by the next request or by the next turn, whichever comes
        // first.
        wake.wait_for(hold, std::chrono::microseconds(turn_us),
                      [&] { return ending || waiting.size() > opt.read_at_once; });
    }
}

std::shared_ptr<const inbox_listing> inbox_catalogue::listing()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        take_changes();
        // Folders being read have left `waiting` but their rows are not stored yet, so they count
        // as owed too. Without them a request could answer with the old row of a folder whose
        // change is already known.
        const size_t owed = waiting.size() + reading;
        if (owed == 0) return current();
        if (owed > opt.read_at_once) {
            wake.notify_one();
            return current();
        }
    }
    // A few to read: read now (or wait for whoever is reading them).
    read_first(opt.read_at_once);
    std::lock_guard<std::mutex> hold(lock);
    return current();
}

void inbox_catalogue::changed(const std::string& folder)
{
    if (!is_order_folder_name(folder)) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        // With `lock` held throughout, the entry found next reflects the news just taken.
        take_changes();   // a rename before the change is known first
        auto it = find(folder);
        if (it == entries.end()) it = add(folder);
        else make_waiting(it);
        remake_now = true;
    }
    // Taken after `lock` is released, to keep the order of the two mutexes. If another thread is
    // reading this folder at the moment, its result is dropped for its older `gen`, and the read
    // here supplies the row.
    std::lock_guard<std::mutex> reader(read_lock);
    read_now({folder});
}

void inbox_catalogue::read_first(size_t n)
{
    std::lock_guard<std::mutex> reader(read_lock);
    std::vector<std::string> names;
    {
        // The names are chosen once `read_lock` is held: a caller that had to wait for another
        // reader gets only what that one left, perhaps nothing.
        std::lock_guard<std::mutex> hold(lock);
        names = first_waiting(n);
    }
    if (!names.empty()) read_now(names);
}

bool inbox_catalogue::read_waiting(size_t n)
{
    read_first(n);
    std::lock_guard<std::mutex> hold(lock);
    // Until a first list has been asked for there is none to renew, so the reader does not build
    // one.
    if (made) current(true);
    return !waiting.empty();
}

void inbox_catalogue::look_again(size_t n)
{
    struct look {
        std::string name;
        uint64_t gen;
        int64_t changed_ns;
        bool recent;
        bool there = false;
        int64_t now_ns = 0;
    };
    std::vector<look> looks;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (entries.empty()) return;
        // Goes on after the last key looked at, even if that entry has since been dropped. `k`
        // limits the walk to one lap, and the wrap to begin() comes before the iterator is used,
        // so end() is not dereferenced or advanced.
        auto it = entries.upper_bound(look_from);
        for (size_t k = 0; k < entries.size() && looks.size() < n; ++k, ++it) {
            if (it == entries.end()) it = entries.begin();
            look_from = it->first;
            const entry& e = it->second;
            if (e.row && !e.waiting && (e.watch < 0 || e.recent))
                looks.push_back({it->first.folder, e.gen, e.changed_ns, e.recent});
        }
    }
    // The disk is asked without `lock`, so what is learned here may be out of date when the lock
    // is taken again.
    for (look& l : looks) {
        spool_entry e;
        l.there = spool_entry_of(spool, l.name, e) && e.kind == spool_entry::dir;
        l.now_ns = e.changed_ns;
    }
    std::lock_guard<std::mutex> hold(lock);
    for (const look& l : looks) {
        const auto it = find(l.name);
        // A different `gen` means the entry was queued, or dropped and added again, since it was
        // noted; the old comparison no longer applies to it.
        if (it == entries.end() || it->second.gen != l.gen || it->second.waiting) continue;
        // A row read soon after a change is read again even if the time is the same, as a second
        // change could have left the same time.
        if (!l.there || l.now_ns != l.changed_ns || l.recent) make_waiting(it);
    }
}

void inbox_catalogue::take_changes()
{
    // Opens the watch on first use, and after a refusal asks again no sooner than a second later.
    // A new watch knows nothing of the old one's folder watches, so those numbers are forgotten
    // before the scan.
    if (opt.watch && watch.fd < 0 && (!watch_tried || clock.now_us() - watch_tried_us >= watch_retry_us)) {
        if (spool_watch_open(watch, spool)) {
            watch_tried = false;
            // What changed while nothing watched is not known: all again.
            for (auto& [k, e] : entries) e.watch = -1;
            watches = 0;
            scan(!entries.empty());
            return;
        }
        watch_tried = true;
        watch_tried_us = clock.now_us();
    }
    if (watch.fd < 0) {
        // The spool's folder changes when an entry arrives or leaves.
        spool_entry root;
        const int64_t t = spool_path_entry(spool, root) ? root.changed_ns : -1;
        // An unchanged time is believed only if it was already two seconds old at the last scan.
        // If the spool changed at 99 s and was scanned at 100 s, the next call scans again.
        if (!scanned || t != root_changed_ns || root_recent) {
            root_changed_ns = t;
            root_recent = t >= 0 && t >= clock.utc_seconds() * 1000000000 - recent_ns;
            scan(false);
        }
        return;
    }
    if (!scanned) scan(false);
    std::vector<spool_change> news;
    spool_watch_read(watch, news);
    for (const spool_change& c : news) {
        switch (c.what) {
        case spool_change::arrived: {
            if (!is_order_folder_name(c.folder)) break;
            const auto it = find(c.folder);
            // Dropping first discards the old row and its folder watch, which belonged to the
            // folder that had the name before.
            if (it != entries.end()) drop(it);   // a folder of that name again: another one
            add(c.folder);
            break;
        }
        case spool_change::left: {
            const auto it = find(c.folder);
            if (it != entries.end()) drop(it);
            break;
        }
        case spool_change::inside:
            // A row is made from these two files alone, so news of pictures and other files costs
            // no reading.
            if (c.file == "order.json" || c.file == "status.json") {
                const auto it = find(c.folder);
                if (it != entries.end()) make_waiting(it);
            }
            break;
        case spool_change::everything:
            if (watch.fd < 0) {
                // The spool's folder itself went: a watch on what is there now.
                for (auto& [k, e] : entries) e.watch = -1;
                watches = 0;
                watch_tried = false;
                scanned = false;
                // The rest of `news` is left, since the scan replaces it. The call returns after
                // one more level: either the watch opens and everything is scanned, or it is
                // refused and the change time is used.
                return take_changes();
            }
            scan(true);
            break;
        }
    }
}

void inbox_catalogue::scan(bool all_again)
{
    scanned = true;
    std::vector<key> found;
    // Inside the braces the number is worked out before the name is moved away.
    for (spool_entry& e : spool_entry_kinds(spool))
        if (e.kind == spool_entry::dir && is_order_folder_name(e.name))
            found.push_back({order_folder_number(e.name), std::move(e.name)});
    std::sort(found.begin(), found.end());
    // The folders found and those known, in the same order: one walk.
    auto it = entries.begin();
    // Example: known 12, 11 and found 12, 10. 12 matches and is kept; 11 sorts before 10 and is
    // dropped; 10 is then added at the end. Both sides must be in `key` order, highest number
    // first, or known folders would be dropped and read anew.
    for (key& k : found) {
        while (it != entries.end() && it->first < k) it = drop(it);
        if (it != entries.end() && !(k < it->first)) {
            if (all_again) make_waiting(it);
            ++it;
        } else {
            add(std::move(k), it);
        }
    }
    while (it != entries.end()) it = drop(it);
}

inbox_catalogue::entries_t::iterator inbox_catalogue::add(key k, entries_t::iterator hint)
{
    // emplace_hint leaves an existing entry as it is, so the size tells whether the key was new.
    // Only a new one counts as unread; both kinds are queued.
    const size_t before = entries.size();
    const auto it = entries.emplace_hint(hint, std::move(k), entry{});
    if (entries.size() != before) {
        ++unread;
        made_stale = true;
    }
    make_waiting(it);
    return it;
}

inbox_catalogue::entries_t::iterator inbox_catalogue::add(const std::string& name)
{
    return add({order_folder_number(name), name}, entries.end());
}

inbox_catalogue::entries_t::iterator inbox_catalogue::find(const std::string& name)
{
    return entries.find({order_folder_number(name), name});
}

// Undoes what the entry added to the counters, `waiting` and `sum` before erasing it, and returns
// the next entry so that scan() can go on walking. Unsigned arithmetic wraps, so subtracting the
// hash takes out exactly what was added.
inbox_catalogue::entries_t::iterator inbox_catalogue::drop(entries_t::iterator it)
{
    entry& e = it->second;
    if (e.watch >= 0) {
        spool_watch_remove(watch, e.watch);
        --watches;
    }
    if (e.waiting) waiting.erase(it->first);
    if (e.row) sum -= e.hash;
    else --unread;
    made_stale = true;
    return entries.erase(it);
}

void inbox_catalogue::make_waiting(entries_t::iterator it)
{
    entry& e = it->second;
    // Raised even when the entry already waits or is being read: a read that began earlier then
    // finds its number out of date and is not kept.
    e.gen = ++gens;
    if (!e.waiting) {
        waiting.insert(waiting.end(), it->first);   // a scan adds them in order
        e.waiting = true;
    }
}

std::vector<std::string> inbox_catalogue::first_waiting(size_t n) const
{
    std::vector<std::string> out;
    for (auto it = waiting.begin(); it != waiting.end() && out.size() < n; ++it) out.push_back(it->folder);
    return out;
}

void inbox_catalogue::read_now(const std::vector<std::string>& names)
{
    struct job {
        std::string name;
        uint64_t gen;
        folder_read got;
    };
    std::vector<job> jobs;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const std::string& name : names) {
            const auto it = find(name);
            if (it == entries.end()) continue;
            entry& e = it->second;
            if (e.waiting) {
                // Taken out before the reading, so that a change during it can queue the folder
                // again.
                waiting.erase(it->first);
                e.waiting = false;
            }
            // Watched before it is read: a change after the read is news.
            if (watch.fd >= 0 && e.watch < 0 && watches < opt.max_watches) {
                // On refusal this stays -1, and look_again() covers the folder instead.
                e.watch = spool_watch_add(watch, spool, name);
                if (e.watch >= 0) ++watches;
            }
            jobs.push_back({name, e.gen, {}});
        }
        reading += jobs.size();
    }
    for (job& j : jobs) j.got = read_folder(spool, j.name);
    const int64_t now_ns = clock.utc_seconds() * 1000000000;
    std::lock_guard<std::mutex> hold(lock);
    reading -= jobs.size();
    for (job& j : jobs) {
        const auto it = find(j.name);
        if (it == entries.end() || it->second.gen != j.gen) continue;   // gone, or to be read again
        if (!j.got.there) {
            drop(it);
            continue;
        }
        entry& e = it->second;
        // The old row's hash leaves the sum before the new one enters; a first row lowers `unread`
        // instead.
        if (e.row) sum -= e.hash;
        else --unread;
        e.row = std::move(j.got.row);
        e.hash = hash_of(*e.row);
        sum += e.hash;
        e.changed_ns = j.got.changed_ns;
        // A watched folder reports later changes itself, so only an unwatched one needs the doubt
        // about its change time.
        e.recent = e.watch < 0 && e.changed_ns >= now_ns - recent_ns;
        made_stale = true;
        ++read_since_made;
    }
}

// Under a growing backlog a list is held back until enough rows have come: with 12800 entries the
// reader remakes it after 200 more, with 1000 after `read_at_once`. Requests meanwhile get the
// held list.
std::shared_ptr<const inbox_listing> inbox_catalogue::current(bool reader)
{
    if (made && !made_stale) return made;
    // While a list that says it lacks rows is read on, the reader makes it
    // again once a sixty-fourth more of the spool is read, not every request
    // (unless this process changed a row).
    if (made && made->unread > 0 && unread > 0 && !remake_now &&
        (!reader || read_since_made < std::max(opt.read_at_once, entries.size() / 64)))
        return made;
    auto l = std::make_shared<inbox_listing>();
    l->rows.reserve(entries.size() - unread);
    for (const auto& [k, e] : entries)
        if (e.row) l->rows.push_back(e.row);
    l->unread = unread;
    char buf[24];
    // Adding hashes does not depend on order, so the sum can be kept up row by row. The complement
    // keeps equal counts of listed and unread rows from cancelling out in the xor.
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(mixed(sum ^ mixed(l->rows.size()) ^ mixed(~uint64_t{unread}))));
    l->stamp = buf;
    // Requests still holding the previous list keep it alive through their own pointer.
    made = std::move(l);
    made_stale = false;
    remake_now = false;
    read_since_made = 0;
    return made;
}
