// The real terminal: ncursesw draws the cell buffer, standard input is read
// raw and decoded here, and signals only restore the terminal or wake the
// program through a self-pipe.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "platform/terminal/terminal.h"

#include <curses.h>
#include <term.h>  // setupterm: look the terminal type up before newterm
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>

#include "platform/terminal/cp437.h"
#include "platform/terminal/key_decode.h"

namespace {

// Microseconds on the monotonic clock. The timer descriptor runs on the same clock, so decoder
// deadlines computed from this value can be armed as absolute times.
uint64_t mono_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---- What the signal handlers may touch (set up before they are armed) ----

volatile sig_atomic_t sig_active = 0;   // the terminal is ours and altered
// Handlers and terminal_stop compare this with getpid(), so a forked child that inherits them
// leaves the parent's terminal alone.
pid_t sig_owner = 0;                    // the process that took the terminal
termios sig_original;                   // the terminal as we found it
termios sig_program;                    // the terminal as we run it
char restore_seq[256];                  // bytes that undo our screen modes
size_t restore_len = 0;
// Both ends are non-blocking: a handler never hangs on a full pipe, and on_fds can read until
// nothing is left.
int wake_pipe[2] = {-1, -1};            // signals -> main loop

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int signal_count = sizeof handled_signals / sizeof handled_signals[0];
struct sigaction saved_actions[signal_count];
// Marks the slots that uninstall_signals must put back; signals left ignored or not installed stay
// false.
bool installed[signal_count];

// Carries on after short writes and retries when a signal interrupts; any other error ends it
// silently, since a handler has nobody to report to.
void write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Async-signal-safe: only write and tcsetattr.
void emergency_restore()
{
    write_all(STDOUT_FILENO, restore_seq, restore_len);
    tcsetattr(STDIN_FILENO, TCSANOW, &sig_original);
}

// The byte tells on_fds what happened: 'C' for continued after a stop, 'W' for a changed window
// size.
void wake(char why)
{
    if (wake_pipe[1] >= 0) {
        const ssize_t w = write(wake_pipe[1], &why, 1);
        (void)w;  // a full pipe already holds a wake-up
    }
}

int signal_slot(int sig)
{
    for (int i = 0; i < signal_count; ++i)
        if (handled_signals[i] == sig) return i;
    return -1;
}

// Clearing sig_active before the restore keeps a second fatal signal from restoring again. The
// raised signal is blocked while this handler runs, so it is delivered on return, by then under
// the earlier action.
void on_fatal(int sig)
{
    const int saved_errno = errno;
    if (sig_active && getpid() == sig_owner) {
        sig_active = 0;
        emergency_restore();
    }
    // Hand the signal to whatever was there before us (normally: die of it).
    const int slot = signal_slot(sig);
    sigaction(sig, &saved_actions[slot], nullptr);
    raise(sig);
    errno = saved_errno;
}

void on_tstp(int sig);

void arm_tstp()
{
    struct sigaction sa{};
    sa.sa_handler = on_tstp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

// Gives the terminal back, then stops the process by the default action. SIGTSTP is blocked inside
// its own handler, so the raise only makes it pending and the unblock below lets it take effect.
// After SIGCONT the handler is armed again for the next stop.
void on_tstp(int)
{
    const int saved_errno = errno;
    const bool mine = sig_active && getpid() == sig_owner;
    if (mine) emergency_restore();
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
    arm_tstp();
    // Only the input settings are put back here, because ncurses must not be called from a
    // handler; the 'C' byte makes the main loop run resume(), which redraws.
    if (mine && sig_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &sig_program);
        wake('C');
    }
    errno = saved_errno;
}

void on_cont(int)
{
    const int saved_errno = errno;
    if (sig_active && getpid() == sig_owner) wake('C');
    errno = saved_errno;
}

void on_winch(int)
{
    const int saved_errno = errno;
    if (sig_active && getpid() == sig_owner) wake('W');
    errno = saved_errno;
}

// The old action is read before the new one is set, as on_fatal and uninstall_signals both need
// it. SIGWINCH and SIGCONT are taken even when they were ignored, since redrawing depends on them.
void install_signals()
{
    for (int i = 0; i < signal_count; ++i) {
        const int sig = handled_signals[i];
        installed[i] = false;
        if (sigaction(sig, nullptr, &saved_actions[i]) != 0) continue;
        // A signal ignored by whoever started us stays ignored (nohup, &).
        if (saved_actions[i].sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) continue;
        struct sigaction sa{};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        switch (sig) {
        case SIGTSTP: sa.sa_handler = on_tstp; break;
        case SIGCONT: sa.sa_handler = on_cont; break;
        case SIGWINCH: sa.sa_handler = on_winch; break;
        default: sa.sa_handler = on_fatal; break;
        }
        if (sigaction(sig, &sa, nullptr) == 0) installed[i] = true;
    }
}

void uninstall_signals()
{
    for (int i = 0; i < signal_count; ++i)
        if (installed[i]) {
            sigaction(handled_signals[i], &saved_actions[i], nullptr);
            installed[i] = false;
        }
}

// Appends a terminfo string without its padding marks ($<...>).
void add_restore(const char* cap)
{
    // tigetstr answers null for an absent capability and -1 for a name that is not a string
    // capability; neither adds anything.
    if (!cap || cap == reinterpret_cast<const char*>(-1)) return;
    for (const char* p = cap; *p; ++p) {
        // For example, "\x1b[m$<2>" adds only the three bytes of "\x1b[m": `p` jumps to the '>'
        // and the loop steps past it. A "$<" without a closing '>' is copied as it stands.
        if (p[0] == '$' && p[1] == '<') {
            const char* close = std::strchr(p, '>');
            if (close) {
                p = close;
                continue;
            }
        }
        if (restore_len + 1 < sizeof restore_seq) restore_seq[restore_len++] = *p;
    }
}

// Folds both failure answers of tigetstr into null, so callers need a single test.
const char* cap(const char* name)
{
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// xterm sends Alt+key as 8-bit bytes unless asked for Esc prefixes; the mode
// is saved and put back (other terminals ignore both).
constexpr char xterm_meta_set[] = "\x1b[?1036s\x1b[?1036h";
constexpr char xterm_meta_reset[] = "\x1b[?1036r";

// ---- The terminal as the rest of this file sees it ----

struct glyph {
    wchar_t wc;
    attr_t extra;   // A_ALTCHARSET for ncurses' line-drawing fallbacks
};

// `latest` is what the program wants and `shown` is what was last drawn; render() sends the
// difference. Clearing shown_valid forces a full repaint, and a cursor_set of -1 means unknown, so
// the next set_cursor call is not skipped.
struct terminal {
    bool started = false;
    SCREEN* scr = nullptr;
    bool mono = false;
    int colours = 0;           // 0 monochrome, 8 or 16
    bool pair_zero = false;    // 8-colour terminal short of pairs: white on black is pair 0
    bool xterm_meta = false;
    int timer_fd = -1;
    glyph glyphs[256];

    screen_state latest{};     // the last frame the program pushed
    bool have_latest = false;
    screen_cell shown[screen_rows][screen_cols]{};   // what the terminal shows
    bool shown_valid = false;
    bool notice_shown = false;
    int cursor_set = -1;
    uint32_t bells_seen = 0;
    std::vector<cell_run> runs;
};

terminal T;

// Maps a foreground and background to a pair number without collisions. With 16 colours the
// highest is 1 + 7 * 16 + 15 = 128, and with 8 it is 1 + 7 * 8 + 7 = 64. With pair_zero, white on
// black gives 7 ^ 7 = 0 and black on black gives 7, so all 64 combinations fit in 0 to 63.
short pair_of(int fg, int bg)
{
    if (T.colours >= 16) return static_cast<short>(1 + bg * 16 + fg);
    if (T.pair_zero) return static_cast<short>((bg * 8 + fg) ^ 7);
    return static_cast<short>(1 + bg * 8 + fg);
}

// Pair numbers start at 0, so 16 colours need 129 pairs and 8 colours need 65, or 64 when pair 0
// is used as well. Anything less leaves colours at 0, which terminal_start turns into monochrome.
void init_colours()
{
    T.colours = 0;
    if (start_color() != OK) return;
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
            // init_pair cannot set pair 0, so its colours are fixed here and the loop below skips
            // it.
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        }
    } else {
        return;
    }
    // Backgrounds stop at 8 even with 16 colours, which is what keeps the numbering of pair_of
    // within 129 pairs.
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < T.colours; ++fg) {
            const short p = pair_of(fg, bg);
            if (p != 0) init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
        }
}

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

