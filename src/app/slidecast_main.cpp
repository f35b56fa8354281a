// slidecast: flags -> the real machine -> the program.
#include <cstdio>
#include <memory>
#include <string>

#include "app/flags.h"
#include "host/bureau_host.h"
#include "platform/clock/clock.h"
#include "platform/devices/board_device.h"
#include "platform/devices/printer_dest.h"
#include "platform/files/dos_files.h"
#include "platform/host_line/host_port.h"
#include "platform/host_line/pty_pair.h"
#include "platform/platform.h"
#include "platform/serial/serial_termios.h"
#include "platform/serial/tty.h"
#include "platform/terminal/key_decode.h"
#include "platform/terminal/terminal.h"
#include "records/cust_rec.h"
#include "records/logon.h"
#include "records/program_state.h"
#include "shell/main_program.h"

int main(int argc, char** argv)
{
    app_settings s;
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

    files_reset();
    for (const auto& [letter, dir] : s.drives) {
        if (!files_map_drive(letter, dir)) {
            std::fprintf(stderr, "slidecast: --drive %c=%s: not a folder\n", letter, dir.c_str());
            return 2;
        }
    }
    if (!s.number.empty())
        std::snprintf(prog.cust.default_dial_number, sizeof prog.cust.default_dial_number, "%s",
                      s.number.c_str());
    if (!s.logon.empty()) set_logon_text(s.logon.c_str());
    if (!s.logon_answer.empty()) set_logon_answer(s.logon_answer.c_str());

    printer_port* printer = make_printer(s.printer, error);
    if (!printer) {
        std::fprintf(stderr, "slidecast: --printer %s: %s\n", s.printer.c_str(), error.c_str());
        return 2;
    }
    plat.printer = printer;
    plat.board = make_board(s.board);

    real_clock clock;
    plat.clock = &clock;

    // The serial ports: devices, or the built-in bureau host on a pty whose
    // slave the driver opens as that port. The host is served during the
    // program's waits.
    termios_serial serial;
    plat.serial = &serial;
    pty_pair host_line;
    std::unique_ptr<bureau_host> host;
    std::unique_ptr<host_port> host_driver;
    for (int port = 1; port <= 4; ++port) {
        const std::string& dev = s.com[port - 1];
        if (dev != "host") {
            serial_set_device(port, dev);
            continue;
        }
        if (!pty_open(host_line, error)) {
            std::fprintf(stderr, "slidecast: --com%d host: %s\n", port, error.c_str());
            return 2;
        }
        host_settings hs;
        hs.spool = s.spool;
        host = std::make_unique<bureau_host>(hs, &clock);
        bureau_host* h = host.get();
        host_driver = std::make_unique<host_port>(host_line.master, host_port::pty_master, *h, clock,
                                                  [h] { return h->line_bps(); });
        plat.extra = host_driver.get();
        serial_set_device(port, host_line.slave);
    }

    // A fatal signal lets the serial ports go as a close would.
    terminal_on_fatal_exit(tty_release_all_for_exit);
    if (!terminal_start(s.mono, error)) {
        std::fprintf(stderr, "slidecast: %s\n", error.c_str());
        return 1;
    }
    plat.screen = terminal_screen();
    plat.keys = terminal_keys();

    const int status = run_slidecast(s.has_picture_arg ? s.picture_arg.c_str() : nullptr);
    plat.screen->present(the_screen);
    terminal_stop();
    // The screen that said why is gone now; say it once more where it stays.
    if (status == 1) std::fprintf(stderr, "slidecast: unable to open cust.dat in the current folder\n");
    if (host) host->shutdown(clock.now_us());
    plat.extra = nullptr;
    host_driver.reset();
    pty_close(host_line);
    delete plat.board;
    delete printer;
    return status;
}
