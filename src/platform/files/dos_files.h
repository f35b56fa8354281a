// The files seam: DOS-style paths on the Linux file system.
//
// A path is text as the program builds it, prefix plus name. "\" and "/" both
// separate; a leading "X:" names the folder mapped to drive X (an unmapped
// drive has no files); a path without a drive is relative to the current
// folder. Each part of a path resolves to the existing entry that matches
// ignoring case (an exact match first); a new file gets the case written.
// Trailing blanks of a name are not significant.
//
// More precisely:
// - "X:", "X:name" and "X:\name" all start at drive X's folder (there is no
//   current folder per drive). ".." cannot climb above a drive's folder: such
//   a path names nothing.
// - Without a drive, a leading separator starts at the Linux root ("/tmp/x",
//   "\tmp\x"); anything else starts at the current folder, and ".." may
//   leave it.
// - Empty parts and "." drop out; ".." takes back the part before it, as
//   text (so "a\..\b" is "b" whatever "a" is).
// - Case is ASCII only. Among several entries equal but for case (none exact),
//   the first in byte order wins; on the way to a folder, the first that is a
//   folder.
// - No shell is ever involved; any byte values are just names.
//
// Every call that reaches the disk pushes the screen first (plat_show): a
// disk may be slow, and what the program shows must be there meanwhile.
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
// files_reset: no drives, current folder ".", every handle closed, no batch,
// no faults.
void files_reset();
void files_set_current(const std::string& linux_dir);   // "" means "."
// False for a letter outside A-Z (either case) or a folder that is not there.
bool files_map_drive(char letter, const std::string& linux_dir);

// Handles are small non-negative integers; -1 reports a failure. Only
// regular files open (a folder, device or FIFO does not; see dos_linux_path);
// a path ending in a separator names a folder and does not open. New files
// get mode 0666 less the umask. Raw bytes, no translation.
int dos_open(const char* path, dos_open_mode mode);
int32_t dos_read(int handle, void* buf, uint32_t n);          // bytes read, 0 at end, -1 error
int32_t dos_write(int handle, const void* buf, uint32_t n);   // bytes written, -1 error
int64_t dos_seek(int handle, int64_t offset, int whence);     // SEEK_SET/CUR/END; new offset or -1
bool dos_close(int handle);
// What was written to the file is on the disk for good (fsync).
bool dos_commit(int handle);
bool dos_remove(const char* path);   // a file, never a folder
// Gives the file `from` the name `to` at once, replacing a file already of
// that name (spelt as on disk); never a folder, either way. The way to put
// a whole file in place of an old one: written under another name first.
// Injected open failures refuse a rename to a matching name.
bool dos_rename(const char* from, const char* to);

// Find-first/next with a pattern such as "dir\*.pic": regular, non-hidden
// files whose names fit 8.3 and match ignoring case, in upper case, in name
// order, names equal but for case once. Returns false when nothing matched.
// The last part is a DOS wildcard: "?" is any character (or none at the end
// of the base or extension), "*" fills the rest of the base or extension, so
// "*" alone matches names without extension and "*.*" every name. A pattern
// whose base is over 8 or extension over 3 characters matches nothing. Of
// names equal but for case, the size reported is that of the file a
// dos_open of the reported name opens (the upper-case spelling, else the
// first in byte order); for a plain name, the spelling written comes first.
// Symbolic links to files count as files. Reads the pattern's folder at most
// once (not at all for a plain name that exists as written).
bool dos_find(const char* pattern, std::vector<dos_find_entry>& out);

// 8.3 names: base 1-8 characters, an optional dot and extension of 1-3,
// printable ASCII without blanks and without the characters DOS reserves
// ("*+,./:;<=>?[\]| and the quote).
bool dos_name_fits_83(const char* name);
// Does an 8.3 name match a DOS wildcard (ignoring case)?
bool dos_pattern_matches(const char* pattern, const char* name);

dos_file_kind dos_kind(const char* path);
// The Linux path a DOS path resolves to ("" when it cannot resolve), for
// handing a file or device to the printer and board seams.
std::string dos_linux_path(const char* path);
// True when two directory prefixes name the same folder on disk (the same
// device and inode), however they are spelt: case, drive, trailing
// separator, symbolic links.
bool dos_same_dir(const char* prefix_a, const char* prefix_b);
// The name of the entry a path resolves to, spelt as on disk ("" when
// nothing is there): the name to give a file that is to stand where that
// entry stood, so that the folder reads as it did.
std::string dos_stored_name(const char* path);

// While a batch is open, folder listings are read once and reused, so that
// sizing hundreds of files costs one listing per folder. Batches nest; the
// listings are dropped when the outermost one ends. Outside a batch nothing
// is kept. Files this seam creates or removes during a batch are seen at
// once; changes made by others to a folder already listed in the batch are
// seen only for names written exactly as on disk.
void files_batch_begin();
void files_batch_end();

// For tests: how many handles are open, and how many folder listings were
// read since files_reset.
int files_open_count();
uint64_t files_listings_read();

// Fault injection for tests; a new call replaces the fault of its kind,
// files_clear_faults and files_reset remove them all. A file matches when its
// Linux path contains name_substring, ignoring case ("" matches every file).
// Writes: once after_bytes bytes in all were written to matching files since
// the call (a full disk), the write that goes past the limit writes the
// bytes up to it and returns -1, and so does every later write (writing
// nothing).
void files_inject_write_failure(const char* name_substring, uint64_t after_bytes);
// Reads: once after_bytes were read through one handle of a matching file,
// the read that goes past the limit reads up to it and returns -1, and so
// does every later read through that handle.
void files_inject_read_failure(const char* name_substring, uint64_t after_bytes);
// Opens of matching files fail (a locked or read-only file, a folder where
// nothing can be created); with writes_only, only opens other than
// dos_open_mode::read fail.
void files_inject_open_failure(const char* name_substring, bool writes_only);
// Creations: once after_creates new files matching were made since the call
// (dos_open with create, or open_or_create, of a name not there yet), every
// later one fails (a full directory). Replacing an existing file is no
// creation.
void files_inject_create_failure(const char* name_substring, uint64_t after_creates);
// Renames: of the renames whose old or new name matches, the one that comes
// after after_renames of them fails, changing nothing (a disk error); those
// before and after it work.
void files_inject_rename_failure(const char* name_substring, uint64_t after_renames);
void files_clear_faults();