// Each code's glyph: its Unicode character where the locale can show it in
// one cell, else ncurses' line drawing, else '?'. Never a control character.
void init_glyphs()
{
    // Must run after the locale is set and ncurses has started, since both the width tests and the
    // line-drawing characters depend on them.
    for (int c = 0; c < 256; ++c) {
        const wchar_t u = static_cast<wchar_t>(cp437_to_unicode[c]);
        glyph g{L'?', 0};
        char buf[MB_LEN_MAX];
        mbstate_t st{};
        if (u >= 0x20 && u < 0x7F) {
            g.wc = u;
        } else if (u >= 0xA0 && wcrtomb(buf, u, &st) != static_cast<size_t>(-1) && wcwidth(u) == 1) {
            g.wc = u;
        } else if (c == 0 || c == 255) {
            g.wc = L' ';
        } else if (const cchar_t* f = line_fallback(c)) {
            wchar_t w[CCHARW_MAX + 1] = {};
            attr_t a = 0;
            short p = 0;
            // Only A_ALTCHARSET is kept from the fallback, because make_cell sets the other
            // attributes and the colour from the cell itself.
            if (getcchar(f, w, &a, &p, nullptr) != ERR && w[0] >= 0x20) g = {w[0], a & A_ALTCHARSET};
        }
        T.glyphs[c] = g;
    }
}

