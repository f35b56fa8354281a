/*
 * Feeds terminal bytes to the key decoder and compares the key codes that come out. Bytes go in
 * through key_decoder_feed with an arrival time, and unfinished input stays in the decoder until
 * more bytes complete it or key_decoder_expire finds the delay over. Times are plain numbers
 * chosen by the tests, so nothing sleeps and the edges of the delay can be hit exactly. A
 * key_decoder carries state from call to call, so each independent case starts with a new one.
 */
#include "platform/terminal/key_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/keys.h"

namespace {

constexpr uint64_t delay = key_esc_delay_us;

// Returns only the codes this one call produced; whatever is still unfinished stays in d for the
// next call.
std::vector<int> feed(key_decoder& d, const std::string& bytes, uint64_t at_us)
{
    std::vector<int> out;
    key_decoder_feed(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at_us, out);
    return out;
}

std::vector<int> expire(key_decoder& d, uint64_t at_us)
{
    std::vector<int> out;
    key_decoder_expire(d, at_us, out);
    return out;
}

// All bytes at once, then the Esc delay passes.
std::vector<int> decode(const std::string& bytes, bool utf8 = true)
{
    key_decoder d;
    d.utf8 = utf8;
    std::vector<int> out = feed(d, bytes, 1000);
    // The expiry falls exactly on the deadline, the first moment at which a lone Esc settles and
    // incomplete sequences are dropped.
    const std::vector<int> late = expire(d, 1000 + delay);
    out.insert(out.end(), late.begin(), late.end());
    return out;
}

using codes = std::vector<int>;

struct byte_case {
    const char* what;
    std::string bytes;
    codes expect;
};

TEST(KeyDecode, SequencesOfXtermVteTmuxAndLinuxConsole)
{
    // Keys without a character are 256 plus their PC scan code: Alt+A is 256 + 0x1E. In the CSI
    // forms the modifier is 1 plus shift 1, alt 2, ctrl 4 and meta 8, so 7 means ctrl and alt
    // together, which is expected to count as alt, and 9 means meta.
    const byte_case cases[] = {
        {"letters and digits", "a1Z ", {'a', '1', 'Z', ' '}},
        {"enter, tab, backspace",
         "\r\t\x7f\x08",
         {key::enter, key::tab, key::backspace, key::backspace}},
        {"line feed counts as enter", "\n", {key::enter}},
        {"control keys of the editors",
         "\x04\x05\x13\x18",
         {key::ctrl_d, key::ctrl_e, key::ctrl_s, key::ctrl_x}},
        {"NUL is dropped", std::string("\0a", 2), {'a'}},
        {"SS3 F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key::f1, key::f2, key::f3, key::f4}},
        {"CSI F5-F10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {key::f5, key::f6, key::f7, key::f8, key::f9, key::f10}},
        {"vt220 F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {key::f1, key::f2, key::f3, key::f4}},
        {"linux console F1-F5",
         "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
         {key::f1, key::f2, key::f3, key::f4, key::f5}},
        {"F11 F12", "\x1b[23~\x1b[24~", {389, 390}},
        {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {key::up, key::down, key::right, key::left}},
        {"SS3 arrows (application mode)",
         "\x1bOA\x1bOB\x1bOC\x1bOD",
         {key::up, key::down, key::right, key::left}},
        {"home end: xterm, SS3, vt220, rxvt",
         "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         {key::home, key::end, key::home, key::end, key::home, key::end, key::home, key::end}},
        {"ins del pgup pgdn",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {key::ins, key::del, key::pgup, key::pgdn}},
        {"shift+tab", "\x1b[Z", {key::shift_tab}},
        {"alt+F1 via modifier 3", "\x1b[1;3P", {key::alt_f1}},
        {"shift/ctrl/alt F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {340, 350, key::alt_f1}},
        {"modified F5 and F10", "\x1b[15;2~\x1b[21;5~\x1b[21;3~", {344, 359, 369}},
        {"meta counts as alt", "\x1b[1;9P", {key::alt_f1}},
        {"ctrl+alt prefers alt", "\x1b[1;7P", {key::alt_f1}},
        {"old xterm SS3 modifier", "\x1bO3P", {key::alt_f1}},
        {"ctrl and alt arrows", "\x1b[1;5A\x1b[1;5D\x1b[1;3C\x1b[1;3B", {397, 371, 413, 416}},
        {"shift arrow is the arrow", "\x1b[1;2A", {key::up}},
        {"ctrl pgdn, alt del", "\x1b[6;5~\x1b[3;3~", {374, 419}},
        {"keypad enter and digits (SS3)", "\x1bOM\x1bOp\x1bOy\x1bOk", {key::enter, '0', '9', '+'}},
        {"esc esc csi is alt (rxvt)", "\x1b\x1b[A\x1b\x1bOP", {408, key::alt_f1}},
        {"alt+letter",
         "\x1b"
         "a\x1bQ\x1bm",
         {256 + 0x1E, 256 + 0x10, 256 + 0x32}},
        {"alt+digits stand for F1..F10",
         "\x1b"
         "1\x1b"
         "9\x1b"
         "0",
         {key::f1, key::f9, key::f10}},
        {"alt+! stands for alt+F1", "\x1b!", {key::alt_f1}},
        {"ctrl+f then digit or !",
         "\x06"
         "1\x06"
         "0\x06!",
         {key::f1, key::f10, key::alt_f1}},
        {"ctrl+f twice is ctrl+f", "\x06\x06", {6}},
        {"ctrl+f then another key cancels", "\x06x\x06\x1b[A", {'x', key::up}},
        {"esc then a char with no alt code", "\x1b\x01", {key::esc, 1}},
        {"lone esc after the delay", "\x1b", {key::esc}},
        {"two escs", "\x1b\x1b", {key::esc, key::esc}},
        {"esc [ settles as alt+[", "\x1b[", {256 + 0x1A}},
        {"unknown CSI and replies are swallowed",
         "\x1b[99~\x1b[?1;2c\x1b[200~x\x1b[1;2;3;4;5q",
         {'x'}},
        {"broken CSI drops up to the break", "\x1b[1\x01", {1}},
        {"incomplete CSI dropped at the delay", "\x1b[1;5", {}},
        {"utf-8 to code page 437", "\xc3\xa9\xc3\x84\xe2\x95\x90\xc2\xb1", {130, 142, 205, 241}},
        {"utf-8 without a CP437 glyph is dropped",
         "\xe2\x82\xac\xf0\x9f\x98\x80"
         "a",
         {'a'}},
        {"utf-8 glyphs of the control range are dropped", "\xe2\x98\xba", {}},
        {"invalid utf-8 is dropped", "\xff\xc3(\xed\xa0\x80\xe0\x80\xaf", {'('}},
        {"incomplete utf-8 dropped at the delay", "\xe2\x95", {}},
    };
    for (const byte_case& c : cases) EXPECT_EQ(decode(c.bytes), c.expect) << c.what;
}

TEST(KeyDecode, LatinOneInputWithoutUtf8)
{
    // Without UTF-8 each byte is a Latin-1 character by itself: E9 is é, code 130, and B1 is ±,
    // code 241. 85 is a control character there and yields nothing.
    EXPECT_EQ(decode("\xe9\xb1\x85", false), (codes{130, 241}));
}

TEST(KeyDecode, EscWaitsForTheDelayThenStandsAlone)
{
    key_decoder d;
    EXPECT_EQ(feed(d, "\x1b", 1000), codes{});
    // The deadline is the arrival time plus the delay, and it is inclusive: one microsecond
    // earlier the Esc may still begin a sequence.
    EXPECT_EQ(key_decoder_deadline(d), 1000 + delay);
    EXPECT_EQ(expire(d, 1000 + delay - 1), codes{});
    EXPECT_EQ(expire(d, 1000 + delay), codes{key::esc});
    EXPECT_EQ(key_decoder_deadline(d), never_us);
}

TEST(KeyDecode, BytesWithinTheDelayJoinBytesAfterItDoNot)
{
    key_decoder d;
    EXPECT_EQ(feed(d, "\x1b", 0), codes{});
    EXPECT_EQ(feed(d, "[", delay - 1), codes{});
    // A arrives well past the first deadline, yet only delay - 1 after the "[", so the three bytes
    // still make one arrow key.
    EXPECT_EQ(feed(d, "A", 2 * delay - 2), codes{key::up});   // each byte renews the wait

    key_decoder e;
    EXPECT_EQ(feed(e, "\x1b", 0), codes{});
    // No expire call comes between: feed settles the overdue Esc itself before it takes the new
    // byte. A gap of exactly the delay is already too long.
    EXPECT_EQ(feed(e, "x", delay), (codes{key::esc, 'x'}));   // too late: Esc, then x

    key_decoder f;
    // A split UTF-8 character is held in the same way: E2 95 90 is the double horizontal line, and
    // only the last byte yields its code, 205.
    EXPECT_EQ(feed(f, "\xe2", 0), codes{});
    EXPECT_EQ(feed(f, "\x95", 10), codes{});
    EXPECT_EQ(feed(f, "\x90", 20), codes{205});
}

TEST(KeyDecode, SequencesSplitAtEveryByte)
{
    // The literal is split after the last \x1b before the 5 because a hex escape takes in every
    // hex digit that follows it.
    const std::string all = "\x1b[1;5P\x1bOS\x1b[21~\x1b" "5\xc3\xa9\x1b[Z";
    const codes expect{350, key::f4, key::f10, key::f5, 130, key::shift_tab};
    key_decoder d;
    codes got;
    for (size_t i = 0; i < all.size(); ++i) {
        // The index serves as the time, so bytes come one microsecond apart and no delay can cut a
        // sequence. A key may appear only with its final byte.
        const codes part = feed(d, all.substr(i, 1), i);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(key_decoder_deadline(d), never_us);
}

// Ctrl+F waits for its second key however long that takes, unlike Esc: the expiry yields nothing,
// and a 4 typed a minute later still makes F4.
TEST(KeyDecode, FunctionPrefixWaitsWithoutDeadline)
{
    key_decoder d;
    EXPECT_EQ(feed(d, "\x06", 0), codes{});
    EXPECT_EQ(key_decoder_deadline(d), never_us);
    EXPECT_EQ(expire(d, 10 * delay), codes{});
    EXPECT_EQ(feed(d, "4", 60 * 1000000ull), codes{key::f4});
}

TEST(KeyDecode, EndlessGarbageNeverGrowsThePending)
{
    key_decoder d;
    std::string junk = "\x1b[";
    junk.append(500, ';');
    for (char c : junk) {
        // All bytes arrive at time 0, so the delay never clears anything and the decoder itself
        // has to keep pending_len within 40 over all 502 bytes.
        feed(d, std::string(1, c), 0);
        ASSERT_LE(d.pending_len, 40);
    }
    // The Esc of a new sequence ends the garbage: only the down key comes out, with nothing left
    // over from the junk.
    EXPECT_EQ(feed(d, "\x1b[B", 0), codes{key::down});
}

TEST(KeyDecode, AlternativesAreListed)
{
    const std::string t = key_alternatives_text();
    // Names are looked for as substrings, so the wording and order of the help text may change as
    // long as these names stay in it.
    for (const char* s : {"F1", "F10", "Alt+F1", "Alt+1", "Alt+0", "Alt+!", "Ctrl+F"})
        EXPECT_NE(t.find(s), std::string::npos) << s;
}

}  // namespace
