/*
 * Lists folders, opens and reads files in them, and supplies random hex digits and threads with
 * signals blocked. The two listings share each_name() and differ in whether they stat every entry
 * or trust the kind in the listing. spool_read_in() is built from spool_open_in(), spool_read_at()
 * and spool_close(), so a whole-file read passes the same link and file type checks as a piecewise
 * one. The folder may change during a call, so entries that vanish are skipped and a short read is
 * a failure.
 */
#include "platform/host_line/spool_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

spool_entry::kind_t kind_of(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return spool_entry::file;
    if (S_ISDIR(st.st_mode)) return spool_entry::dir;
    return spool_entry::other;
}

void fill(spool_entry& e, const struct stat& st)
{
    e.kind = kind_of(st);
    e.bytes = static_cast<uint64_t>(st.st_size);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    e.changed_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Accepts a single path component, so that a name joined to a folder cannot lead out of it. An
// embedded NUL is refused because c_str() would end the name there.
bool one_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Calls fn(folder's descriptor, entry) for each name in the folder but . and
// ..; nothing when the folder cannot be read.
template <typename Fn>
void each_name(const std::string& dir, Fn fn)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // From here the DIR owns the descriptor: closedir() closes it, and `fn` may use it only during
    // the walk.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (const dirent* de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        fn(fd, de);
    }
    closedir(d);
}

}  // namespace

std::vector<spool_entry> spool_entries(const std::string& dir)
{
    std::vector<spool_entry> out;
    each_name(dir, [&](int fd, const dirent* de) {
        struct stat st;
        if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;   // gone meanwhile
        spool_entry e;
        e.name = de->d_name;
        fill(e, st);
        out.push_back(std::move(e));
    });
    return out;
}

std::vector<spool_entry> spool_entry_kinds(const std::string& dir)
{
    std::vector<spool_entry> out;
    each_name(dir, [&](int fd, const dirent* de) {
        spool_entry e;
        e.name = de->d_name;
        // A symbolic link, FIFO, socket or device matches no branch and keeps the default kind,
        // `other`.
        if (de->d_type == DT_REG) e.kind = spool_entry::file;
        else if (de->d_type == DT_DIR) e.kind = spool_entry::dir;
        else if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            e.kind = kind_of(st);
        }
        out.push_back(std::move(e));
    });
    return out;
}

bool spool_entry_of(const std::string& dir, const std::string& name, spool_entry& e)
{
    if (!one_name(name)) return false;
    struct stat st;
    if (fstatat(AT_FDCWD, (dir + "/" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    e.name = name;
    fill(e, st);
    return true;
}

bool spool_path_entry(const std::string& path, spool_entry& e)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // The name here is the whole path as given, not its last component.
    e.name = path;
    fill(e, st);
    return true;
}

bool spool_open_in(spool_reader& r, const std::string& dir, const std::string& name)
{
    r = spool_reader{};
    if (!one_name(name)) return false;
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return false;
    // O_NONBLOCK: a FIFO planted in the folder must not hold the open.
    const int fd = openat(d, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(d);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the answer is about the file that will be read, whatever
    // its name leads to by now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    r.fd = fd;
    r.bytes = static_cast<uint64_t>(st.st_size);
    r.changed_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

int64_t spool_read_at(const spool_reader& r, uint64_t at, void* buf, size_t n)
{
    for (;;) {
        // pread() leaves the file position alone, so reads at different offsets do not disturb
        // each other.
        const ssize_t k = pread(r.fd, buf, n, static_cast<off_t>(at));
        if (k < 0 && errno == EINTR) continue;
        return k;
    }
}

void spool_close(spool_reader& r)
{
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
}

bool spool_read_in(const std::string& dir, const std::string& name, size_t max, std::string& out)
{
    out.clear();
    spool_reader r;
    if (!spool_open_in(r, dir, name)) return false;
    // The size is compared before the buffer is allocated, so a huge file costs no memory.
    bool ok = r.bytes <= max;
    if (ok) {
        out.resize(r.bytes);
        size_t got = 0;
        while (got < out.size()) {
            const int64_t k = spool_read_at(r, got, out.data() + got, out.size() - got);
            // Zero here means the file was cut after it was opened: `got` stays below the expected
            // size and the read fails. Bytes appended since the open are not read.
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        ok = got == out.size();
    }
    spool_close(r);
    if (!ok) out.clear();
    return ok;
}

std::string spool_random_hex(size_t n)
{
    std::string bytes(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t k = getrandom(bytes.data() + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        // Gives up with an empty string rather than return fewer digits than asked for.
        if (k <= 0) return "";
        got += static_cast<size_t>(k);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // The cast keeps a byte above 127 from becoming a negative index where char is signed:
        // 0xA7 gives 10 and 7, so "a7".
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

std::thread spool_quiet_thread(std::function<void()> run)
{
    sigset_t quiet, old;
    sigemptyset(&quiet);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&quiet, s);
    // Blocked before the thread is made, because a thread inherits its maker's mask; blocking
    // inside `run` would leave a gap at its start. The caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &quiet, &old);
    std::thread t(std::move(run));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}
