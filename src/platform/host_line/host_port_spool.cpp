#include "platform/host_line/host_port_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int last_errno = 0;

bool fail()
{
    last_errno = errno;
    return false;
}

}  // namespace

bool spool_is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool spool_make_dirs(const std::string& path)
{
    if (path.empty()) return spool_is_dir(".");
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return fail();
    }
    if (!spool_is_dir(path)) {
        last_errno = ENOTDIR;
        return false;
    }
    return true;
}

bool spool_make_dir(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0 || fail();
}

bool spool_write_file(const std::string& path, const void* data, size_t n)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    const char* p = static_cast<const char*>(data);
    size_t left = n;
    while (left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            fail();
            close(fd);
            unlink(path.c_str());
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (close(fd) != 0) {
        fail();
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool spool_rename(const std::string& from, const std::string& to)
{
    // Never over something that is there (a plain rename would replace an
    // empty folder or a file).
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || fail();
}

bool spool_append_line(const std::string& path, const std::string& line)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    const std::string text = line + "\n";
    const ssize_t w = write(fd, text.data(), text.size());
    const bool ok = w == static_cast<ssize_t>(text.size());
    if (!ok) {
        if (w >= 0) errno = ENOSPC;
        fail();
    }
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

std::string spool_last_error() { return last_errno ? std::strerror(last_errno) : "no error"; }
