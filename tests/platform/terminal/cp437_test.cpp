/*
 * Checks the table from code page 437 to Unicode, the map back from Unicode, and the UTF-8 output
 * built on them. The two maps are not mirror images: the table covers all 256 codes, while the way
 * back answers -1 for ASCII and for the glyphs of control codes.
 */
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, EveryCodeIsAGlyphNeverAControlCharacter)
{
    std::set<char32_t> seen;
    for (int c = 0; c < 256; ++c) {
        const char32_t u = cp437_to_unicode[c];
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u <= 0x9F)) << "code " << c;
        // Code 0 shows as a space, the same glyph as code 32, so it stays out of the repeat check.
        // Code 255 passes because it is the no-break space.
        if (c != 0) {
            EXPECT_TRUE(seen.insert(u).second) << "code " << c << " repeats a glyph";
        }
    }
    EXPECT_EQ(cp437_to_unicode[0], U' ');
}

TEST(Cp437, KnownGlyphs)
{
    const struct {
        int code;
        char32_t u;
    } cases[] = {
        {1, U'☺'}, {7, U'•'}, {8, U'◘'}, {10, U'◙'}, {13, U'♪'}, {16, U'►'}, {24, U'↑'},
        {27, U'←'}, {31, U'▼'}, {'A', U'A'}, {'~', U'~'}, {127, U'⌂'}, {128, U'Ç'},
        {130, U'é'}, {158, U'₧'}, {176, U'░'}, {179, U'│'}, {186, U'║'}, {191, U'┐'},
        {196, U'─'}, {201, U'╔'}, {205, U'═'}, {206, U'╬'}, {219, U'█'}, {224, U'α'},
        {225, U'ß'}, {227, U'π'}, {241, U'±'}, {248, U'°'}, {254, U'■'}, {255, U'\u00A0'},
    };
    for (const auto& c : cases) EXPECT_EQ(cp437_to_unicode[c.code], c.u) << "code " << c.code;
}

TEST(Cp437, ReverseMapCoversTheUpperHalfOnly)
{
    for (int c = 128; c < 256; ++c) EXPECT_EQ(unicode_to_cp437(cp437_to_unicode[c]), c);
    EXPECT_EQ(unicode_to_cp437(U'a'), -1);      // ASCII stays as typed
    EXPECT_EQ(unicode_to_cp437(U'☺'), -1);      // glyphs of control codes are not typed keys
    EXPECT_EQ(unicode_to_cp437(U'€'), -1);
    // Several characters may lead to one code: Greek beta shares 225 with the sharp s that the
    // table gives for it.
    EXPECT_EQ(unicode_to_cp437(U'β'), 225);     // look-alike
    EXPECT_EQ(unicode_to_cp437(U'μ'), 230);
}

TEST(Cp437, TextAsUtf8)
{
    // One to four bytes, at each length's edges.
    const struct {
        char32_t c;
        const char* utf8;
    } points[] = {
        {U'A', "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& p : points) {
        // The leading "<" shows that put_utf8 appends and keeps what the string already held.
        std::string out = "<";
        put_utf8(out, p.c);
        EXPECT_EQ(out, std::string("<") + p.utf8) << std::hex << static_cast<uint32_t>(p.c);
    }
    // Printable ASCII as it is; the rest, NUL and DEL too, as the PC shows them.
    const char text[] = {'M', 0x01, 0x00, 0x7F, static_cast<char>(0x80), static_cast<char>(0xE1), ' '};
    // The length is passed because the text holds a NUL, which has to come out as a space and not
    // end it.
    EXPECT_EQ(cp437_utf8(text, sizeof text), "M\u263A \u2302\u00C7\u00DF ");
    EXPECT_EQ(cp437_utf8(text, 0), "");
}

}  // namespace
