// For tests only: with SLIDECAST_SCREEN_TRUTH naming a file, the renderer
// writes there after each push what it has told the terminal to show, so
// that a test can hold a terminal emulator's image against it. The file is
// replaced whole (written aside, then renamed), so a reader never sees half
// of one:
//   truth SEQ COLSxLINES screen|notice cursor COL ROW VISIBILITY
// then, for a screen, its 25 rows of 80 characters in UTF-8; for the
// notice, its one line.
#include "platform/terminal/terminal_internal.h"

#include <fcntl.h>
#include <term.h>  // tigetstr: the terminal's line-drawing letters
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/cp437.h"

namespace terminal_detail {

namespace {

// A line-drawing character (A_ALTCHARSET) as the terminal shows it: its
// own line drawing when its acsc has the letter (read as a VT100 reads the
// DEC special graphics set), else the stand-in ncurses puts out instead.
wchar_t as_shown(const glyph& g)
{
    if (!(g.extra & A_ALTCHARSET)) return g.wc;
    const char* acsc = tigetstr("acsc");
    bool has = false;
    if (acsc && acsc != reinterpret_cast<char*>(-1))
        for (const char* p = acsc; p[0] && p[1]; p += 2) has = has || p[0] == g.wc;
    if (!has) {
        switch (g.wc) {
        case L'+': return L'>';
        case L',': return L'<';
        case L'-': return L'^';
        case L'.': return L'v';
        case L'0': return L'#';
        default: return g.wc;
        }
    }
    static const wchar_t dec[] =
        L"\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b"
        L"\u2518\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd"
        L"\u251c\u2524\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3\u00b7";
    return g.wc >= L'`' && g.wc <= L'~' ? dec[g.wc - L'`'] : g.wc;
}

}  // namespace

void write_truth(const char* notice, int cursor_col, int cursor_row)
{
    static const char* const path = std::getenv("SLIDECAST_SCREEN_TRUTH");
    static unsigned long seq = 0;
    if (!path || !*path) return;
    char head[128];
    std::snprintf(head, sizeof head, "truth %lu %dx%d %s cursor %d %d %d\n", ++seq, COLS, LINES,
                  notice ? "notice" : "screen", cursor_col, cursor_row, T.cursor_set);
    std::string out = head;
    if (notice) {
        out += notice;
        out += '\n';
    } else {
        for (const auto& row : T.shown) {
            for (const screen_cell& c : row)
                put_utf8(out, static_cast<char32_t>(
                                  attr_style(c.attr, T.colours).hidden ? L' ' : as_shown(T.glyphs[c.ch])));
            out += '\n';
        }
    }
    const std::string aside = std::string(path) + ".new";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, out.data(), out.size());
    close(fd);
    rename(aside.c_str(), path);
}

}  // namespace terminal_detail
