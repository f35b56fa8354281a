// Colours and glyphs: the colour pairs for PC attributes, code page 437
// codes to what the terminal can show, and one cell as ncurses draws it.
#include "platform/terminal/terminal_internal.h"

#include <climits>
#include <cwchar>

#include "platform/terminal/cp437.h"

namespace terminal_detail {

namespace {

// The numbers stay unique per colour combination. With 16 colours, bg 0-7 and fg 0-15 give 1 to
// 128, and with 8 colours 1 to 64, so pair 0 stays unused.
short pair_of(int fg, int bg)
{
    if (T.colours >= 16) return static_cast<short>(1 + bg * 16 + fg);
    // Flipping the low three bits swaps white on black (7) with black on black (0), so white on
    // black lands on pair 0 and all 64 combinations fit in 0 to 63.
    if (T.pair_zero) return static_cast<short>((bg * 8 + fg) ^ 7);
    return static_cast<short>(1 + bg * 8 + fg);
}

// Double and mixed box lines fold onto the single-line shape, so 201 and 218 both become the upper
// left corner. A null result leaves the caller's '?' in place.
const cchar_t* line_fallback(int c)
{
    switch (c) {
    case 196: case 205: return WACS_HLINE;
    case 179: case 186: return WACS_VLINE;
    case 218: case 201: case 214: case 213: return WACS_ULCORNER;
    case 191: case 187: case 183: case 184: return WACS_URCORNER;
    case 192: case 200: case 211: case 212: return WACS_LLCORNER;
    case 217: case 188: case 189: case 190: return WACS_LRCORNER;
    case 195: case 204: case 198: case 199: return WACS_LTEE;
    case 180: case 185: case 181: case 182: return WACS_RTEE;
    case 194: case 203: case 209: case 210: return WACS_TTEE;
    case 193: case 202: case 207: case 208: return WACS_BTEE;
    case 197: case 206: case 216: case 215: return WACS_PLUS;
    case 176: case 177: case 178: return WACS_CKBOARD;
    case 219: case 220: case 221: case 222: case 223: return WACS_BLOCK;
    case 7: case 249: case 250: case 254: return WACS_BULLET;
    case 24: case 30: return WACS_UARROW;
    case 25: case 31: return WACS_DARROW;
    case 26: case 16: return WACS_RARROW;
    case 27: case 17: return WACS_LARROW;
    case 4: return WACS_DIAMOND;
    case 248: return WACS_DEGREE;
    case 241: return WACS_PLMINUS;
    case 227: return WACS_PI;
    case 242: return WACS_GEQUAL;
    case 243: return WACS_LEQUAL;
    case 156: return WACS_STERLING;
    default: return nullptr;
    }
}

}  // namespace

void init_colours()
{
    // Stays 0, which means monochrome, when colour cannot start or there are fewer than 8 colours.
    T.colours = 0;
    if (start_color() != OK) return;
    // The highest pair is 128, so 129 are needed. A terminal with 16 colours but fewer pairs drops
    // to the 8-colour branch.
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
        T.colours = 16;
    } else if (COLORS >= 8) {
        T.colours = 8;
        if (COLOR_PAIRS < 65) {
            if (COLOR_PAIRS < 64) {
                T.colours = 0;
                return;
            }
            T.pair_zero = true;
            // init_pair cannot set pair 0, so its colours are fixed here to match what pair_of
            // expects of it.
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        }
    } else {
        return;
    }
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < T.colours; ++fg) {
            const short p = pair_of(fg, bg);
            if (p != 0) init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
        }
}

void init_glyphs()
{
    for (int c = 0; c < 256; ++c) {
        const wchar_t u = static_cast<wchar_t>(cp437_to_unicode[c]);
        glyph g{L'?', 0};
        char buf[MB_LEN_MAX];
        mbstate_t st{};
        if (u >= 0x20 && u < 0x7F) {
            // Printable ASCII needs no locale check.
            g.wc = u;
        } else if (u >= 0xA0 && wcrtomb(buf, u, &st) != static_cast<size_t>(-1) && wcwidth(u) == 1) {
            g.wc = u;
        } else if (c == 0 || c == 255) {
            g.wc = L' ';
        } else if (const cchar_t* f = line_fallback(c)) {
            wchar_t w[CCHARW_MAX + 1] = {};
            attr_t a = 0;
            short p = 0;
            // Only the line-drawing bit is kept, because colour and the other attributes come from
            // make_cell.
            if (getcchar(f, w, &a, &p, nullptr) != ERR && w[0] >= 0x20) g = {w[0], a & A_ALTCHARSET};
        }
        T.glyphs[c] = g;
    }
}

void make_cell(uint8_t ch, uint8_t attr, cchar_t& out)
{
    const cell_style s = attr_style(attr, T.colours);
    const glyph& g = T.glyphs[ch];
    // Hidden text becomes a blank and loses the line-drawing bit too.
    wchar_t w[2] = {s.hidden ? L' ' : g.wc, 0};
    attr_t a = s.hidden ? 0 : g.extra;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    if (s.underline) a |= A_UNDERLINE;
    // In monochrome fg and bg are both -1, for which pair_of would give -8, so pair 0 is used
    // directly.
    const short pair = T.colours ? pair_of(s.fg, s.bg) : 0;
    setcchar(&out, w, a, pair, nullptr);
}

}  // namespace terminal_detail
