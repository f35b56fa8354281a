// The files seam: handles over Linux file descriptors, find over folder
// listings, and the faults tests inject.
#include "platform/files/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/files/dos_internal.h"
#include "platform/platform.h"

using namespace dos_detail;

namespace {

// Handles therefore run from 0 to 63.
constexpr int max_handles = 64;

// One slot of the handle table; a negative fd marks it free for reuse.
struct open_file {
    int fd = -1;
    std::string linux_path;
    // Counted since the open and not reduced by seeking back, so rereading the same bytes counts
    // again towards a read fault.
    uint64_t bytes_read = 0;
};

// The index is the handle. The vector can move when it grows, so a pointer from slot() must not be
// kept across a dos_open.
std::vector<open_file> handles;

// A failure set up in advance for paths that contain a given text. How `after` is counted differs
// by operation: bytes, creations or renames.
struct fault {
    bool active = false;
    std::string name;        // folded
    uint64_t after = 0;
    // Looked at only for open_fault.
    bool writes_only = false;
};

fault write_fault, read_fault, open_fault, create_fault, rename_fault;
// Shared by all files matching write_fault, whereas read faults count for each handle.
uint64_t fault_bytes_written = 0;
uint64_t fault_creates = 0, fault_renames = 0;

// Both sides are folded, and the text may match anywhere in the Linux path, folder names included.
bool fault_hits(const fault& f, const std::string& linux_path)
{
    return f.active && fold(linux_path).find(f.name) != std::string::npos;
}

fault make_fault(const char* name, uint64_t after, bool writes_only)
{
    fault f;
    f.active = true;
    f.name = fold(name ? name : "");
    f.after = after;
    f.writes_only = writes_only;
    return f;
}

// Gives null for a negative, too large or closed handle, so callers need just one test.
open_file* slot(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(handles.size()) || handles[handle].fd < 0) return nullptr;
    return &handles[handle];
}

// Takes the lowest free slot: with 0, 1 and 2 open, closing 1 makes the next open return 1. On -1
// the descriptor still belongs to the caller, who must close it.
int new_handle(int fd, const std::string& linux_path)
{
    size_t i = 0;
    while (i < handles.size() && handles[i].fd >= 0) ++i;
    if (i == max_handles) return -1;
    if (i == handles.size()) handles.emplace_back();
    handles[i] = open_file{fd, linux_path, 0};
    return static_cast<int>(i);
}

