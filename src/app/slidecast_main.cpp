// slidecast: flags -> the real machine -> the program.
#include <cstdio>
#include <string>

#include "app/flags.h"
#include "platform/clock.h"
#include "platform/board_device.h"
#include "platform/dos_files.h"
#include "platform/key_decode.h"
#include "platform/platform.h"
#include "platform/printer_dest.h"
#include "platform/terminal.h"
#include "records/cust_rec.h"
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
        std::snprintf(default_dial_number, sizeof default_dial_number, "%s", s.number.c_str());

    printer_port* printer = make_printer(s.printer, error);
    if (!printer) {
        std::fprintf(stderr, "slidecast: --printer %s: %s\n", s.printer.c_str(), error.c_str());
        return 2;
    }
    plat.printer = printer;
    plat.board = make_board(s.board);

    real_clock clock;
    plat.clock = &clock;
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
    delete plat.board;
    delete printer;
    return status;
}
