/*
 * Builds names for the picture folder by plain concatenation. normalise_path makes a typed folder
 * end in a separator, so picture_path can join picture_dir and a file name without adding one.
 * travel_name picks the outgoing name from the image table by how the table was filled.
 */
#include "records/picture_paths.h"

#include <cstring>

#include "records/image_table.h"
#include "records/program_state.h"

bool normalise_path(char* text, size_t cap)
{
    const size_t n = std::strlen(text);
    if (n == 0) return true;
    const char* add = nullptr;
    if (n == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        add = ":";
    else if (text[n - 1] != ':' && text[n - 1] != '\\' && text[n - 1] != '/')
        add = "\\";
    if (!add) return true;
    // One added character and the terminator must fit: "\vadazov" has 8 characters and needs a cap
    // of 10.
    if (n + 2 > cap) return false;
    text[n] = add[0];
    text[n + 1] = '\0';
    return true;
}

bool picture_path(char* out, size_t cap, const char* name)
{
    out[0] = '\0';
    if (std::strpbrk(name, "\\/:*?")) return false;
    const size_t d = std::strlen(prog.session.picture_dir), n = std::strlen(name);
    if (d + n + 1 > cap) return false;
    std::memcpy(out, prog.session.picture_dir, d);
    std::memcpy(out + d, name, n + 1);
    return true;
}

const char* travel_name(int index)
{
    // Each call overwrites this one static buffer, so copy the result before asking for another
    // name.
    static char name[13];
    const image_entry& e = prog.catalogue.image_table[index];
    std::memset(name, 0, sizeof name);
    std::strncpy(name, prog.catalogue.from_scan ? e.description : e.file_name, 12);
    if (prog.catalogue.tofc_gone && !prog.catalogue.from_scan) {
        // No tofc to send the name as it listed it: the file's own name in
        // 8.3 upper case, as a scanned picture is found.
        for (size_t n = std::strlen(name); n > 0 && name[n - 1] == ' '; --n) name[n - 1] = '\0';
        for (char* c = name; *c; ++c)
            if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    }
    return name;
}
