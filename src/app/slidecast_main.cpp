// slidecast: flags -> the real machine -> the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/built_in_host.h"
#include "app/flags.h"
#include "app/virtual_modem.h"
#include "host/bureau_host.h"
#include "platform/clock/clock.h"
#include "platform/devices/board_device.h"
#include "platform/devices/printer_dest.h"
#include "platform/files/dos_files.h"
#include "platform/host_line/host_port.h"
#include "platform/host_line/host_stop.h"
#include "platform/host_line/pty_pair.h"
#include "platform/net/net_socket.h"
#include "platform/platform.h"
#include "platform/serial/serial_direct.h"
#include "platform/serial/serial_mux.h"
#include "platform/serial/serial_termios.h"
#include "platform/serial/tty.h"
#include "platform/terminal/key_decode.h"
#include "platform/terminal/terminal.h"
#include "records/cust_rec.h"
#include "records/logon.h"
#include "records/program_state.h"
#include "records/stream_link.h"
#include "shell/main_program.h"
#include "ui/prompts.h"
#include "ui/video.h"

namespace {

// Why the dials of the virtual modems failed: shown on the status row while
// the call waits, and said again on standard error when the screen is gone.
struct dial_failures {
    std::vector<std::string> said;   // each distinct reason once, in order
    int shown = 0;                   // width of the reason on the status row

