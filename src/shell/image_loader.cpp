/*
 * Fills prog.catalogue from the picture folder, either from the records of its tofc or from a
 * wildcard search. find_catalogue tries the sources in order and stops at the first that succeeds.
 * A source that fails returns before it writes, so the table and its flags stay as they were.
 * Sizes come straight from the search results, or from one lookup per row for a tofc.
 */
#include "shell/image_loader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files/dos_files.h"
#include "records/image_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "records/tofc_record.h"

namespace {

void size_rows()
{
    char path[128];
    for (int i = 1; i <= prog.catalogue.last_index; ++i) {
        image_entry& e = prog.catalogue.image_table[i];
        e.size_kb = picture_path(path, sizeof path, e.file_name)
                        ? static_cast<float>(file_size(path) / 1024.0)
                        : 0.0f;
    }
}

}  // namespace

uint32_t file_size(const char* path)
{
    std::vector<dos_find_entry> found;
    if (!dos_find(path, found)) return 0;
    return found.front().size;
}

bool load_tofc()
{
    char path[128];
    std::snprintf(path, sizeof path, "%stofc", prog.session.picture_dir);
    const int h = dos_open(path, dos_open_mode::read);
    if (h < 0) return false;

    tofc_record rec;
    const int64_t length = dos_seek(h, 0, SEEK_END);
    // A length below 62 bytes divides to 0, so a file without a whole header is refused before any
    // row changes.
    if (length / tofc_record_size == 0 || dos_seek(h, 0, SEEK_SET) != 0 ||
        dos_read(h, &rec, sizeof rec) != tofc_record_size || std::memcmp(rec.name, "GPC", 3) != 0) {
        dos_close(h);
        return false;
    }

    dos_seek(h, 0, SEEK_SET);
    int row = 0;
    // The header goes into row 0, so picture n lands in row n. A partial record at the end stops
    // the loop: 200 bytes hold three whole records, giving last_index 2.
    while (row <= max_pictures && dos_read(h, &rec, sizeof rec) == tofc_record_size) {
        image_entry& e = prog.catalogue.image_table[row];
        std::memcpy(e.file_name, rec.name, 12);
        e.file_name[12] = '\0';
        std::memcpy(e.description, rec.description, 40);
        e.description[40] = '\0';
        std::strcpy(e.mark, "  ");
        ++row;
    }
    dos_close(h);
    prog.catalogue.last_index = static_cast<int16_t>(row - 1);
    // size_rows walks up to last_index, so that must be set first.
    size_rows();
    prog.catalogue.from_scan = false;
    prog.catalogue.tofc_gone = false;
    return true;
}

bool scan_pictures(const char* pattern)
{
    char path[128];
    std::snprintf(path, sizeof path, "%s%s", prog.session.picture_dir, pattern);
    std::vector<dos_find_entry> found;
    if (!dos_find(path, found)) return false;

    prog.catalogue.from_scan = true;
    prog.catalogue.tofc_gone = false;
    int row = 0;
    for (const dos_find_entry& f : found) {
        if (row == max_pictures) break;
        image_entry& e = prog.catalogue.image_table[++row];
        std::snprintf(e.file_name, sizeof e.file_name, "%s", f.name);
        const size_t len = std::strlen(f.name);
        if (len == 12) {
            std::snprintf(e.description, sizeof e.description, "%s", f.name);
        } else {
            // The base padded with zeros to 8, and always ".PIC": the name the
            // picture travels under.
            size_t base = len >= 4 ? len - 4 : len;
            // The name buffer holds 8 + 4 characters and a terminator, so a longer base is cut.
            // "CAT.TGA" has length 7 and base 3, and becomes "CAT00000.PIC".
            if (base > 8) base = 8;
            char name[13];
            std::memcpy(name, f.name, base);
            std::memset(name + base, '0', 8 - base);
            std::memcpy(name + 8, ".PIC", 5);
            std::snprintf(e.description, sizeof e.description, "%s", name);
        }
        std::strcpy(e.mark, "  ");
        e.size_kb = static_cast<float>(f.size / 1024.0);
    }
    prog.catalogue.last_index = static_cast<int16_t>(row);
    return true;
}

bool find_catalogue(bool with_tga)
{
    files_batch_begin();
    // The result is kept in a variable so that the batch is ended on success and failure alike.
    const bool found = load_tofc() || scan_pictures("*.pic") || (with_tga && scan_pictures("*.tga"));
    files_batch_end();
    return found;
}