// Turns a character and attribute byte into an ncurses cell. Hidden text is drawn as a blank and
// loses A_ALTCHARSET too, or the blank could show as a line-drawing symbol. Monochrome uses pair 0
// and relies on the attributes alone.
void make_cell(uint8_t ch, uint8_t attr, cchar_t& out)
{
    const cell_style s = attr_style(attr, T.colours);
    const glyph& g = T.glyphs[ch];
    wchar_t w[2] = {s.hidden ? L' ' : g.wc, 0};
    attr_t a = s.hidden ? 0 : g.extra;
    if (s.bold) a |= A_BOLD;
    if (s.blink) a |= A_BLINK;
    if (s.reverse) a |= A_REVERSE;
    if (s.underline) a |= A_UNDERLINE;
    const short pair = T.colours ? pair_of(s.fg, s.bg) : 0;
    setcchar(&out, w, a, pair, nullptr);
}

// Remembers the visibility asked for, not the one obtained, so a terminal that refuses is not
// asked again for each frame. Where "very visible" (2) is refused, the normal cursor (1) is tried.
void set_cursor(int visibility)
{
    if (visibility == T.cursor_set) return;
    if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
    T.cursor_set = visibility;
}

// Rings the difference since the last call: with 5 seen and 9 now, 4 are pending and 3 sound. A
// counter that went backwards is adopted without ringing.
void ring_bells(uint32_t bells)
{
    if (bells < T.bells_seen) T.bells_seen = bells;   // the screen was reset
    uint32_t n = bells - T.bells_seen;
    T.bells_seen = bells;
    if (n > 3) n = 3;   // a burst is one alarm, not a concert
    while (n--) beep();
}

// Overwrites the terminal, so shown_valid is cleared and the frame is drawn whole once there is
// room. The text is cut at the window's width.
void show_notice()
{
    char text[96];
    std::snprintf(text, sizeof text, "Please enlarge the terminal to at least %dx%d (now %dx%d)",
                  screen_cols, screen_rows, COLS, LINES);
    erase();
    attrset(A_NORMAL);
    mvaddnstr(0, 0, text, COLS);
    wnoutrefresh(stdscr);
    doupdate();
    set_cursor(0);
    T.notice_shown = true;
    T.shown_valid = false;
}

