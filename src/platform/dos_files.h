// The files seam: DOS-style paths on the Linux file system.
//
// A path is text as the program builds it, prefix plus name. "\" and "/" both
// separate; a leading "X:" names the folder mapped to drive X (an unmapped
// drive has no files); a path without a drive is relative to the current
// folder. Each part of a path resolves to the existing entry that matches
// ignoring case (an exact match first); a new file gets the case written.
// Trailing blanks of a name are not significant.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class dos_open_mode {
    read,            // existing file, read only
    read_write,      // existing file, read and write
    create,          // create or truncate, read and write
    open_or_create,  // open read-write, creating an empty file when missing
};

enum class dos_file_kind { none, regular, directory, char_device, fifo, other };

struct dos_find_entry {
    char name[13];    // 8.3 name in upper case
    uint32_t size;    // bytes (files over 4 GiB report 0xFFFFFFFF)
};

// Configuration, set by main() or a test before use.
void files_reset();                                  // no drives; current folder "."
void files_set_current(const std::string& linux_dir);
bool files_map_drive(char letter, const std::string& linux_dir);

// Handles are small non-negative integers; -1 reports a failure.
int dos_open(const char* path, dos_open_mode mode);
int32_t dos_read(int handle, void* buf, uint32_t n);          // bytes read, 0 at end, -1 error
int32_t dos_write(int handle, const void* buf, uint32_t n);   // bytes written, -1 error
int64_t dos_seek(int handle, int64_t offset, int whence);     // SEEK_SET/CUR/END; new offset or -1
bool dos_close(int handle);
bool dos_remove(const char* path);

// Find-first/next with a pattern such as "dir\*.pic": regular, non-hidden
// files whose names fit 8.3 and match ignoring case, in upper case, in name
// order, names equal but for case once. Returns false when nothing matched.
bool dos_find(const char* pattern, std::vector<dos_find_entry>& out);

dos_file_kind dos_kind(const char* path);
// The Linux path a DOS path resolves to ("" when it cannot resolve), for
// handing a file or device to the printer and board seams.
std::string dos_linux_path(const char* path);
// True when two directory prefixes name the same folder on disk.
bool dos_same_dir(const char* prefix_a, const char* prefix_b);

// While a batch is open, folder listings are read once and reused, so that
// sizing hundreds of files costs one listing per folder.
void files_batch_begin();
void files_batch_end();
