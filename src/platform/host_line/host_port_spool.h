// The bureau host's spool on the Linux file system: folders made and renamed
// without ever replacing anything, files written as they arrive and synced
// to the disk, a log that grows by whole lines, and locks that several hosts
// sharing one spool take around what they must not do at once. Paths are
// Linux paths (not DOS paths): the host names its own folders, and every
// name that came from the line has been made safe before it gets here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The folder and every missing folder on the way to it; true when it is a
// folder afterwards.
bool spool_make_dirs(const std::string& path);
// A new folder; false when anything of that name is already there.
bool spool_make_dir(const std::string& path);
// A new file with exactly these bytes, synced to the disk; false (and
// nothing left behind) when the name is taken or a write fails.
bool spool_write_file(const std::string& path, const void* data, size_t n);
// A file with exactly these bytes in place of what was there (written
// beside it as `temp` first, so that a failure leaves the old one whole).
bool spool_replace_file(const std::string& path, const std::string& temp, const void* data, size_t n);
// Renames a file or folder; false when the new name is taken.
bool spool_rename(const std::string& from, const std::string& to);
// Removes a file.
bool spool_remove(const std::string& path);
// Appends one line (a newline is added) in a single write and syncs it.
bool spool_append_line(const std::string& path, const std::string& line);
// Syncs a folder: the names made, renamed and removed in it are on the disk.
bool spool_sync_dir(const std::string& path);
// Cuts a file to `size` bytes and syncs it.
bool spool_truncate(const std::string& path, uint64_t size);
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
// Cuts the file to `size` bytes, syncs and closes it; false when any of it
// failed (the file is closed all the same).
bool spool_file_finish(spool_file& f, uint64_t size);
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
bool spool_lock_write(const spool_lock& l, const std::string& text);
void spool_unlock(spool_lock& l);

// For tests: after the next n writes (of file data, log lines, new folders)
// every write fails as on a full disk, until called again with -1.
void spool_fail_writes_after(int64_t n);
// For tests: what is made durable, in order, as lines "sync PATH",
// "sync-dir PATH", "rename FROM TO", "log PATH"; null stops the record.
void spool_trace(std::vector<std::string>* lines);
