// The bureau host's spool on the Linux file system: folders made and renamed
// without ever replacing anything, files written as they arrive and synced
// to the disk, a log that grows by whole lines, and locks that several hosts
// sharing one spool take around what they must not do at once. Paths are
// Linux paths (not DOS paths): the host names its own folders, and every
// name that came from the line has been made safe before it gets here.
//
// The spool holds card numbers: what is made in it is the bureau's alone,
// whatever the umask. A folder made in it is 0700 and a file 0600; in a
// folder of the bureau's group (set-group-ID, 02750, as spool_set_access
// leaves the spool folder for a group) a folder is 02750 and a file 0640,
// and both belong to that group.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The folder and every missing folder on the way to it; true when it is a
// folder afterwards. The folders it makes are private, or the group's
// (a group id) when `group` is not -1.
bool spool_make_dirs(const std::string& path, int64_t group = -1);
// Makes a folder private (0700), or the group's (02750, that group); false
// when it cannot be (not the folder's owner, not in the group).
bool spool_set_access(const std::string& path, int64_t group);
// The id of a group given by its name (or its number); false when there is
// no such group.
bool spool_group_id(const std::string& name, int64_t& id);
// A new folder; false when anything of that name is already there.
bool spool_make_dir(const std::string& path);
// A new file with exactly these bytes, synced to the disk (unless not
// `durable`); false (and nothing left behind) when the name is taken or a
// write fails.
bool spool_write_file(const std::string& path, const void* data, size_t n, bool durable = true);
// A file with exactly these bytes in place of what was there (written
// beside it as `temp` first, so that a failure leaves the old one whole).
bool spool_replace_file(const std::string& path, const std::string& temp, const void* data, size_t n);
// Renames a file or folder; false when the new name is taken.
bool spool_rename(const std::string& from, const std::string& to);
// Swaps the names of two files in one step (nothing written, no space
// needed, so it can be undone on a full disk); false when either is missing.
bool spool_swap(const std::string& a, const std::string& b);
// Removes a file.
bool spool_remove(const std::string& path);
// Appends one line (a newline is added) in a single write and syncs it.
bool spool_append_line(const std::string& path, const std::string& line);
// Syncs a folder: the names made, renamed and removed in it are on the disk.
bool spool_sync_dir(const std::string& path);
// Cuts a file to `size` bytes and syncs it (unless told not to).
bool spool_truncate(const std::string& path, uint64_t size, bool sync = true);
// The names in a folder (without "." and ".."), in no particular order.
std::vector<std::string> spool_names(const std::string& dir);
bool spool_is_dir(const std::string& path);
bool spool_is_file(const std::string& path);
// Reads a file from its start in pieces; false when it cannot be read.
bool spool_read_file(const std::string& path, const std::function<void(const uint8_t*, size_t)>& each);
// The length of a regular file; -1 when it is not one.
int64_t spool_size(const std::string& path);
// When a file or folder was last changed, in seconds since 1970 (UTC); -1.
int64_t spool_modified(const std::string& path);
// Makes a probe file in the folder, writes it and removes it: whether the
// folder takes new files.
bool spool_probe(const std::string& dir);
// The reason of the last failure of the functions in this file.
std::string spool_last_error();

// A file being written as it arrives.
struct spool_file {
    int fd = -1;
};
// A new file (false when the name is taken).
bool spool_file_create(spool_file& f, const std::string& path);
// Writes all n bytes, or fails.
bool spool_file_write(spool_file& f, const void* data, size_t n);
// Cuts the file to `size` bytes, syncs (unless told not to: whoever does
// so syncs it later with spool_sync_file) and closes it; false when any of
// it failed (the file is closed all the same).
bool spool_file_finish(spool_file& f, uint64_t size, bool sync = true);
// Syncs a file written before: its bytes are on the disk for good.
bool spool_sync_file(const std::string& path);
// Closes without cutting (synced all the same).
bool spool_file_close(spool_file& f);

// An exclusive lock, held until released (or the process ends).
struct spool_lock {
    int fd = -1;
};
// Locks a file, made when missing, waiting for another holder to let go.
bool spool_lock_file(spool_lock& l, const std::string& path);
// Locks a folder without waiting: false when another process holds it.
bool spool_lock_dir(spool_lock& l, const std::string& path);
// The text of a locked file, and a new text for it (synced).
std::string spool_lock_read(const spool_lock& l);
bool spool_lock_write(const spool_lock& l, const std::string& text, bool sync = true);
void spool_unlock(spool_lock& l);

// For tests: after the next n writes (of file data, log lines, new folders)
// every write fails as on a full disk, until called again with -1.
void spool_fail_writes_after(int64_t n);
// For tests, the steps that make things durable: writes (as above), syncs
// (of a file, a folder, a log line) and renames (swaps too).
enum class spool_step { write, sync, rename };
// The nth step of that kind from now on (1: the next) fails, once: a write
// as on a full disk, a sync or a rename with an I/O error. 0 stops it.
void spool_fail_once(spool_step step, int64_t n);
// How many steps of that kind were taken since the process began.
int64_t spool_steps(spool_step step);
// Ends every fault of the two functions above.
void spool_faults_clear();
// For tests: what is made durable, in order, as lines "sync PATH",
// "sync-dir PATH", "rename FROM TO", "log PATH"; null stops the record.
void spool_trace(std::vector<std::string>* lines);
