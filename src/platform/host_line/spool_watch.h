// Changes to the spool as the kernel reports them (inotify), so that the
// inbox finds them without looking at every folder: entries that arrive in
// or leave the spool's folder (a rename is one of each), and files created,
// replaced, written or removed inside the order folders it also watches.
// Read without waiting; nothing here decides what a change means.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

struct spool_change {
    enum what_t {
        arrived,      // `folder` is a new entry of the spool's folder
        left,         // `folder` is no longer there
        inside,       // the file `file` in the watched folder `folder` changed
        everything,   // the kernel lost count (its queue ran over), or the spool's folder itself went
    };
    what_t what = everything;
    std::string folder, file;
};

struct spool_watch {
    int fd = -1;
    int root = -1;                                  // the spool folder's watch
    std::unordered_map<int, std::string> folders;   // a watched folder's id -> its name in the spool
};

// Watches the entries of the folder `dir` (a symbolic link to a folder is
// followed); false when the system gives no watch.
bool spool_watch_open(spool_watch& w, const std::string& dir);
// Also watches the files inside dir/name (a folder, never through a
// symbolic link): its id, or -1 when refused (no such folder, the system's
// limit of watches reached, or the folder watched already under the name it
// had before a rename).
int spool_watch_add(spool_watch& w, const std::string& dir, const std::string& name);
void spool_watch_remove(spool_watch& w, int id);
// What the kernel queued since the last call, oldest first, appended to `out`.
// A change of `everything` for the spool's folder closes the watch.
void spool_watch_read(spool_watch& w, std::vector<spool_change>& out);
void spool_watch_close(spool_watch& w);
