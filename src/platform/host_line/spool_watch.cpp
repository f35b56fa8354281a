/*
 * Turns inotify events on a root folder and chosen folders in it into a list of spool_change.
 * spool_watch_open() watches the root, spool_watch_add() a folder by name, and spool_watch_read()
 * empties the queue without waiting. `folders` maps a watch id to the name it was added under,
 * which is how an event inside a folder gets its folder name. After an `everything` change single
 * events can no longer be relied on, and if the root itself went, the watch is closed and must be
 * opened again.
 */
#include "platform/host_line/spool_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t root_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR;
// IN_CLOSE_WRITE reports a file when its writer closes it, not at each write. Unlike the root, a
// folder here may not be a symbolic link.
constexpr uint32_t folder_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR |
                                 IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

bool spool_watch_open(spool_watch& w, const std::string& dir)
{
    spool_watch_close(w);
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) return false;
    w.root = inotify_add_watch(w.fd, dir.c_str(), root_mask);
    if (w.root < 0) {
        spool_watch_close(w);
        return false;
    }
    return true;
}

int spool_watch_add(spool_watch& w, const std::string& dir, const std::string& name)
{
    if (w.fd < 0 || name.empty() || name.find('/') != std::string::npos) return -1;
    const int id = inotify_add_watch(w.fd, (dir + "/" + name).c_str(), folder_mask);
    if (id < 0 || id == w.root) return -1;
    // A folder renamed before its old name's departure was read is watched
    // already, under that name: its watch stays with whoever drops that one.
    const auto [it, fresh] = w.folders.try_emplace(id, name);
    // inotify gives the same id for the same folder: if A has id 5 and is renamed to B, adding B
    // yields 5 again, still mapped to A, so the answer is -1. Adding A twice returns 5 both times.
    return fresh || it->second == name ? id : -1;
}

void spool_watch_remove(spool_watch& w, int id)
{
    if (w.fd < 0 || id < 0 || id == w.root) return;
    // Events still queued for this id find no entry in `folders` and are passed over.
    if (w.folders.erase(id)) inotify_rm_watch(w.fd, id);   // fails harmlessly when the folder went
}

void spool_watch_read(spool_watch& w, std::vector<spool_change>& out)
{
    alignas(inotify_event) char buf[16384];
    while (w.fd >= 0) {
        const ssize_t n = read(w.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // EAGAIN: nothing more queued
        // Events vary in length: a 16-byte header, then `len` bytes of name padded with NULs, so
        // `len` 16 moves on by 32.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            const char* name = buf + at + sizeof ev;
            const std::string file = ev.len ? std::string(name, strnlen(name, ev.len)) : std::string();
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            // Tested first because an overflow event belongs to no watch (its wd is -1). The
            // watches stay in place and reading goes on.
            if (ev.mask & IN_Q_OVERFLOW) {
                out.push_back({spool_change::everything, "", ""});
            } else if (ev.wd == w.root) {
                if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    out.push_back({spool_change::everything, "", ""});
                    // Closing clears the ids, so the events left in the buffer are dropped;
                    // `everything` already covers them.
                    spool_watch_close(w);
                    return;
                }
                if (ev.mask & (IN_CREATE | IN_MOVED_TO)) out.push_back({spool_change::arrived, file, ""});
                else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) out.push_back({spool_change::left, file, ""});
            } else if (!(ev.mask & IN_IGNORED) && !file.empty()) {
                // A folder's watch is dropped by whoever saw it leave; its last
                // IN_IGNORED says nothing more.
                const auto it = w.folders.find(ev.wd);
                if (it != w.folders.end()) out.push_back({spool_change::inside, it->second, file});
            }
        }
    }
}

void spool_watch_close(spool_watch& w)
{
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
    w.root = -1;
    w.folders.clear();
}