// Draws `latest`, or the notice when the window is too small. The notice is drawn once and stays
// until redraw_all clears its flag, but bells ring even then.
void render()
{
    if (LINES < screen_rows || COLS < screen_cols) {
        if (!T.notice_shown) show_notice();
        if (T.have_latest) ring_bells(T.latest.bells);
        return;
    }
    if (T.notice_shown || !T.shown_valid) {
        erase();
        T.notice_shown = false;
    }
    // Before the first frame is pushed, the terminal is just blank.
    if (!T.have_latest) {
        wnoutrefresh(stdscr);
        doupdate();
        return;
    }
    const screen_state& s = T.latest;
    if (T.shown_valid) {
        screen_diff(T.shown, s.cells, T.runs);
    } else {
        T.runs.clear();
        // With nothing known about what is on the terminal, each row becomes one run across its
        // full width.
        for (int r = 0; r < screen_rows; ++r) T.runs.push_back({r, 0, screen_cols});
    }
    cchar_t line[screen_cols];
    for (const cell_run& run : T.runs) {
        for (int i = 0; i < run.len; ++i) {
            const screen_cell& c = s.cells[run.row][run.col + i];
            make_cell(c.ch, c.attr, line[i]);
        }
        mvadd_wchnstr(run.row, run.col, line, run.len);
    }
    // From here `shown` matches what was handed to ncurses, so the next call sends only cells
    // changed since this frame.
    std::memcpy(T.shown, s.cells, sizeof T.shown);
    T.shown_valid = true;
    // wmove fails outside the window, so a cursor position off the screen is brought to the
    // nearest edge.
    int row = s.cursor_row, col = s.cursor_col;
    if (row < 0) row = 0;
    if (row >= screen_rows) row = screen_rows - 1;
    if (col < 0) col = 0;
    if (col >= screen_cols) col = screen_cols - 1;
    wmove(stdscr, row, col);
    wnoutrefresh(stdscr);
    doupdate();
    set_cursor(cursor_visibility(s.cursor_start, s.cursor_end, T.mono));
    ring_bells(s.bells);
}

// The size may have changed: read it and draw everything again.
void redraw_all()
{
    winsize ws{};
    // A reported size of zero means the size is unknown, so ncurses then keeps the one it has.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    // Makes the next refresh clear the terminal and send everything; without it ncurses would skip
    // cells it believes are already there.
    clearok(curscr, TRUE);
    T.shown_valid = false;
    T.notice_shown = false;
    render();
}

// Back from a stop: the terminal was put back for the shell, take it again.
void resume()
{
    // Brings back the settings saved by def_prog_mode in terminal_start, then enters the alternate
    // screen and Esc-prefix mode again, as emergency_restore left both. It also showed the cursor,
    // hence the forgotten cursor_set.
    reset_prog_mode();
    if (const char* s = cap("smcup")) putp(s);
    if (T.xterm_meta) putp(xterm_meta_set);
    T.cursor_set = -1;
    redraw_all();
}

struct terminal_sink : screen_sink {
    int video_mode() override { return T.mono ? 7 : 3; }
    void present(const screen_state& s) override
    {
        if (!T.started) return;
        // A copy is kept so that a resize or a return from a stop can redraw without the program
        // pushing again.
        T.latest = s;
        T.have_latest = true;
        render();
    }
};

// add_fds names the descriptors to poll and on_fds handles the ready ones: bytes go through the
// decoder into `queue`, from which take_key hands out keys in order. `out` is scratch space for
// the decoder, cleared before each use.
struct terminal_input : key_source {
    key_decoder dec;
    std::deque<int> queue;
    std::vector<int> out;
    bool input_gone = false;

    // Tells the decoder the current time and queues the keys it gives up, so keys can appear
    // without new input.
    void settle()
    {
        out.clear();
        key_decoder_expire(dec, mono_us(), out);
        queue.insert(queue.end(), out.begin(), out.end());
    }

    // Arms a one-shot timer at an absolute time: 2500000 becomes 2 s and 500000000 ns. An all-zero
    // time would disarm the timer, so 0 becomes 1 ns, which has long passed and fires at once.
    void arm_timer(uint64_t at_us)
    {
        itimerspec its{};
        its.it_value.tv_sec = static_cast<time_t>(at_us / 1000000u);
        its.it_value.tv_nsec = static_cast<long>(at_us % 1000000u) * 1000;
        if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
        timerfd_settime(T.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr);
    }

