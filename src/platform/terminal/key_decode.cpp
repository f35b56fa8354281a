#include "platform/terminal/key_decode.h"

#include <cstring>

#include "platform/terminal/cp437.h"
#include "platform/terminal/keys.h"

namespace {

// Extended keys and their BIOS codes plain and with Shift, Ctrl or Alt held
// (256 + scan code; 0 where the BIOS has no code of its own).
struct ext_key {
    int plain, shift, ctrl, alt;
};

enum ext_index {
    k_none = -1,
    k_home, k_up, k_pgup, k_left, k_right, k_end, k_down, k_pgdn, k_ins, k_del,
    k_f1, k_f2, k_f3, k_f4, k_f5, k_f6, k_f7, k_f8, k_f9, k_f10, k_f11, k_f12,
    k_backtab, k_enter, k_count
};

constexpr int x(int scan) { return 256 + scan; }

constexpr ext_key ext_keys[k_count] = {
    {key::home, key::home, x(0x77), x(0x97)},
    {key::up, key::up, x(0x8D), x(0x98)},
    {key::pgup, key::pgup, x(0x84), x(0x99)},
    {key::left, key::left, x(0x73), x(0x9B)},
    {key::right, key::right, x(0x74), x(0x9D)},
    {key::end, key::end, x(0x75), x(0x9F)},
    {key::down, key::down, x(0x91), x(0xA0)},
    {key::pgdn, key::pgdn, x(0x76), x(0xA1)},
    {key::ins, key::ins, x(0x92), x(0xA2)},
    {key::del, key::del, x(0x93), x(0xA3)},
    {key::f1, x(0x54), x(0x5E), x(0x68)},
    {key::f2, x(0x55), x(0x5F), x(0x69)},
    {key::f3, x(0x56), x(0x60), x(0x6A)},
    {key::f4, x(0x57), x(0x61), x(0x6B)},
    {key::f5, x(0x58), x(0x62), x(0x6C)},
    {key::f6, x(0x59), x(0x63), x(0x6D)},
    {key::f7, x(0x5A), x(0x64), x(0x6E)},
    {key::f8, x(0x5B), x(0x65), x(0x6F)},
    {key::f9, x(0x5C), x(0x66), x(0x70)},
    {key::f10, x(0x5D), x(0x67), x(0x71)},
    {x(0x85), x(0x87), x(0x89), x(0x8B)},
    {x(0x86), x(0x88), x(0x8A), x(0x8C)},
    {key::shift_tab, key::shift_tab, key::shift_tab, key::shift_tab},
    {key::enter, key::enter, key::enter, key::enter},
};

// CSI n ~ (VT220 style, also rxvt's 7 and 8 for Home and End).
struct tilde_key {
    int n;
    ext_index key;
};
constexpr tilde_key tilde_keys[] = {
    {1, k_home}, {2, k_ins},  {3, k_del},  {4, k_end},  {5, k_pgup}, {6, k_pgdn},
    {7, k_home}, {8, k_end},  {11, k_f1},  {12, k_f2},  {13, k_f3},  {14, k_f4},
    {15, k_f5},  {17, k_f6},  {18, k_f7},  {19, k_f8},  {20, k_f9},  {21, k_f10},
    {23, k_f11}, {24, k_f12},
};

// CSI [1;m] X and SS3 [m] X: the final letter names the key.
struct letter_key {
    char final;
    ext_index key;
};
constexpr letter_key csi_letters[] = {
    {'A', k_up},   {'B', k_down}, {'C', k_right}, {'D', k_left}, {'H', k_home},
    {'F', k_end},  {'P', k_f1},   {'Q', k_f2},    {'R', k_f3},   {'S', k_f4},
    {'Z', k_backtab},
};
constexpr letter_key ss3_letters[] = {
    {'A', k_up},   {'B', k_down}, {'C', k_right}, {'D', k_left}, {'H', k_home},
    {'F', k_end},  {'P', k_f1},   {'Q', k_f2},    {'R', k_f3},   {'S', k_f4},
    {'M', k_enter},
};
// SS3 keys of the keypad in application mode that stand for characters.
constexpr char ss3_keypad_from[] = "jklmnopqrstuvwxyX";
constexpr char ss3_keypad_to[] = "*+,-./0123456789=";

// Linux console: CSI [ A..E are F1..F5.
constexpr ext_index linux_fkeys[] = {k_f1, k_f2, k_f3, k_f4, k_f5};

// Esc (or Alt) with a character: 256 + the BIOS scan code of Alt with that
// key. Digits and '!' stand for the function keys that terminals keep for
// themselves (F1..F10, Alt+F1); the program has no use for Alt+digits.
struct alt_char {
    char ch;
    int code;
};
constexpr alt_char alt_chars[] = {
    {'1', key::f1}, {'2', key::f2}, {'3', key::f3}, {'4', key::f4}, {'5', key::f5},
    {'6', key::f6}, {'7', key::f7}, {'8', key::f8}, {'9', key::f9}, {'0', key::f10},
    {'!', key::alt_f1},
    {'-', x(0x82)}, {'=', x(0x83)}, {'[', x(0x1A)}, {']', x(0x1B)}, {';', x(0x27)},
    {'\'', x(0x28)}, {'`', x(0x29)}, {'\\', x(0x2B)}, {',', x(0x33)}, {'.', x(0x34)},
    {'/', x(0x35)}, {0x7F, x(0x0E)}, {0x08, x(0x0E)},
};
// Scan codes of the letter keys a..z.
constexpr uint8_t letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// Ctrl+F, then a digit or '!': the same alternatives without Alt, for
// terminals that keep Alt+digits (tab switching) or send them as 8-bit.
constexpr uint8_t fn_prefix = 0x06;

constexpr uint8_t esc = 0x1B;
constexpr int max_sequence = 32;

int alt_code(uint8_t c)
{
    if (c >= 'a' && c <= 'z') return x(letter_scan[c - 'a']);
    if (c >= 'A' && c <= 'Z') return x(letter_scan[c - 'A']);
    for (const alt_char& a : alt_chars)
        if (static_cast<uint8_t>(a.ch) == c) return a.code;
    return 0;
}

// xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
int with_mods(ext_index k, int param)
{
    const ext_key& e = ext_keys[k];
    const int m = param > 1 ? param - 1 : 0;
    int code = 0;
    if (m & (2 | 8)) code = e.alt;
    else if (m & 4) code = e.ctrl;
    else if (m & 1) code = e.shift;
    return code ? code : e.plain;
}

enum class status { done, more };

struct result {
    status st;
    int used;
};

// Parameters of a CSI sequence: numbers split at ';' (sub-parameters after
// ':' ignored); -1 where a number is left out.
int csi_params(const uint8_t* p, int n, int* out, int cap)
{
    int count = 0, value = -1;
    bool sub = false;
    for (int i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (!sub && value < 100000) value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (c == ':') {
            sub = true;
        } else if (c == ';') {
            if (count < cap) out[count++] = value;
            value = -1;
            sub = false;
        }
    }
    if (count < cap) out[count++] = value;
    return count;
}

void push(std::vector<int>& out, int code)
{
    if (code > 0) out.push_back(code);
}

// p points at ESC '['; extra_alt: the sequence came after one more Esc.
result parse_csi(const uint8_t* p, int n, bool at_end, bool extra_alt, std::vector<int>& out)
{
    if (n == 2) {
        if (!at_end) return {status::more, 0};
        if (!extra_alt) push(out, alt_code('['));
        return {status::done, 2};
    }
    if (p[2] == '[') {  // Linux console function keys
        if (n == 3) return at_end ? result{status::done, 3} : result{status::more, 0};
        if (p[3] >= 'A' && p[3] <= 'E')
            push(out, with_mods(linux_fkeys[p[3] - 'A'], extra_alt ? 3 : 1));
        return {status::done, 4};
    }
    int j = 2;
    bool intermediate = false;
    for (; j < n; ++j) {
        const uint8_t c = p[j];
        if (c >= 0x30 && c <= 0x3F && !intermediate) continue;
        if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) break;
        return {status::done, j};  // malformed: drop what came so far
    }
    if (j == n) {
        if (at_end || n >= max_sequence) return {status::done, n};
        return {status::more, 0};
    }
    const uint8_t final = p[j];
    const int used = j + 1;
    // Private markers (replies, mouse) and intermediates: nothing we asked for.
    if (intermediate || (p[2] >= '<' && p[2] <= '?')) return {status::done, used};
    int params[4];
    const int np = csi_params(p + 2, j - 2, params, 4);
    if (final == '~') {
        for (const tilde_key& t : tilde_keys)
            if (t.n == params[0]) {
                int mod = np >= 2 && params[1] > 0 ? params[1] : 1;
                if (extra_alt) mod = ((mod - 1) | 2) + 1;
                push(out, with_mods(t.key, mod));
                break;
            }
        return {status::done, used};
    }
    for (const letter_key& l : csi_letters)
        if (l.final == final) {
            int mod = np >= 2 && params[1] > 0 ? params[1] : 1;
            if (extra_alt) mod = ((mod - 1) | 2) + 1;
            push(out, with_mods(l.key, mod));
            break;
        }
    return {status::done, used};
}

