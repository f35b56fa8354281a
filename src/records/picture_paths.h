// Names of the picture folder's files: the prefix rule for a typed folder,
// a picture's path in prog.session.picture_dir, and its name on the way out.
#pragma once
#include <cstddef>
#include <cstdint>

// The prefix rule of the command line and every location prompt: empty stays
// empty, one letter gets ":", anything else not ending in ":", "\" or "/"
// gets "\". `text` holds at least cap bytes; false when the result would not fit.
bool normalise_path(char* text, size_t cap);

// Forms picture_dir + name into out ("%s%s"). A name holding a separator, a
// drive or a wildcard (only possible from a damaged or hostile tofc) would
// name some other file, so it is refused: false, and out is left empty.
bool picture_path(char* out, size_t cap, const char* name);

// The name (at most 12 characters) under which picture `index` leaves the
// program: for a scanned list the normalised name its description holds,
// else its file name as the tofc lists it, or, once that tofc has gone, in
// upper case without trailing blanks. Never its description otherwise.
const char* travel_name(int index);
