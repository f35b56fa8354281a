// Code page 437, the character set of the PC text screen, as Unicode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The glyph of every code: 0 and 255 are blanks, 1-31 and 127 are the PC's
// pictures (smileys, arrows, the house), never control characters.
extern const char32_t cp437_to_unicode[256];

// The code 128-255 that shows `cp` (a few look-alikes included, e.g. Greek
// beta for the sharp s), or -1 when the code page has no such glyph. ASCII
// and the control range are not mapped here: input keeps them as typed.
int unicode_to_cp437(char32_t cp);

// Appends Unicode code point `c` to `out` as UTF-8.
void put_utf8(std::string& out, char32_t c);

// Code page 437 bytes as UTF-8 (printable ASCII as it is, the PC's glyphs
// for control codes).
std::string cp437_utf8(const char* p, size_t n);
