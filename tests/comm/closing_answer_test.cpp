// The closing answer's rule: every way one or two faults of a noisy line
// (characters made up, lost, doubled, a bit flipped, at any place of the
// seven read) can change "NOFILES" is never a confirmation, nor is three;
// the numbers a host gives are.
#include "comm/closing_answer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The seven characters the program reads of what arrived.
std::string window(const std::string& s) { return s.substr(0, 7); }

// Every text one fault makes of s.
std::set<std::string> one_fault(const std::string& s)
{
    std::set<std::string> out;
    const std::string made_up = std::string("\x43\x15\x18X0 ") + '\0';
    for (size_t i = 0; i <= s.size(); ++i) {
        for (char c : made_up) out.insert(s.substr(0, i) + c + s.substr(i));
        if (i == s.size()) break;
        out.insert(s.substr(0, i) + s.substr(i + 1));                 // lost
        out.insert(s.substr(0, i + 1) + s[i] + s.substr(i + 1));      // doubled
        for (int bit = 0; bit < 8; ++bit) {
            std::string f = s;
            f[i] = static_cast<char>(f[i] ^ (1 << bit));
            out.insert(f);                                            // flipped
        }
    }
    return out;
}

closing_kind kind_of(const std::string& arrived)
{
    const std::string w = window(arrived);
    return read_closing_answer(w.data(), static_cast<int>(w.size())).kind;
}

TEST(closing_answer, noise_on_nofiles_never_confirms)
{
    unsigned checked = 0;
    for (const std::string& once : one_fault("NOFILES")) {
        EXPECT_NE(kind_of(once), closing_kind::confirmation) << once;
        for (const std::string& twice : one_fault(once)) {
            ++checked;
            const closing_kind k = kind_of(twice);
            ASSERT_NE(k, closing_kind::confirmation) << twice;
            // Where seven came, so near as that is taken for NOFILES itself.
            if (window(twice).size() == 7) EXPECT_EQ(k, closing_kind::nofiles) << twice;
        }
    }
    EXPECT_GT(checked, 10000u);
    // The soak's own: two made-up 0x43 ahead of it (seed 23156).
    EXPECT_EQ(kind_of("CCNOFILES"), closing_kind::nofiles);
    EXPECT_EQ(kind_of("NOFILE "), closing_kind::nofiles);
    EXPECT_EQ(kind_of("CCCNOFILES"), closing_kind::doubtful);
}

TEST(closing_answer, what_the_host_gives_is_a_confirmation)
{
    const struct {
        std::string read;
        closing_kind kind;
        int len;
    } rows[] = {
        {"100001 ", closing_kind::confirmation, 6},
        {std::string("100001\0", 7), closing_kind::confirmation, 6},   // a NUL for the blank
        {"1234567", closing_kind::confirmation, 7},
        {"XY1234 ", closing_kind::confirmation, 6},
        {"100001", closing_kind::doubtful, 0},      // fewer than seven
        {"", closing_kind::silence, 0},
        {"3\r", closing_kind::doubtful, 0},          // a modem's NO CARRIER
        {std::string("12\x1b[2J0", 7), closing_kind::doubtful, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.read);
        const closing_answer a = read_closing_answer(r.read.data(), static_cast<int>(r.read.size()));
        EXPECT_EQ(a.kind, r.kind);
        EXPECT_EQ(a.len, r.len);
    }
    // A number is far from NOFILES: a flip or two never brings it near.
    for (const std::string& noisy : one_fault("100001 "))
        EXPECT_GE(faults_from_nofiles(window(noisy).data(), static_cast<int>(window(noisy).size())), 4) << noisy;
}

}  // namespace
