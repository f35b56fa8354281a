// DOS path texts to Linux paths: drives, the current folder, separators,
// case-insensitive parts and trailing blanks; folder listings and batches.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "platform/files/dos_files.h"
#include "platform/files/dos_internal.h"

namespace dos_detail {

namespace {

std::string drives[26];          // Linux folder of each drive letter, "" when unmapped
std::string current = ".";
// Nesting count of open batches; listings are kept only while it is above zero.
int batch_depth = 0;
// Keyed by the folder's path text as resolve builds it, so one folder reached by two spellings,
// say through a symbolic link, has two listings here.
std::map<std::string, std::shared_ptr<folder_listing>> batch_listings;
uint64_t listings_read = 0;

// A Linux folder as given, without trailing slashes ("/" stays).
std::string tidy_folder(const std::string& dir)
{
    // The loop stops at one character, so "/srv/d//" becomes "/srv/d" and "//" becomes "/".
    std::string d = dir.empty() ? std::string(".") : dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// Names stay in the order readdir gives them, which is no particular one; matches sorts what it
// returns. Only a folder that opened is counted as a listing read.
std::shared_ptr<folder_listing> read_listing(const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return nullptr;
    ++listings_read;
    auto l = std::make_shared<folder_listing>();
    while (const dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        l->names.emplace_back(n);
    }
    closedir(d);
    return l;
}

bool is_dir(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder that a part names: the exact name first, else the
// first (in byte order) that matches ignoring case; for a part on the way to
// a folder, the first such that is a folder.
bool find_entry(const std::string& folder, const std::string& part, bool want_folder, std::string& found)
{
    struct stat st;
    // The exact name costs one lstat and no listing. Because lstat does not follow links, a link
    // whose target is gone still counts as an entry.
    if (lstat(join(folder, part).c_str(), &st) == 0) {
        found = part;
        return true;
    }
    const std::shared_ptr<folder_listing> l = listing_of(folder);
    if (!l) return false;
    const std::vector<std::string> c = l->matches(part);
    if (c.empty()) return false;
    if (want_folder) {
        // With a file "DATA" and a folder "Data", the part "data" on the way to a folder gives
        // "Data", although "DATA" comes first in byte order.
        for (const std::string& n : c)
            if (is_dir(join(folder, n))) {
                found = n;
                return true;
            }
    }
    found = c.front();
    return true;
}

}  // namespace

std::string fold(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = ascii_upper(c);
    return r;
}

std::string_view strip_trailing_blanks(std::string_view s)
{
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string join(const std::string& folder, std::string_view name)
{
    // The check keeps the root from doubling its slash: "/" and "tmp" give "/tmp".
    std::string r = folder;
    if (r.empty() || r.back() != '/') r += '/';
    r += name;
    return r;
}

// Looks names up by their folded form, through the index when the listing is kept in a batch and
// by a plain scan when it serves one lookup. Both ways end in the same sort, since find_entry
// takes the front as the first in byte order.
std::vector<std::string> folder_listing::matches(std::string_view name)
{
    std::vector<std::string> r;
    const std::string key = fold(name);
    if (indexed) {
        // Built at the first lookup and not updated after that, so names must not change once a
        // kept listing has been searched.
        if (by_folded.empty())
            for (uint32_t i = 0; i < names.size(); ++i) by_folded[fold(names[i])].push_back(i);
        const auto it = by_folded.find(key);
        if (it != by_folded.end())
            for (uint32_t i : it->second) r.push_back(names[i]);
    } else {
        // ASCII folding keeps the length, so comparing sizes first skips most of the folding.
        for (const std::string& n : names)
            if (n.size() == key.size() && fold(n) == key) r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Inside a batch a folder that could not be read is not remembered, so the next call tries it
// again. The shared pointer keeps a listing alive for a caller even if forget_listing drops it
// meanwhile.
std::shared_ptr<folder_listing> listing_of(const std::string& folder)
{
    if (batch_depth == 0) return read_listing(folder);
    const auto it = batch_listings.find(folder);
    if (it != batch_listings.end()) return it->second;
    std::shared_ptr<folder_listing> l = read_listing(folder);
    if (l) {
        l->indexed = true;
        batch_listings[folder] = l;
    }
    return l;
}

// The folder must be spelt as it was for listing_of, as resolved_path::folder is. Outside a batch
// the map is empty and this does nothing.
void forget_listing(const std::string& folder) { batch_listings.erase(folder); }

void paths_reset()
{
    for (std::string& d : drives) d.clear();
    current = ".";
    // Batches still open are forgotten too; their later files_batch_end calls find depth zero and
    // do nothing.
    batch_depth = 0;
    batch_listings.clear();
    listings_read = 0;
}

// Works in two passes: the text is first reduced to parts without touching the disk, then the
// parts are walked from the base, each matched against the real entries. With C mapped to "/srv/c"
// holding "pic", "C:\PIC\New.dat" gives folder "/srv/c/pic" and last "New.dat", with exists false
// if no such file is there.
bool resolve(const char* text, resolved_path& out)
{
    out = resolved_path{};
    if (text == nullptr) return false;
    std::string_view s(text);

    // Where the path starts: a drive's folder (which ".." may not leave), the
    // Linux root, or the current folder.
    std::string base;
    bool on_drive = false;
    bool from_root = false;
    if (s.size() >= 2 && ascii_alpha(s[0]) && s[1] == ':') {
        base = drives[ascii_upper(s[0]) - 'A'];
        if (base.empty()) return false;
        on_drive = true;
        s.remove_prefix(2);
    } else if (!s.empty() && is_sep(s[0])) {
        base = "/";
        from_root = true;
    } else {
        base = current;
    }

    // The parts, worked out as text: empty parts and "." drop out, ".."
    // takes back the part before it.
    std::vector<std::string> parts;
    bool ends_in_folder = true;
    // The bound is <= so that a text ending in a separator yields one more, empty part: "a\" gives
    // "a" and "", which leaves ends_in_folder true. An empty text also gets its one round.
    for (size_t i = 0; i <= s.size();) {
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        const std::string_view part = strip_trailing_blanks(s.substr(i, j - i));
        ends_in_folder = part.empty() || part == "." || part == "..";
        // "C:\a\..\..\b" fails at the second "..", "/../x" is just "/x", and "..\..\x" keeps both,
        // as the current folder may be left.
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (on_drive)
                return false;
            else if (!from_root)
                parts.emplace_back("..");
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    out.names_folder = ends_in_folder;

    std::string cur = base;
    // Stays true when no named part is left, as for "C:" alone, which is the base folder itself;
    // folder and last are then empty.
    out.exists = true;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& p = parts[k];
        const bool last = k + 1 == parts.size();
        // These stand only at the front of parts, before any name, and need no lookup.
        if (p == "..") {
            if (cur.back() != '/') cur += '/';
            cur += "..";
            continue;
        }
        std::string found;
        const bool have = find_entry(cur, p, !last || ends_in_folder, found);
        if (!have) {
            // Only the final name may be new; a missing folder, on the way or at the end, makes
            // the whole path fail.
            if (!last || ends_in_folder) return false;
            found = p;   // a new name keeps the case written
        }
        if (last) {
            // Taken before cur grows by the last part, so it is the folder that holds it.
            out.folder = cur;
            out.last = found;
            out.exists = have;
        }
        if (cur.back() != '/') cur += '/';
        cur += found;
    }
    out.linux_path = cur;
    return true;
}

}  // namespace dos_detail

// The folder is not checked here, unlike a drive's in files_map_drive.
void files_set_current(const std::string& linux_dir) { dos_detail::current = dos_detail::tidy_folder(linux_dir); }

bool files_map_drive(char letter, const std::string& linux_dir)
{
    // An empty folder is refused because "" marks an unmapped drive, and tidy_folder would turn it
    // into ".".
    if (!dos_detail::ascii_alpha(letter) || linux_dir.empty()) return false;
    if (!dos_detail::is_dir(linux_dir)) return false;
    dos_detail::drives[dos_detail::ascii_upper(letter) - 'A'] = dos_detail::tidy_folder(linux_dir);
    return true;
}

void files_batch_begin() { ++dos_detail::batch_depth; }

void files_batch_end()
{
    // An end without a begin is ignored, so the depth cannot go below zero.
    if (dos_detail::batch_depth > 0 && --dos_detail::batch_depth == 0) dos_detail::batch_listings.clear();
}

uint64_t files_listings_read() { return dos_detail::listings_read; }