// Reads or writes the whole span unless the file ends or an error comes.
int64_t transfer(int fd, char* buf, size_t n, bool writing)
{
    size_t done = 0;
    while (done < n) {
        // One call may move fewer bytes than asked, so the next starts where it stopped.
        const ssize_t r = writing ? ::write(fd, buf + done, n - done) : ::read(fd, buf + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Zero means the end of the file when reading. A write that takes nothing counts as an
        // error, since trying again could loop forever.
        if (r == 0) {
            if (writing) return -1;
            break;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

// Sizes that do not fit 32 bits become 0xFFFFFFFF instead of wrapping to a small number.
uint32_t size32(off_t size)
{
    return size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}

// The name field holds 8 + 1 + 3 characters and the terminator. snprintf would cut a longer name,
// so callers check fits_83 first.
dos_find_entry make_entry(const std::string& name, off_t size)
{
    dos_find_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", upper(name).c_str());
    e.size = size32(size);
    return e;
}

}  // namespace

// Closes the descriptors before the table is dropped, as nothing else remembers them. Handles
// given out earlier become invalid.
void files_reset()
{
    for (open_file& f : handles)
        if (f.fd >= 0) ::close(f.fd);
    handles.clear();
    paths_reset();
    files_clear_faults();
}

int dos_open(const char* path, dos_open_mode mode)
{
    plat_show();
    resolved_path r;
    if (!resolve(path, r) || r.names_folder) return -1;
    // With writes_only set, opens in read mode pass and the three other modes fail.
    if (open_fault.active && (!open_fault.writes_only || mode != dos_open_mode::read) &&
        fault_hits(open_fault, r.linux_path))
        return -1;
    const bool creates = !r.exists && (mode == dos_open_mode::create || mode == dos_open_mode::open_or_create);
    // The counter moves only for a matching creation. With after = 2 the first two succeed, and
    // the third and later ones fail.
    if (creates && fault_hits(create_fault, r.linux_path) && fault_creates++ >= create_fault.after) return -1;

    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;   // never wait on a FIFO or device
    switch (mode) {
    case dos_open_mode::read: flags |= O_RDONLY; break;
    case dos_open_mode::read_write: flags |= O_RDWR; break;
    case dos_open_mode::create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case dos_open_mode::open_or_create: flags |= O_RDWR | O_CREAT; break;
    default: return -1;
    }
    int fd;
    do {
        fd = ::open(r.linux_path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // The open has just made a new entry, which a listing kept from before would lack.
    if (!r.exists) forget_listing(r.folder);

    struct stat st;
    // Checks the opened descriptor rather than the path, so the answer is about this very file.
    // Anything but a regular file is turned away, and O_NONBLOCK has then done its work and is
    // removed.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    const int h = new_handle(fd, r.linux_path);
    // With the table full, the descriptor would leak if it were not closed here.
    if (h < 0) ::close(fd);
    return h;
}

int32_t dos_read(int handle, void* buf, uint32_t n)
{
    plat_show();
    open_file* f = slot(handle);
    if (f == nullptr || (buf == nullptr && n > 0)) return -1;
    // Capped so that the count fits the signed result: a request for 3000000000 bytes becomes
    // 2147483647.
    size_t want = std::min<uint32_t>(n, INT32_MAX);
    bool fail = false;
    if (fault_hits(read_fault, f->linux_path)) {
        // With after = 100 and 80 bytes already read, a request for 50 is cut to 20 and marked to
        // fail.
        const uint64_t left = read_fault.after > f->bytes_read ? read_fault.after - f->bytes_read : 0;
        if (want > left) {
            want = static_cast<size_t>(left);
            fail = true;
        }
    }
    const int64_t got = transfer(f->fd, static_cast<char*>(buf), want, false);
    if (got < 0) return -1;
    f->bytes_read += static_cast<uint64_t>(got);
    // The fault shows only if the file really reached that point; when it ends earlier, the short
    // count is returned as usual.
    return fail && static_cast<size_t>(got) == want ? -1 : static_cast<int32_t>(got);
}

int32_t dos_write(int handle, const void* buf, uint32_t n)
{
    plat_show();
    open_file* f = slot(handle);
    if (f == nullptr || (buf == nullptr && n > 0)) return -1;
    size_t want = std::min<uint32_t>(n, INT32_MAX);
    bool fail = false;
    const bool counted = fault_hits(write_fault, f->linux_path);
    if (counted) {
        // The bytes before the limit do reach the file, much as on a disk that fills up: with
        // after = 1000 and 900 written, a write of 300 stores 100 and returns -1.
        const uint64_t left = write_fault.after > fault_bytes_written ? write_fault.after - fault_bytes_written : 0;
        if (want > left) {
            want = static_cast<size_t>(left);
            fail = true;
        }
    }
    const int64_t put = transfer(f->fd, const_cast<char*>(static_cast<const char*>(buf)), want, true);
    if (put < 0) return -1;
    if (counted) fault_bytes_written += static_cast<uint64_t>(put);
    return fail ? -1 : static_cast<int32_t>(put);
}

int64_t dos_seek(int handle, int64_t offset, int whence)
{
    open_file* f = slot(handle);
    // lseek on Linux knows further whence values; only the three standard ones are let through.
    if (f == nullptr || (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)) return -1;
    const off_t r = ::lseek(f->fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// Returns true only when fsync reports that the file's data has been passed to the storage device.
bool dos_commit(int handle)
{
    plat_show();
    open_file* f = slot(handle);
    return f != nullptr && ::fsync(f->fd) == 0;
}

bool dos_close(int handle)
{
    plat_show();
    open_file* f = slot(handle);
    if (f == nullptr) return false;
    // The slot is freed even if close reports an error, because Linux has released the descriptor
    // by then and a second close could hit another file.
    const int rc = ::close(f->fd);
    *f = open_file{};
    return rc == 0;
}

bool dos_remove(const char* path)
{
    plat_show();
    resolved_path r;
    if (!resolve(path, r) || r.names_folder || !r.exists) return false;
    struct stat st;
    // lstat looks at a symbolic link itself, which fits unlink: the link goes and its target
    // stays, even when that target is a folder.
    if (lstat(r.linux_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (::unlink(r.linux_path.c_str()) != 0) return false;
    forget_listing(r.folder);
    return true;
}

// An existing target file is replaced. Both paths are resolved and checked before anything on disk
// changes.
bool dos_rename(const char* from, const char* to)
{
    plat_show();
    resolved_path a, b;
    if (!resolve(from, a) || a.names_folder || !a.exists || !resolve(to, b) || b.names_folder)
        return false;
    // A blocked open also blocks renaming onto a matching target, whatever writes_only says.
    if (open_fault.active && fault_hits(open_fault, b.linux_path)) return false;
    struct stat st;
    if (lstat(a.linux_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (b.exists && (lstat(b.linux_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))) return false;
    if (fault_hits(rename_fault, a.linux_path) || fault_hits(rename_fault, b.linux_path)) {
        // Equality makes exactly one rename fail, unlike the creation fault: with after = 1 the
        // first passes, the second fails and the third passes again.
        if (fault_renames++ == rename_fault.after) return false;
    }
    if (::rename(a.linux_path.c_str(), b.linux_path.c_str()) != 0) return false;
    // The source folder lost an entry and the target folder gained or replaced one, so both
    // listings are out of date.
    forget_listing(a.folder);
    forget_listing(b.folder);
    return true;
}

// Splits the pattern into folder and name, tries a plain name directly, and otherwise filters the
// folder listing, sorts the hits and merges names equal but for case.
bool dos_find(const char* pattern, std::vector<dos_find_entry>& out)
{
    plat_show();
    out.clear();
    if (pattern == nullptr) return false;
    const std::string_view text(pattern);

    // The folder prefix and the wildcard after it.
    size_t cut = 0;
    for (size_t i = text.size(); i > 0; --i)
        if (is_sep(text[i - 1])) {
            cut = i;
            break;
        }
    // "C:*.pic" has no separator, so the cut falls after the colon: prefix "C:", pattern "*.pic".
    if (cut == 0 && text.size() >= 2 && ascii_alpha(text[0]) && text[1] == ':') cut = 2;
    const std::string prefix(text.substr(0, cut));
    const std::string_view wild = strip_trailing_blanks(text.substr(cut));
    fcb_pattern p;
    if (wild.empty() || !compile_pattern(wild, p)) return false;
    resolved_path dir;
    if (!resolve(prefix.c_str(), dir)) return false;

    struct stat st;
    // If the direct look finds nothing, the name may still exist in another case, so control goes
    // on to the listing.
    if (wild.find_first_of("?*") == std::string_view::npos) {
        // A plain name: no listing needed when it exists as written.
        if (!fits_83(wild)) return false;
        const std::string path = join(dir.linux_path, wild);
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out.push_back(make_entry(std::string(wild), st.st_size));
            return true;
        }
    }

    // Held to the end of the function, because `names` may point into this listing.
    const std::shared_ptr<folder_listing> l = listing_of(dir.linux_path);
    if (!l) return false;
    struct found {
        std::string key;   // upper case
        std::string name;
        off_t size;
    };
    std::vector<found> hits;
    // A plain name looks only at its own spellings (through a batch's index),
    // so that sizing many files does not walk the whole folder each time.
    std::vector<std::string> spellings;
    const std::vector<std::string>* names = &l->names;
    if (wild.find_first_of("?*") == std::string_view::npos) {
        spellings = l->matches(wild);
        names = &spellings;
    }
    for (const std::string& n : *names) {
        // The tests on the name come before stat, so entries that cannot match cost no system
        // call.
        if (n[0] == '.' || !fits_83(n) || !fcb_matches(p, n)) continue;
        // stat follows symbolic links, so a link to a regular file is listed with the size of its
        // target.
        if (stat(join(dir.linux_path, n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        hits.push_back({upper(n), n, st.st_size});
    }
    // Names equal but for case once: the upper-case spelling, else the first
    // in byte order, as opening the reported name would pick.
    std::sort(hits.begin(), hits.end(), [](const found& a, const found& b) {
        // For "a.pic", "A.pic" and "A.PIC" the key is the same; "A.PIC" comes first, then "A.pic"
        // before "a.pic".
        if (a.key != b.key) return a.key < b.key;
        const bool ua = a.name == a.key, ub = b.name == b.key;
        if (ua != ub) return ua;
        return a.name < b.name;
    });
    // Sorting has put equal keys side by side, so comparing with the previous hit is enough, and
    // the size reported is that of the preferred spelling.
    for (size_t i = 0; i < hits.size(); ++i)
        if (i == 0 || hits[i].key != hits[i - 1].key) out.push_back(make_entry(hits[i].key, hits[i].size));
    return !out.empty();
}

dos_file_kind dos_kind(const char* path)
{
    plat_show();
    resolved_path r;
    struct stat st;
    if (!resolve(path, r) || stat(r.linux_path.c_str(), &st) != 0) return dos_file_kind::none;
    // Comes before the names_folder test, so that a path written as a folder is still recognised
    // when it is one.
    if (S_ISDIR(st.st_mode)) return dos_file_kind::directory;
    if (r.names_folder) return dos_file_kind::none;   // "file\" names no folder
    if (S_ISREG(st.st_mode)) return dos_file_kind::regular;
    if (S_ISCHR(st.st_mode)) return dos_file_kind::char_device;
    if (S_ISFIFO(st.st_mode)) return dos_file_kind::fifo;
    return dos_file_kind::other;
}

// A file that does not exist yet still gets a path if the text resolves, which lets a caller
// create it there.
std::string dos_linux_path(const char* path)
{
    plat_show();
    resolved_path r;
    return resolve(path, r) ? r.linux_path : std::string();
}

bool dos_same_dir(const char* prefix_a, const char* prefix_b)
{
    plat_show();
    resolved_path a, b;
    struct stat sa, sb;
    if (!resolve(prefix_a, a) || !resolve(prefix_b, b)) return false;
    if (stat(a.linux_path.c_str(), &sa) != 0 || stat(b.linux_path.c_str(), &sb) != 0) return false;
    // Device and inode together identify a folder, so two spellings, two drives or a link leading
    // to the same place compare equal. The inode alone could repeat on another file system.
    return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Gives an empty text unless the path resolves to an existing entry and is not written as a
// folder.
std::string dos_stored_name(const char* path)
{
    plat_show();
    resolved_path r;
    return resolve(path, r) && r.exists && !r.names_folder ? r.last : std::string();
}

// Counts used slots, since the table keeps its length when files are closed.
int files_open_count()
{
    return static_cast<int>(std::count_if(handles.begin(), handles.end(), [](const open_file& f) { return f.fd >= 0; }));
}

// Setting the fault again restarts the shared byte count, so after_bytes counts from this call.
void files_inject_write_failure(const char* name_substring, uint64_t after_bytes)
{
    write_fault = make_fault(name_substring, after_bytes, false);
    fault_bytes_written = 0;
}

// Bytes a handle read before this call count too, as they are recorded from the open onwards.
void files_inject_read_failure(const char* name_substring, uint64_t after_bytes)
{
    read_fault = make_fault(name_substring, after_bytes, false);
}

// Has no counter: matching opens fail until files_clear_faults or a new setting.
void files_inject_open_failure(const char* name_substring, bool writes_only)
{
    open_fault = make_fault(name_substring, 0, writes_only);
}

void files_inject_create_failure(const char* name_substring, uint64_t after_creates)
{
    create_fault = make_fault(name_substring, after_creates, false);
    fault_creates = 0;
}

void files_inject_rename_failure(const char* name_substring, uint64_t after_renames)
{
    rename_fault = make_fault(name_substring, after_renames, false);
    fault_renames = 0;
}

// Resets the counters along with the faults, so nothing carries over into the next test.
void files_clear_faults()
{
    write_fault = read_fault = open_fault = create_fault = rename_fault = fault{};
    fault_bytes_written = fault_creates = fault_renames = 0;
}
