// The bureau host's spool on the Linux file system: folders made and renamed
// without ever replacing anything, whole files written anew, and a log that
// grows by whole lines. Paths are Linux paths (not DOS paths): the host names
// its own folders, and every name that came from the line has been made safe
// before it gets here.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The folder and every missing folder on the way to it; true when it is a
// folder afterwards.
bool spool_make_dirs(const std::string& path);
// A new folder; false when anything of that name is already there.
bool spool_make_dir(const std::string& path);
// A new file with exactly these bytes; false (and nothing left behind) when
// the name is taken or a write fails.
bool spool_write_file(const std::string& path, const void* data, size_t n);
// Renames a file or folder; false when the new name is taken.
bool spool_rename(const std::string& from, const std::string& to);
// Appends one line (a newline is added) in a single write.
bool spool_append_line(const std::string& path, const std::string& line);
// The names in a folder (without "." and ".."), in no particular order.
std::vector<std::string> spool_names(const std::string& dir);
bool spool_is_dir(const std::string& path);
// The reason of the last failure of the functions above.
std::string spool_last_error();