// p points at ESC 'O'.
result parse_ss3(const uint8_t* p, int n, bool at_end, bool extra_alt, std::vector<int>& out)
{
    if (n == 2) {
        if (!at_end) return {status::more, 0};
        if (!extra_alt) push(out, alt_code('O'));
        return {status::done, 2};
    }
    int j = 2, mod = 0;
    while (j < n && p[j] >= '0' && p[j] <= '9' && j < 6) mod = mod * 10 + (p[j++] - '0');
    if (j == n) return at_end ? result{status::done, n} : result{status::more, 0};
    const uint8_t final = p[j];
    if (final < 0x40 || final > 0x7E) return {status::done, j};
    if (mod < 1) mod = 1;
    if (extra_alt) mod = ((mod - 1) | 2) + 1;
    for (const letter_key& l : ss3_letters)
        if (l.final == final) {
            push(out, with_mods(l.key, mod));
            return {status::done, j + 1};
        }
    if (const char* k = std::strchr(ss3_keypad_from, final))
        push(out, ss3_keypad_to[k - ss3_keypad_from]);
    return {status::done, j + 1};
}

// One UTF-8 character (or one ISO 8859-1 byte) from p[0] >= 0x80.
result parse_high(const key_decoder& d, const uint8_t* p, int n, bool at_end, std::vector<int>& out)
{
    if (!d.utf8) {
        if (p[0] >= 0xA0) push(out, unicode_to_cp437(p[0]));
        return {status::done, 1};
    }
    int len;
    char32_t cp;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) len = 2, cp = p[0] & 0x1F;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF) len = 3, cp = p[0] & 0x0F;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4) len = 4, cp = p[0] & 0x07;
    else return {status::done, 1};
    for (int i = 1; i < len; ++i) {
        if (i >= n) return at_end ? result{status::done, n} : result{status::more, 0};
        if ((p[i] & 0xC0) != 0x80) return {status::done, i};  // broken: drop it
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool invalid = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
    if (!overlong && !invalid) push(out, unicode_to_cp437(cp));
    return {status::done, len};
}

