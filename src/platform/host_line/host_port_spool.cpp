/*
 * Does the file work of a spool: folders and files with private or group access, synced writes,
 * replacement by rename, appended lines, locks and listings. A failing call leaves errno, fail()
 * copies it into the thread's last_errno before clean-up can change it, and spool_last_error()
 * puts it into words. Writing, syncing and renaming pass through step counters where tests can
 * inject a failure, and finished steps can be traced. The trace and writes_left are plain globals,
 * unlike the atomic counters, so they must be set while no other thread uses the spool.
 */
#include "platform/host_line/host_port_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

thread_local int last_errno = 0;   // per thread: the inbox reads the spool from threads of its own
int64_t writes_left = -1;                 // the test's full disk: writes before it fills
std::vector<std::string>* trace = nullptr;

// The tests' faults of single steps, and the count of steps taken.
struct step_faults {
    std::atomic<int64_t> taken{0};
    std::atomic<int64_t> fail_at{0};   // the step (by its count) that fails; 0 none
};
step_faults steps[3];

step_faults& of(spool_step s) { return steps[static_cast<int>(s)]; }

// Counts a step; true when the test makes it fail (errno set).
bool step_fails(spool_step s, int err)
{
    // The step that meets fail_at swaps it to 0, so a fault strikes once even with several threads
    // counting. On a mismatch the exchange overwrites at, which is not used again.
    step_faults& f = of(s);
    int64_t at = ++f.taken;
    if (!f.fail_at.compare_exchange_strong(at, 0)) return false;
    errno = err;
    return true;
}

bool fail()
{
    // Must run before any close() or unlink(), which may change errno. The false it returns lets
    // it stand in a return or after a failed condition.
    last_errno = errno;
    return false;
}

// A write the test's full disk refuses.
bool disk_full()
{
    if (step_fails(spool_step::write, ENOSPC)) return true;
    // Counts calls, not bytes: with writes_left at 2, two writes pass, and the third and those
    // after it get ENOSPC.
    if (writes_left < 0) return false;
    if (writes_left == 0) {
        errno = ENOSPC;
        return true;
    }
    --writes_left;
    return false;
}

bool sync_fails() { return step_fails(spool_step::sync, EIO); }
bool rename_fails() { return step_fails(spool_step::rename, EIO); }

void note(const char* what, const std::string& a, const std::string& b = "")
{
    if (trace) trace->push_back(std::string(what) + " " + a + (b.empty() ? "" : " " + b));
}

// The 2 in 02750 is set-group-ID: what is made inside takes the folder's group, and group_folder()
// reads the bit as the sign of a shared folder.
constexpr mode_t private_dir = 0700, group_dir = 02750, private_file = 0600, group_file = 0640;

std::string parent_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether what is made in the folder belongs to the bureau's group.
bool group_folder(const std::string& dir)
{
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID);
}

// Gives a new file its mode, whatever the umask: the kernel gave it the
// folder's group when the folder is the group's.
bool file_access(int fd, const std::string& path)
{
    return fchmod(fd, group_folder(parent_of(path)) ? group_file : private_file) == 0;
}

// A new file (O_EXCL) of the spool's access, or with `existing` the file
// that is there; -1 with errno.
int open_file(const std::string& path, int flags, bool existing)
{
    if (existing) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    // O_EXCL makes sure the file is new, so changing its mode, or removing it after a failure,
    // does not touch a file that was there before.
    const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, private_file);
    if (fd < 0) {
        // Made by another host meanwhile.
        if (existing && errno == EEXIST) return open(path.c_str(), flags | O_CLOEXEC);
        return -1;
    }
    if (!file_access(fd, path)) {
        const int e = errno;
        close(fd);
        unlink(path.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

// A new folder: private, the group's (a group id), or as the folder it is
// made in (-2).
constexpr int64_t as_parent = -2;
bool make_folder(const std::string& path, int64_t group)
{
    if (disk_full() || mkdir(path.c_str(), private_dir) != 0) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok && group >= 0) ok = fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
    // A folder made in a set-group-ID folder is one too, of its group.
    const bool shared = group >= 0 || (group == as_parent && ok && (st.st_mode & S_ISGID));
    // Comes after fchown(), so that access opens to the group only once the folder has the right
    // one.
    if (ok) ok = fchmod(fd, shared ? group_dir : private_dir) == 0;
    const int e = errno;
    if (fd >= 0) close(fd);
    if (!ok) rmdir(path.c_str());
    errno = e;
    return ok;
}

bool write_all(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool sync_fd(int fd, const std::string& path)
{
    if (sync_fails() || fsync(fd) != 0) return false;
    note("sync", path);
    return true;
}

// The name of the file behind a descriptor, for the trace.
std::string fd_path(int fd)
{
    if (!trace) return "";
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : link;
}

}  // namespace

bool spool_is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool spool_is_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool spool_make_dirs(const std::string& path, int64_t group)
{
    if (path.empty()) return spool_is_dir(".");
    for (size_t i = 1; i <= path.size(); ++i) {
        // Each prefix that ends before a slash is tried, then the whole path: "a/b/c" goes through
        // "a", "a/b" and "a/b/c". Folders already there keep their access.
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (spool_is_dir(part)) continue;
        // The folders on the way too: the group reaches the spool through them.
        if (!make_folder(part, group) && errno != EEXIST) return fail();
    }
    // EEXIST was let pass above, as another process may have made the folder meanwhile; a plain
    // file of that name is caught here.
    if (!spool_is_dir(path)) {
        last_errno = ENOTDIR;
        return false;
    }
    return true;
}

bool spool_set_access(const std::string& path, int64_t group)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    // A negative group leaves the group alone and makes the folder private. Only the folder itself
    // changes, not what is in it.
    bool ok = group < 0 || fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0 || fail();
    ok = ok && (fchmod(fd, group < 0 ? private_dir : group_dir) == 0 || fail());
    close(fd);
    return ok;
}

