// Code page 437, the character set of the PC text screen, as Unicode.
#pragma once
#include <cstdint>

// The glyph of every code: 0 and 255 are blanks, 1-31 and 127 are the PC's
// pictures (smileys, arrows, the house), never control characters.
extern const char32_t cp437_to_unicode[256];

// The code 128-255 that shows `cp` (a few look-alikes included, e.g. Greek
// beta for the sharp s), or -1 when the code page has no such glyph. ASCII
// and the control range are not mapped here: input keeps them as typed.
int unicode_to_cp437(char32_t cp);