// Decodes one key press from the front of p[0..n). at_end: the Esc delay has
// passed, no more bytes will join these.
result parse_one(const key_decoder& d, const uint8_t* p, int n, bool at_end, std::vector<int>& out)
{
    const uint8_t c = p[0];
    if (c == esc) {
        if (n == 1) {
            if (!at_end) return {status::more, 0};
            out.push_back(key::esc);
            return {status::done, 1};
        }
        const uint8_t c1 = p[1];
        if (c1 == '[') return parse_csi(p, n, at_end, false, out);
        if (c1 == 'O') return parse_ss3(p, n, at_end, false, out);
        if (c1 == esc) {
            // Esc Esc [ ... is Alt with a cursor or function key (rxvt);
            // otherwise the first Esc stands alone.
            if (n == 2 && !at_end) return {status::more, 0};
            if (n >= 3 && (p[2] == '[' || p[2] == 'O')) {
                std::vector<int> inner;
                const result r = p[2] == '[' ? parse_csi(p + 1, n - 1, at_end, true, inner)
                                             : parse_ss3(p + 1, n - 1, at_end, true, inner);
                if (r.st == status::more) return r;
                if (!inner.empty()) {
                    out.insert(out.end(), inner.begin(), inner.end());
                    return {status::done, r.used + 1};
                }
            }
            out.push_back(key::esc);
            return {status::done, 1};
        }
        if (const int a = alt_code(c1)) {
            out.push_back(a);
            return {status::done, 2};
        }
        out.push_back(key::esc);  // Esc, then the character on its own
        return {status::done, 1};
    }
    if (c == fn_prefix) {
        if (n == 1) return {status::more, 0};  // waits for the next key, however long
        const uint8_t c1 = p[1];
        if ((c1 >= '0' && c1 <= '9') || c1 == '!') {
            out.push_back(alt_code(c1));
            return {status::done, 2};
        }
        if (c1 == fn_prefix) {
            out.push_back(fn_prefix);
            return {status::done, 2};
        }
        return {status::done, 1};  // any other key cancels the prefix and counts
    }
    if (c >= 0x80) return parse_high(d, p, n, at_end, out);
    if (c == 0x7F) out.push_back(key::backspace);
    else if (c == '\n') out.push_back(key::enter);
    else if (c != 0) out.push_back(c);
    return {status::done, 1};
}