bool spool_group_id(const std::string& name, int64_t& id)
{
    if (name.empty()) return false;
    std::vector<char> buf(16384);
    group g;
    group* found = nullptr;
    // Asked again with a larger buffer for as long as the entry does not fit.
    const auto look = [&](auto ask) {
        int e = 0;
        while ((e = ask()) == ERANGE && buf.size() < (1u << 24)) buf.resize(buf.size() * 2);
        return e == 0 && found != nullptr;
    };
    if (look([&] { return getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found); })) {
        id = static_cast<int64_t>(found->gr_gid);
        return true;
    }
    // A number names the group of that id, as chgrp takes it.
    int64_t n = 0;
    for (char c : name) {
        // The test comes before the multiplication, which keeps n far from overflow. 4294967295 is
        // refused below: as a gid it tells fchown() to change nothing.
        if (c < '0' || c > '9' || n > 0x7FFFFFFF) return false;
        n = n * 10 + (c - '0');
    }
    if (n > 0xFFFFFFFE) return false;
    if (!look([&] { return getgrgid_r(static_cast<gid_t>(n), &g, buf.data(), buf.size(), &found); })) return false;
    id = n;
    return true;
}

bool spool_make_dir(const std::string& path)
{
    return make_folder(path, as_parent) || fail();
}

