#include "output/staged_files.h"

#include <cstdio>

#include "output/order_files.h"
#include "platform/files/dos_files.h"

namespace {

// Names as the disk compares them: ignoring case and trailing blanks.
std::string disk_key(const std::string& name)
{
    std::string k = name;
    while (!k.empty() && k.back() == ' ') k.pop_back();
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return k;
}

bool path_in(const staging& s, const std::string& name, char (&out)[order_path_cap])
{
    return prefix_path(out, sizeof out, s.prefix.c_str(), name.c_str());
}

bool rename_in(const staging& s, const std::string& from, const std::string& to)
{
    char a[order_path_cap], b[order_path_cap];
    return path_in(s, from, a) && path_in(s, to, b) && dos_rename(a, b);
}

bool remove_in(const staging& s, const std::string& name)
{
    char path[order_path_cap];
    return path_in(s, name, path) && dos_remove(path);
}

// A name that nothing in the folder has and the set will not take; "" when
// there is none left.
std::string new_temp(staging& s)
{
    constexpr unsigned tries = 100000;
    for (unsigned i = 0; i < tries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "SC%06u.$$$", s.next_number++ % 1000000);
        bool reserved = false;
        for (const std::string& a : s.avoid) reserved = reserved || a == name;
        char path[order_path_cap];
        if (!reserved && path_in(s, name, path) && dos_kind(path) == dos_file_kind::none) return name;
    }
    return {};
}

// The name a file of the set stands under once in place: the old file's
// spelling when it replaces one.
const std::string& final_name(const staged_file& f) { return f.stored.empty() ? f.name : f.stored; }

}  // namespace

void staging_begin(staging& s, const char* prefix, const std::vector<std::string>& names)
{
    s = staging{};
    s.prefix = prefix;
    for (const std::string& n : names) s.avoid.push_back(disk_key(n));
}

bool staging_name_free(const char* prefix, const char* name)
{
    char path[order_path_cap];
    if (!prefix_path(path, sizeof path, prefix, name)) return false;
    switch (dos_kind(path)) {
    case dos_file_kind::none: return true;
    case dos_file_kind::regular: {
        // Opened for writing and closed at once: nothing in it changes.
        const int h = dos_open(path, dos_open_mode::read_write);
        if (h < 0) return false;
        dos_close(h);
        return true;
    }
    default: return false;
    }
}

bool staging_add(staging& s, const char* name, char* temp_name, size_t cap)
{
    const std::string key = disk_key(name);
    staged_file* f = nullptr;
    for (staged_file& e : s.files)
        if (disk_key(e.name) == key) f = &e;
    if (f == nullptr) {
        std::string temp = new_temp(s);
        if (temp.empty()) return false;
        s.files.push_back(staged_file{name, temp, {}, {}, false});
        f = &s.files.back();
    }
    if (f->temp.size() >= cap) return false;
    std::snprintf(temp_name, cap, "%s", f->temp.c_str());
    return true;
}

int staging_commit(staging& s)
{
    const int n = static_cast<int>(s.files.size());
    int failed = -1;
    for (int i = n - 1; i >= 0; --i) {
        staged_file& f = s.files[i];
        char path[order_path_cap];
        if (!path_in(s, f.name, path)) {
            failed = i;
            break;
        }
        // An old file of the name steps aside first, so that it can come back.
        f.stored = dos_stored_name(path);
        if (!f.stored.empty()) {
            f.backup = new_temp(s);
            if (f.backup.empty() || !rename_in(s, f.stored, f.backup)) {
                f.backup.clear();
                failed = i;
                break;
            }
        }
        if (!rename_in(s, f.temp, final_name(f))) {
            failed = i;
            break;
        }
        f.placed = true;
    }

    if (failed < 0) {
        for (const staged_file& f : s.files)
            if (!f.backup.empty()) remove_in(s, f.backup);
        return -1;
    }
    // Undone in the order done: each old file back under its own spelling
    // (over the new one), each new name removed. An old file that cannot go
    // back keeps its temporary name rather than being lost.
    for (int i = failed; i < n; ++i) {
        staged_file& f = s.files[i];
        if (!f.backup.empty()) {
            if (rename_in(s, f.backup, final_name(f))) f.backup.clear();
        } else if (f.placed) {
            remove_in(s, final_name(f));
        }
        f.placed = false;
    }
    staging_drop(s);
    return failed;
}

void staging_drop(staging& s)
{
    for (const staged_file& f : s.files)
        if (!f.placed) remove_in(s, f.temp);
}
