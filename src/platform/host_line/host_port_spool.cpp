#include "platform/host_line/host_port_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

thread_local int last_errno = 0;   // per thread: the inbox reads the spool from threads of its own
int64_t writes_left = -1;                 // the test's full disk: writes before it fills
std::vector<std::string>* trace = nullptr;

bool fail()
{
    last_errno = errno;
    return false;
}

// A write the test's full disk refuses.
bool disk_full()
{
    if (writes_left < 0) return false;
    if (writes_left == 0) {
        errno = ENOSPC;
        return true;
    }
    --writes_left;
    return false;
}

void note(const char* what, const std::string& a, const std::string& b = "")
{
    if (trace) trace->push_back(std::string(what) + " " + a + (b.empty() ? "" : " " + b));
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
    if (fsync(fd) != 0) return false;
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

bool spool_make_dirs(const std::string& path)
{
    if (path.empty()) return spool_is_dir(".");
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (spool_is_dir(part)) continue;
        if (disk_full() || (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)) return fail();
    }
    if (!spool_is_dir(path)) {
        last_errno = ENOTDIR;
        return false;
    }
    return true;
}

bool spool_make_dir(const std::string& path)
{
    if (disk_full()) return fail();
    return mkdir(path.c_str(), 0777) == 0 || fail();
}

bool spool_write_file(const std::string& path, const void* data, size_t n)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    if (disk_full() || !write_all(fd, data, n) || !sync_fd(fd, path)) {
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
    unlink(temp.c_str());
    if (!spool_write_file(temp, data, n)) return false;
    if (rename(temp.c_str(), path.c_str()) != 0) {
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
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail();
    note("rename", from, to);
    return true;
}

bool spool_remove(const std::string& path)
{
    return unlink(path.c_str()) == 0 || fail();
}

bool spool_append_line(const std::string& path, const std::string& line)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    const std::string text = line + "\n";
    bool ok = !disk_full();
    if (ok) {
        const ssize_t w = write(fd, text.data(), text.size());
        ok = w == static_cast<ssize_t>(text.size());
        if (!ok && w >= 0) errno = ENOSPC;
    }
    ok = ok && fsync(fd) == 0;
    if (!ok) fail();
    if (close(fd) != 0 && ok) ok = fail();
    if (ok) note("log", path);
    return ok;
}

bool spool_sync_dir(const std::string& path)
{
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    const bool ok = fsync(fd) == 0 || fail();
    close(fd);
    if (ok) note("sync-dir", path);
    return ok;
}

bool spool_truncate(const std::string& path, uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    const bool ok = (ftruncate(fd, static_cast<off_t>(size)) == 0 && sync_fd(fd, path)) || fail();
    close(fd);
    return ok;
}

std::vector<std::string> spool_names(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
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
    f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

bool spool_file_finish(spool_file& f, uint64_t size)
{
    if (f.fd < 0) {
        errno = EBADF;
        return fail();
    }
    bool ok = ftruncate(f.fd, static_cast<off_t>(size)) == 0 || fail();
    return spool_file_close(f) && ok;
}

bool spool_file_close(spool_file& f)
{
    if (f.fd < 0) return true;
    bool ok = sync_fd(f.fd, fd_path(f.fd)) || fail();
    if (close(f.fd) != 0 && ok) ok = fail();
    f.fd = -1;
    return ok;
}

bool spool_lock_file(spool_lock& l, const std::string& path)
{
    l.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (l.fd < 0) return fail();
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
        if (n <= 0 || s.size() > 4096) break;
        s.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return s;
}

bool spool_lock_write(const spool_lock& l, const std::string& text)
{
    if (disk_full()) return fail();
    errno = 0;
    if (pwrite(l.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        if (errno == 0) errno = ENOSPC;
        return fail();
    }
    if (ftruncate(l.fd, static_cast<off_t>(text.size())) != 0 || fsync(l.fd) != 0) return fail();
    return true;
}

void spool_unlock(spool_lock& l)
{
    if (l.fd >= 0) close(l.fd);   // closing lets go of the lock
    l.fd = -1;
}

void spool_fail_writes_after(int64_t n) { writes_left = n; }

void spool_trace(std::vector<std::string>* lines) { trace = lines; }