// Makes new files only: a path already there fails with EEXIST. If writing or syncing fails, the
// errno is kept first and the partial file is then removed.
bool spool_write_file(const std::string& path, const void* data, size_t n, bool durable)
{
    const int fd = open_file(path, O_WRONLY, false);
    if (fd < 0) return fail();
    if (disk_full() || !write_all(fd, data, n) || (durable && !sync_fd(fd, path))) {
        fail();
        close(fd);
        unlink(path.c_str());
        return false;
    }
    if (close(fd) != 0) {
        fail();
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool spool_replace_file(const std::string& path, const std::string& temp, const void* data, size_t n)
{
    // A temp left by an interrupted run would make the O_EXCL open fail. Readers of path see the
    // old content or the new, since rename() replaces the name in one step; temp must be on the
    // same filesystem.
    unlink(temp.c_str());
    if (!spool_write_file(temp, data, n)) return false;
    if (rename_fails() || rename(temp.c_str(), path.c_str()) != 0) {
        fail();
        unlink(temp.c_str());
        return false;
    }
    note("rename", temp, path);
    return true;
}

bool spool_rename(const std::string& from, const std::string& to)
{
    // Never over something that is there (a plain rename would replace an
    // empty folder or a file).
    if (rename_fails() || renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return fail();
    note("rename", from, to);
    return true;
}

bool spool_swap(const std::string& a, const std::string& b)
{
    // Both names must exist; they trade places in one step, so neither is missing at any moment.
    if (rename_fails() || renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail();
    note("swap", a, b);
    return true;
}

bool spool_remove(const std::string& path)
{
    return unlink(path.c_str()) == 0 || fail();
}

bool spool_append_line(const std::string& path, const std::string& line)
{
    const int fd = open_file(path, O_WRONLY | O_APPEND, true);
    if (fd < 0) return fail();
    const std::string text = line + "\n";
    bool ok = !disk_full();
    if (ok) {
        // One write() with O_APPEND keeps the line whole among other writers. A short write is a
        // failure and is not continued, as another line could have come between.
        const ssize_t w = write(fd, text.data(), text.size());
        ok = w == static_cast<ssize_t>(text.size());
        if (!ok && w >= 0) errno = ENOSPC;
    }
    ok = ok && !sync_fails() && fsync(fd) == 0;
    if (!ok) fail();
    if (close(fd) != 0 && ok) ok = fail();
    if (ok) note("log", path);
    return ok;
}

bool spool_sync_dir(const std::string& path)
{
    // A new or renamed file's name lives in its folder, so syncing the file alone need not make
    // the name outlast a crash.
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    const bool ok = (!sync_fails() && fsync(fd) == 0) || fail();
    close(fd);
    if (ok) note("sync-dir", path);
    return ok;
}

bool spool_truncate(const std::string& path, uint64_t size, bool sync)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    const bool ok = (ftruncate(fd, static_cast<off_t>(size)) == 0 && (!sync || sync_fd(fd, path))) || fail();
    close(fd);
    return ok;
}

std::vector<std::string> spool_names(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened also gives an empty list, with the reason kept for
    // spool_last_error(). Names come unsorted, in the order of readdir().
    if (!d) {
        fail();
        return out;
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
}

bool spool_read_file(const std::string& path, const std::function<void(const uint8_t*, size_t)>& each)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The callback may already have had earlier blocks when a read fails, so on false what it
        // collected is incomplete. For an empty file it is not called at all.
        if (n < 0) {
            fail();
            close(fd);
            return false;
        }
        if (n == 0) break;
        each(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

int64_t spool_size(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t spool_modified(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fail();
        return -1;
    }
    return static_cast<int64_t>(st.st_mtime);
}

bool spool_probe(const std::string& dir)
{
    const std::string path = dir + "/.probe-" + std::to_string(getpid());
    unlink(path.c_str());
    if (!spool_write_file(path, "probe\n", 6)) return false;
    return spool_remove(path);
}

std::string spool_last_error() { return last_errno ? std::strerror(last_errno) : "no error"; }

bool spool_file_create(spool_file& f, const std::string& path)
{
    f.fd = open_file(path, O_WRONLY, false);
    return f.fd >= 0 || fail();
}

bool spool_file_write(spool_file& f, const void* data, size_t n)
{
    if (f.fd < 0) {
        errno = EBADF;
        return fail();
    }
    if (disk_full() || !write_all(f.fd, data, n)) return fail();
    return true;
}

bool spool_file_finish(spool_file& f, uint64_t size, bool sync)
{
    if (f.fd < 0) {
        errno = EBADF;
        return fail();
    }
    bool ok = ftruncate(f.fd, static_cast<off_t>(size)) == 0 || fail();
    // spool_file_close() stands first so that the descriptor is closed even when the truncation
    // failed.
    if (sync) return spool_file_close(f) && ok;
    if (close(f.fd) != 0 && ok) ok = fail();
    f.fd = -1;
    return ok;
}

bool spool_sync_file(const std::string& path)
{
    const int fd = open_file(path, O_RDONLY, true);
    if (fd < 0) return fail();
    const bool ok = sync_fd(fd, path) || fail();
    close(fd);
    return ok;
}

bool spool_file_close(spool_file& f)
{
    if (f.fd < 0) return true;
    bool ok = sync_fd(f.fd, fd_path(f.fd)) || fail();
    // A close() error is recorded only if the sync went well, so the first cause stays.
    if (close(f.fd) != 0 && ok) ok = fail();
    f.fd = -1;
    return ok;
}

bool spool_lock_file(spool_lock& l, const std::string& path)
{
    l.fd = open_file(path, O_RDWR, true);
    if (l.fd < 0) return fail();
    // Waits for as long as another holder keeps the lock. The lock belongs to the open file, so a
    // second open in the same process waits as well.
    while (flock(l.fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        fail();
        close(l.fd);
        l.fd = -1;
        return false;
    }
    return true;
}

bool spool_lock_dir(spool_lock& l, const std::string& path)
{
    l.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (l.fd < 0) return fail();
    // Does not wait: a folder locked elsewhere fails at once with EWOULDBLOCK.
    if (flock(l.fd, LOCK_EX | LOCK_NB) != 0) {
        fail();
        close(l.fd);
        l.fd = -1;
        return false;
    }
    return true;
}

std::string spool_lock_read(const spool_lock& l)
{
    std::string s;
    char buf[256];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(l.fd, buf, sizeof buf, at);
        // The length is tested before each append, so the text can pass 4096 by up to one block:
        // with full blocks it ends at 4352 bytes.
        if (n <= 0 || s.size() > 4096) break;
        s.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return s;
}

bool spool_lock_write(const spool_lock& l, const std::string& text, bool sync)
{
    if (disk_full()) return fail();
    // A short pwrite() sets no errno, so the 0 stored here tells it from a real error and is
    // turned into ENOSPC.
    errno = 0;
    if (pwrite(l.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        if (errno == 0) errno = ENOSPC;
        return fail();
    }
    // Cut after writing: "99" over "12345" gives "99345" first, then "99".
    if (ftruncate(l.fd, static_cast<off_t>(text.size())) != 0) return fail();
    if (sync && (sync_fails() || fsync(l.fd) != 0)) return fail();
    return true;
}

void spool_unlock(spool_lock& l)
{
    if (l.fd >= 0) close(l.fd);   // closing lets go of the lock
    l.fd = -1;
}

void spool_fail_writes_after(int64_t n) { writes_left = n; }

void spool_fail_once(spool_step step, int64_t n)
{
    // n counts from now: with 5 steps taken, 2 makes the 7th fail. 0 or less cancels a pending
    // fault.
    of(step).fail_at = n > 0 ? of(step).taken + n : 0;
}

int64_t spool_steps(spool_step step) { return of(step).taken; }

void spool_faults_clear()
{
    writes_left = -1;
    for (step_faults& f : steps) f.fail_at = 0;
}

// The pointer is kept, not the list: the list must live until the trace is set to null or to
// another one.
void spool_trace(std::vector<std::string>* lines) { trace = lines; }
