// Inside the files seam: path resolution, folder listings and 8.3 patterns,
// shared by dos_path.cpp, dos_pattern.cpp and dos_files.cpp. Not for use
// outside src/platform/files/.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dos_detail {

inline bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_sep(char c) { return c == '\\' || c == '/'; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string fold(std::string_view s);    // ASCII lower case
std::string upper(std::string_view s);   // ASCII upper case
std::string_view strip_trailing_blanks(std::string_view s);
std::string join(const std::string& folder, std::string_view name);

// What a DOS path text resolves to on the Linux file system.
struct resolved_path {
    std::string linux_path;     // the whole path
    std::string folder;         // Linux folder that holds the last part ("" without one)
    std::string last;           // the last part as found on disk, or as written when new
    bool exists = false;        // the last part names an existing entry
    bool names_folder = false;  // the text ends in a separator, ".", ".." or has no name part
};

// False when the text cannot name anything: an unmapped drive, a missing
// folder on the way, ".." above a drive's folder.
bool resolve(const char* text, resolved_path& out);

// The entries of one folder ("." and ".." left out), read with one listing.
struct folder_listing {
    std::vector<std::string> names;
    bool indexed = false;   // kept in a batch: build the case-folded index
    std::unordered_map<std::string, std::vector<uint32_t>> by_folded;

    // Names equal to name ignoring case, in byte order.
    std::vector<std::string> matches(std::string_view name);
};

// The listing of a Linux folder: read now, or, in a batch, the one read
// earlier in that batch. Null when the folder cannot be read.
std::shared_ptr<folder_listing> listing_of(const std::string& folder);
// Drops a batch's listing of a folder this seam has just changed.
void forget_listing(const std::string& folder);
void paths_reset();

// A DOS wildcard in its 11-character form (base and extension, blank padded,
// "?" for any character).
struct fcb_pattern {
    char c[11];
};
bool compile_pattern(std::string_view text, fcb_pattern& out);
bool fcb_matches(const fcb_pattern& p, std::string_view name);   // name must fit 8.3
bool fits_83(std::string_view name);

}  // namespace dos_detail
