// A set of files written into a folder under names of their own and then
// given their names all at once: in the end the folder holds every one of
// them, or exactly what it held before (the same names, spelt the same, with
// the same contents).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct staged_file {
    std::string name;      // the name it is to have, as given
    std::string temp;      // the name it is written under until then
    std::string stored;    // the old file of that name as spelt on disk, "" when there was none
    std::string backup;    // where that old file waits while the names change
    bool placed = false;   // it holds its name
};

struct staging {
    std::string prefix;              // the folder, as a directory prefix
    std::vector<std::string> avoid;  // names a temporary file must not take
    std::vector<staged_file> files;
    unsigned next_number = 0;        // of the next temporary name tried
};

// Starts a set for the folder `prefix`. `names`: every name the set may be
// given, which the temporary names keep clear of.
void staging_begin(staging& s, const char* prefix, const std::vector<std::string>& names);

// True when a file of the set can take `name` in the folder: nothing has it,
// or a file that can be written (not a folder, a device or a read-only file).
bool staging_name_free(const char* prefix, const char* name);

// The temporary name (in the folder) to write the file that is to be called
// `name` under. A name given before keeps its temporary name: the file
// written last under it wins. False when no name can be found or none fits.
bool staging_add(staging& s, const char* name, char* temp_name, size_t cap);

// Gives every file of the set its name, the first added last; the old files
// they replace are removed. When one cannot take its name, every change is
// undone (the old files back under their names, the new ones removed) and
// its index is returned; -1 when all took their names.
int staging_commit(staging& s);

// Gives the set up: removes the temporary files.
void staging_drop(staging& s);