    void read_input()
    {
        // Takes at most 512 bytes per call; anything beyond that keeps the descriptor ready for
        // the next poll.
        uint8_t buf[512];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            out.clear();
            key_decoder_feed(dec, buf, static_cast<size_t>(n), mono_us(), out);
            queue.insert(queue.end(), out.begin(), out.end());
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // The terminal is gone (hang-up): end as a hang-up signal would.
        input_gone = true;
        // With our handler in place this restores the terminal and then follows the earlier SIGHUP
        // action. If hang-ups were ignored from the start, it returns and the lines below end the
        // program instead.
        raise(SIGHUP);
        terminal_stop();
        std::exit(1);
    }

    void add_fds(std::vector<pollfd>& fds) override
    {
        if (!T.started) return;
        if (!input_gone) fds.push_back({STDIN_FILENO, POLLIN, 0});
        fds.push_back({wake_pipe[0], POLLIN, 0});
        // The timer is watched only while the decoder has a deadline; otherwise a poll can sleep
        // until a key or signal comes.
        const uint64_t deadline = key_decoder_deadline(dec);
        if (deadline != never_us && T.timer_fd >= 0) {
            arm_timer(deadline);
            fds.push_back({T.timer_fd, POLLIN, 0});
        }
    }

    void on_fds(const std::vector<pollfd>& fds) override
    {
        if (!T.started) return;
        bool resized = false, resumed = false;
        for (const pollfd& p : fds) {
            if (!p.revents) continue;
            if (p.fd == STDIN_FILENO && !input_gone) {
                read_input();
            } else if (p.fd == wake_pipe[0]) {
                char why[64];
                ssize_t n;
                // Empties the pipe, so several signals since the last poll lead to a single
                // redraw.
                while ((n = read(wake_pipe[0], why, sizeof why)) > 0)
                    for (ssize_t i = 0; i < n; ++i) {
                        if (why[i] == 'W') resized = true;
                        if (why[i] == 'C') resumed = true;
                    }
            } else if (p.fd == T.timer_fd) {
                // Reading the count makes the timer descriptor unready again; left unread, it
                // would wake each following poll at once.
                uint64_t expirations;
                const ssize_t n = read(T.timer_fd, &expirations, sizeof expirations);
                (void)n;
            }
        }
        // resume() ends in redraw_all(), which reads the size as well, so a resize during the stop
        // needs no second redraw.
        if (resumed) resume();
        else if (resized) redraw_all();
        // Comes after the reading, so bytes that have just arrived reach the decoder before its
        // deadline is judged.
        settle();
    }

    bool key_waiting() override
    {
        // Settling first lets a key held back until its deadline count as waiting even when no
        // descriptor was ready.
        settle();
        return !queue.empty();
    }

    int take_key() override
    {
        if (queue.empty()) return 0;
        const int k = queue.front();
        queue.pop_front();
        return k;
    }
};

terminal_sink the_sink;
terminal_input the_input;

// Each descriptor is set to -1 once closed, so a repeated call does nothing and wake() sees that
// the pipe is gone.
void close_fds()
{
    for (int& fd : wake_pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (T.timer_fd >= 0) {
        close(T.timer_fd);
        T.timer_fd = -1;
    }
}

}  // namespace

