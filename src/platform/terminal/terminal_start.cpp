// Taking the terminal and putting it back: start checks the terminal type,
// puts our signal handlers in before ncurses and sets raw input, colours and
// glyphs; stop restores the terminal as it was, resume takes it again after
// a stop.
#include "platform/terminal/terminal_internal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/timerfd.h>
#include <term.h>  // setupterm: look the terminal type up before newterm
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace terminal_detail {

terminal T;

namespace {

const char* cap(const char* name)
{
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// xterm sends Alt+key as 8-bit bytes unless asked for Esc prefixes; the mode
// is saved and put back (other terminals ignore both).
constexpr char xterm_meta_set[] = "\x1b[?1036s\x1b[?1036h";
constexpr char xterm_meta_reset[] = "\x1b[?1036r";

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

void resume()
{
    reset_prog_mode();
    if (const char* s = cap("smcup")) putp(s);
    if (T.xterm_meta) putp(xterm_meta_set);
    // putp goes through stdio, ncurses' updates do not: the modes must reach
    // the terminal before the screen is drawn again, not after it.
    std::fflush(stdout);
    T.cursor_set = -1;
    redraw_all();
}

}  // namespace terminal_detail

using namespace terminal_detail;

bool terminal_start(bool force_mono, std::string& error)
{
    if (T.started) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    // Only the character type follows the locale: number formats stay "C".
    std::setlocale(LC_CTYPE, "");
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
    if (setupterm(nullptr, STDOUT_FILENO, &term_err) != OK) {
        error = "cannot use the terminal type \"" + term_name + "\"";
        close_fds();
        return false;
    }
    const bool can_place_cursor = cap("cup") != nullptr && !tigetflag("hc");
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
    restore_len = 0;
    add_restore(cap("sgr0"));
    add_restore(cap("op"));
    add_restore(cap("cnorm"));
    add_restore(cap("rmcup"));
    if (T.xterm_meta) add_restore(xterm_meta_reset);
    sig_program = sig_original;
    sig_active = 1;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Every key reaches us (Ctrl+S, Ctrl+Q, Ctrl+V, Ctrl+O, CR as typed),
    // Ctrl+C too: it asks the quit question. Ctrl+Z and Ctrl+\ keep their
    // signals.
    termios t;
    tcgetattr(STDIN_FILENO, &t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    sig_program = t;
    def_prog_mode();

    T.mono = want_mono(force_mono, std::getenv("NO_COLOR"), has_colors());
    if (!T.mono) {
        init_colours();
        if (T.colours == 0) T.mono = true;
    }
    init_glyphs();
    const char* codeset = nl_langinfo(CODESET);
    the_input.dec.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    T.pic.caps = picture_caps_from_env(environ, T.mono, the_input.dec.utf8);
    T.pic.mode = choose_picture_mode(T.pic.forced, T.pic.caps);
    const char* sc = cap("sc");
    const char* rc = cap("rc");
    T.pic.sc_seq = sc ? sc : "";
    T.pic.rc_seq = rc ? rc : "";
    T.pic.ready = T.pic.up = T.pic.kitty_up = false;
    key_decoder_reset(the_input.dec);
    the_input.queue.clear();
    the_input.input_gone = false;

    if (T.xterm_meta) putp(xterm_meta_set);
    std::fflush(stdout);

    T.have_latest = false;
    T.shown_valid = false;
    T.notice_shown = false;
    T.bells_seen = 0;
    T.cursor_set = -1;
    set_cursor(0);
    T.started = true;
    static bool registered = false;
    if (!registered) {
        std::atexit(terminal_stop);
        registered = true;
    }
    render();
    return true;
}

void terminal_stop()
{
    if (!T.started || getpid() != sig_owner) return;
    sig_active = 0;
    T.started = false;
    picture_wiped();
    curs_set(1);
    endwin();
    if (T.xterm_meta) {
        std::fflush(stdout);
        write_all(STDOUT_FILENO, xterm_meta_reset, sizeof xterm_meta_reset - 1);
    }
    delscreen(T.scr);
    T.scr = nullptr;
    tcsetattr(STDIN_FILENO, TCSANOW, &sig_original);
    uninstall_signals();
    close_fds();
}