    void failed(int port, const std::string& dev, net_failure f, const std::string& detail)
    {
        const char* text = net_failure_text(f);
        shown = static_cast<int>(std::strlen(text));
        scr_print(22, msg_row::status, text_attr::white_on_red, shown, "%s", text);
        std::string line = "COM" + std::to_string(port) + " " + dev + ":" + text;
        if (!detail.empty()) line += " (" + detail + ")";
        for (const std::string& s : said)
            if (s == line) return;
        said.push_back(line);
    }
    void dialling()
    {
        if (shown) scr_print(22, msg_row::status, text_attr::white, shown, " ");
        shown = 0;
    }
};

// What main does once the program is over (exit status, and the signal
// that ended it or 0), set by main: also run from inside the program when
// it must end at once.
std::function<void(int status, int sig)> finish_run;

// Ends the program from wherever it is, as a quit would: Ctrl+C answered
// Yes, or a signal (SIGINT, SIGTERM, SIGHUP) noticed in a wait, which it
// then dies of.
[[noreturn]] void leave(int sig)
{
    exit_path();
    if (finish_run) finish_run(0, sig);
    if (sig) host_stop_die(sig);
    std::exit(0);
}

void quit_now() { leave(0); }

// The flags, and what needs nothing more: --help, --version, a picture
// folder too long. -1 to go on, else the exit status.
int read_flags(int argc, char** argv, app_settings& s)
{
    std::string error;
    if (!parse_flags(argc, argv, s, error)) {
        std::fprintf(stderr, "slidecast: %s\nTry 'slidecast --help'.\n", error.c_str());
        return 2;
    }
    if (s.help) {
        std::fputs(usage_text(), stdout);
        std::printf("\n%s", key_alternatives_text());
        return 0;
    }
    if (s.version) {
        std::printf("slidecast %s\n", slidecast_version);
        return 0;
    }
    // The folder must leave room for the separator that may be appended.
    if (s.picture_arg.size() > 98) {
        std::fprintf(stderr, "slidecast: picture folder name too long (at most 98 characters)\n");
        return 2;
    }
    return -1;
}

// The drives, the number to dial and the logon texts; false (said) when a
// drive is not a folder.
bool use_settings(const app_settings& s)
{
    files_reset();
    for (const auto& [letter, dir] : s.drives) {
        if (!files_map_drive(letter, dir)) {
            std::fprintf(stderr, "slidecast: --drive %c=%s: not a folder\n", letter, dir.c_str());
            return false;
        }
    }
    if (!s.number.empty())
        std::snprintf(prog.cust.default_dial_number, sizeof prog.cust.default_dial_number, "%s",
                      s.number.c_str());
    if (!s.logon.empty()) set_logon_text(s.logon.c_str());
    if (!s.logon_answer.empty()) set_logon_answer(s.logon_answer.c_str());
    return true;
}

// The printer and the board, and where pictures are previewed; nullptr
// (said) when the printer cannot be made.
printer_port* open_printer_and_board(const app_settings& s)
{
    std::string error;
    printer_port* printer = make_printer(s.printer, error);
    if (!printer) {
        std::fprintf(stderr, "slidecast: --printer %s: %s\n", s.printer.c_str(), error.c_str());
        return nullptr;
    }
    plat.printer = printer;
    plat.board = make_board(s.board);
    // Without a board the terminal shows the pictures, unless told otherwise.
    prog.session.terminal_preview = s.preview == "terminal" || (s.preview.empty() && s.board.empty());
    terminal_set_picture_mode(s.preview_mode);
    return printer;
}

// The TLS context of the ports that are virtual modems calling tls:
// targets (none without one); false (said) when it cannot be made.
bool client_tls(const app_settings& s, std::shared_ptr<tls_context>& tls)
{
    std::string error;
    for (const std::string& dev : s.com) {
        if (dev.compare(0, 4, "tls:") != 0 || tls) continue;
        // A line paced like a modem's is a modem line's call: it does not stream.
        tls = tls_client_context(s.tls_ca, error, s.pace ? "" : stream_alpn);
        if (!tls) {
            std::fprintf(stderr, "slidecast: --tls-ca: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The serial ports: devices, or the built-in bureau host on a pty whose
// slave the driver opens as that port. The host is served during the
// program's waits.
// Ports that are devices go through termios; the virtual modems of
// network ports are reached directly.
struct com_ports {
    termios_serial serial;
    direct_serial direct;
    serial_mux ports;
    pty_pair host_line;
    std::unique_ptr<bureau_host> host;
    std::unique_ptr<host_port> host_driver;
    std::unique_ptr<built_in_host> host_guard;
    std::vector<std::string> host_alarms;
    // Ports that are virtual modems call the bureau over the network.
    std::shared_ptr<tls_context> tls;
    socket_client network;
    std::vector<std::unique_ptr<virtual_modem_port>> modems;
    dial_failures failures;
    waitable_group served;

    com_ports(real_clock& clock, std::shared_ptr<tls_context> t)
        : direct(clock), ports(serial), tls(std::move(t)), network(tls) {}
};

// A port that is a virtual modem calling the bureau over the network.
void add_virtual_modem(const app_settings& s, int port, real_clock& clock, com_ports& c)
{
    const std::string& dev = s.com[port - 1];
    std::string error;
    virtual_modem_settings vs;
    parse_net_target(dev, vs.target, error);
    vs.connect_timeout_us = s.connect_timeout_us;
    vs.stream = !s.pace;
    auto m = std::make_unique<virtual_modem_port>(port, vs, c.network, clock, s.pace, c.direct);
    c.ports.route(port, c.direct);
    dial_failures& failures = c.failures;
    m->vm.on_failure = [&failures, port, dev](net_failure f, const std::string& detail) {
        failures.failed(port, dev, f, detail);
    };
    m->vm.on_dial = [&failures] { failures.dialling(); };
    c.served.parts.push_back(m.get());
    c.modems.push_back(std::move(m));
}

// The port that is the built-in host: a pty with the bureau host on its
// master; false (said) when the spool or the pty will not do.
bool add_built_in_host(const app_settings& s, int port, real_clock& clock, com_ports& c)
{
    std::string error;
    if (!order_spool_check(s.spool, error)) {
        std::fprintf(stderr, "slidecast: --com%d host: --spool %s: %s\n", port, s.spool.c_str(), error.c_str());
        return false;
    }
    if (!pty_open(c.host_line, error)) {
        std::fprintf(stderr, "slidecast: --com%d host: %s\n", port, error.c_str());
        return false;
    }
    host_settings hs;
    hs.spool = s.spool;
    hs.caller = "built-in host on COM" + std::to_string(port);
    c.host = std::make_unique<bureau_host>(hs, &clock);
    bureau_host* h = c.host.get();
    // The screen is the program's: failures of the spool are said on
    // standard error once it is put back.
    std::vector<std::string>& host_alarms = c.host_alarms;
    h->dialogue.alarm = [&host_alarms](const std::string& m) {
        if (host_alarms.size() < 20) host_alarms.push_back(m);
    };
    // Orders of calls during which an earlier run ended.
    for (const std::string& m : h->dialogue.recover_spool()) host_alarms.push_back(s.spool + "/" + m);
    c.host_driver = std::make_unique<host_port>(c.host_line.master, host_port::pty_master, *h, clock,
                                                [h] { return h->line_bps(); });
    // Before the terminal takes the signals: a call up when the program
    // ends keeps its order as incomplete.
    c.host_guard = std::make_unique<built_in_host>(*h, *c.host_driver, clock);
    c.served.parts.push_back(c.host_guard.get());
    serial_set_device(port, c.host_line.slave);
    return true;
}

// COM1 to COM4 as the flags give them; false (said) when one cannot be had.
bool open_ports(const app_settings& s, real_clock& clock, com_ports& c)
{
    for (int port = 1; port <= 4; ++port) {
        const std::string& dev = s.com[port - 1];
        if (is_net_device(dev)) {
            add_virtual_modem(s, port, clock, c);
            continue;
        }
        if (dev != "host") {
            serial_set_device(port, dev);
            continue;
        }
        if (!add_built_in_host(s, port, clock, c)) return false;
    }
    return true;
}

// Settings that cannot work now are named while standard error can
// still be seen; the program goes on without them.
void say_devices_not_ready(const app_settings& s, printer_port& printer)
{
    if (!printer.ready())
        std::fprintf(stderr, "slidecast: --printer %s: %s\n", s.printer.c_str(), printer.why().c_str());
    if (plat.board) {
        if (plat.board->open()) plat.board->close();
        else std::fprintf(stderr, "slidecast: --board %s: %s\n", s.board.c_str(), plat.board->why().c_str());
    }
}

// A fatal signal lets the serial ports go as a close would; Ctrl+C
// answered Yes and the signals that end the program take the way out
// of a quit. False (said) when the terminal cannot be had.
bool start_screen(const app_settings& s)
{
    std::string error;
    terminal_on_fatal_exit(tty_release_all_for_exit);
    terminal_on_end_signal(leave);
    set_quit_action(quit_now);
    if (!terminal_start(s.mono, error)) {
        std::fprintf(stderr, "slidecast: %s\n", error.c_str());
        return false;
    }
    plat.screen = terminal_screen();
    plat.keys = terminal_keys();
    return true;
}

// Once the program is over: the terminal put back, what the screen said
// said again on standard error, the ports, the host and the devices let go.
void finish(int status, int sig, printer_port* printer, com_ports& c)
{
    plat.screen->present(the_screen);
    terminal_stop();
    // Ports still open (the program ended during a call) let go.
    tty_release_all_for_exit();
    // The screen that said why is gone now; say it once more where it stays.
    if (status == 1) std::fprintf(stderr, "slidecast: unable to open cust.dat in the current folder\n");
    for (const std::string& f : printer->failures) std::fprintf(stderr, "slidecast: %s\n", f.c_str());
    if (c.host_guard)
        c.host_guard->end(sig ? "slidecast ended during the call (" + host_stop_signal_name(sig) + ")"
                              : "slidecast ended during the call");
    for (const std::string& m : c.host_alarms) std::fprintf(stderr, "slidecast: the built-in host: %s\n", m.c_str());
    for (const std::string& line : c.failures.said)
        std::fprintf(stderr, "slidecast: %s\n", line.c_str());
    for (auto& m : c.modems) m->shutdown();
    plat.extra = nullptr;
    c.host_guard.reset();
    c.host_driver.reset();
    c.modems.clear();
    pty_close(c.host_line);
    delete plat.board;
    plat.board = nullptr;
    delete printer;
    plat.printer = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    app_settings s;
    const int early = read_flags(argc, argv, s);
    if (early >= 0) return early;
    if (!use_settings(s)) return 2;
    printer_port* printer = open_printer_and_board(s);
    if (!printer) return 2;

    real_clock clock;
    plat.clock = &clock;
    std::shared_ptr<tls_context> tls;
    if (!client_tls(s, tls)) return 2;
    com_ports com(clock, std::move(tls));
    plat.serial = &com.ports;
    if (!open_ports(s, clock, com)) return 2;
    plat.extra = &com.served;

    say_devices_not_ready(s, *printer);
    if (!start_screen(s)) return 1;

    finish_run = [&](int status, int sig) { finish(status, sig, printer, com); };
    const int status = run_slidecast(s.has_picture_arg ? s.picture_arg.c_str() : nullptr);
    finish_run(status, 0);
    finish_run = nullptr;
    return status;
}