void consume(key_decoder& d, int used)
{
    std::memmove(d.pending, d.pending + used, static_cast<size_t>(d.pending_len - used));
    d.pending_len -= used;
}

// Decodes what is pending; at_end settles incomplete sequences.
void run(key_decoder& d, bool at_end, std::vector<int>& out)
{
    while (d.pending_len > 0) {
        const result r = parse_one(d, d.pending, d.pending_len, at_end, out);
        if (r.st == status::more) {
            if (d.pending_len < static_cast<int>(sizeof d.pending)) return;
            consume(d, 1);  // cannot happen with the limits above; never stall
            continue;
        }
        consume(d, r.used > 0 ? r.used : 1);
    }
}

bool waits_for_deadline(const key_decoder& d)
{
    return d.pending_len > 0 && !(d.pending_len == 1 && d.pending[0] == fn_prefix);
}

}  // namespace

void key_decoder_reset(key_decoder& d)
{
    d.pending_len = 0;
    d.last_byte_us = 0;
}

uint64_t key_decoder_deadline(const key_decoder& d)
{
    if (!waits_for_deadline(d)) return never_us;
    return d.last_byte_us + d.esc_delay_us;
}

void key_decoder_expire(key_decoder& d, uint64_t now_us, std::vector<int>& out)
{
    if (waits_for_deadline(d) && now_us >= key_decoder_deadline(d)) run(d, true, out);
}

void key_decoder_feed(key_decoder& d, const uint8_t* bytes, size_t count, uint64_t now_us,
                      std::vector<int>& out)
{
    key_decoder_expire(d, now_us, out);
    for (size_t i = 0; i < count; ++i) {
        d.pending[d.pending_len++] = bytes[i];
        run(d, false, out);
    }
    if (count) d.last_byte_us = now_us;
}

const char* key_alternatives_text()
{
    return "Keys a terminal may keep for itself (F1 help, F10 menu, Alt+F1) also come as:\n"
           "  F1 ... F9, F10   Alt+1 ... Alt+9, Alt+0   or   Ctrl+F, then 1 ... 9, 0\n"
           "  Alt+F1           Alt+!                    or   Ctrl+F, then !\n";
}