// Takes over the terminal in an order that lets each failure undo just what was done before it:
// descriptors, terminal type, signals, ncurses, input settings, colours and glyphs, first drawing.
// A call while already started succeeds and changes nothing.
bool terminal_start(bool force_mono, std::string& error)
{
    if (T.started) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    // Only the character type follows the locale: number formats stay "C".
    std::setlocale(LC_CTYPE, "");
    // Read before anything alters the terminal, as every later restore goes back to this copy.
    if (tcgetattr(STDIN_FILENO, &sig_original) != 0) {
        error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    T.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (T.timer_fd < 0) {
        error = std::string("cannot create a timer: ") + std::strerror(errno);
        close_fds();
        return false;
    }
    // Look the terminal type up first: a failed newterm leaks, and a type
    // that cannot place the cursor (dumb, hardcopy) cannot show the screen.
    const char* term = std::getenv("TERM");
    const std::string term_name = term ? term : "";
    int term_err = 0;
    // Given a place for the error code, setupterm returns on failure instead of printing a message
    // and ending the program.
    if (setupterm(nullptr, STDOUT_FILENO, &term_err) != OK) {
        error = "cannot use the terminal type \"" + term_name + "\"";
        close_fds();
        return false;
    }
    const bool can_place_cursor = cap("cup") != nullptr && !tigetflag("hc");
    // This entry served only the checks above; newterm loads its own.
    del_curterm(cur_term);
    if (!can_place_cursor) {
        error = "the terminal type \"" + term_name + "\" cannot place the cursor";
        close_fds();
        return false;
    }
    sig_owner = getpid();
    // Our handlers go in first, so that ncurses installs none of its own.
    install_signals();
    T.scr = newterm(nullptr, stdout, stdin);
    if (!T.scr) {
        error = "cannot use the terminal type \"" + term_name + "\"";
        uninstall_signals();
        close_fds();
        return false;
    }
    set_term(T.scr);
    // From here on a fatal signal puts the terminal back.
    T.xterm_meta = term_name.compare(0, 5, "xterm") == 0;
    // Built before sig_active is set, so a handler never sends a half-filled sequence. The order
    // is attributes, colours and cursor first, then leaving the alternate screen. Starting at 0
    // drops the bytes of an earlier start.
    restore_len = 0;
    add_restore(cap("sgr0"));
    add_restore(cap("op"));
    add_restore(cap("cnorm"));
    add_restore(cap("rmcup"));
    if (T.xterm_meta) add_restore(xterm_meta_reset);
    // A provisional value, so that a stop arriving before the final settings are ready still has
    // valid ones to put back.
    sig_program = sig_original;
    sig_active = 1;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Every key reaches us (Ctrl+S, Ctrl+Q, Ctrl+V, Ctrl+O, CR as typed);
    // Ctrl+C, Ctrl+Z and Ctrl+\ keep their signals.
    termios t;
    // Starts from what ncurses has just set, not from the original, and changes only the flags
    // named here.
    tcgetattr(STDIN_FILENO, &t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    sig_program = t;
    // Makes ncurses record these settings as the program's own, which reset_prog_mode in resume()
    // depends on.
    def_prog_mode();

    T.mono = want_mono(force_mono, std::getenv("NO_COLOR"), has_colors());
    if (!T.mono) {
        init_colours();
        // Too few colour pairs also means monochrome, so the program sees video mode 7 and the
        // attributes are styled to match.
        if (T.colours == 0) T.mono = true;
    }
    init_glyphs();
    const char* codeset = nl_langinfo(CODESET);
    the_input.dec.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    key_decoder_reset(the_input.dec);
    // Keys left from an earlier start must not reach the program after a restart.
    the_input.queue.clear();
    the_input.input_gone = false;

    if (T.xterm_meta) putp(xterm_meta_set);

    T.have_latest = false;
    T.shown_valid = false;
    T.notice_shown = false;
    T.bells_seen = 0;
    T.cursor_set = -1;
    set_cursor(0);
    T.started = true;
    static bool registered = false;
    // Registered once per process, however often the terminal is stopped and started again.
    if (!registered) {
        std::atexit(terminal_stop);
        registered = true;
    }
    render();
    return true;
}

screen_sink* terminal_screen() { return &the_sink; }
key_source* terminal_keys() { return &the_input; }

// Does nothing when not started or in a forked child, so the exit hook can run after an explicit
// stop. sig_active is cleared first, so a signal in the middle does not restore the terminal a
// second time.
void terminal_stop()
{
    if (!T.started || getpid() != sig_owner) return;
    sig_active = 0;
    T.started = false;
    curs_set(1);
    endwin();
    if (T.xterm_meta) {
        // Output still buffered by stdio must go out before the direct write, or the two would
        // arrive in the wrong order.
        std::fflush(stdout);
        write_all(STDOUT_FILENO, xterm_meta_reset, sizeof xterm_meta_reset - 1);
    }
    delscreen(T.scr);
    T.scr = nullptr;
    tcsetattr(STDIN_FILENO, TCSANOW, &sig_original);
    uninstall_signals();
    // Comes last, when the handlers that write to the pipe are no longer installed.
    close_fds();
}
