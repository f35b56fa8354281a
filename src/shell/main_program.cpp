/*
 * Runs the program from start-up to exit. run_slidecast sets up the screen, finds a catalogue or
 * asks for a folder, gets the work buffer and the customer record, draws the first page and hands
 * over to main_loop. The loop turns each key it knows into one call and ends only on a confirmed
 * F10. The handlers work through prog: picture_dir decides what find_catalogue loads, and
 * cur_index names the row to preview. exit_path then lets go of the board and the customer file
 * and clears the screen.
 */
#include "shell/main_program.h"

#include <cstdio>
#include <cstring>

#include "entry/customer.h"
#include "output/printing.h"
#include "platform/terminal/keys.h"
#include "preview/board.h"
#include "preview/terminal_preview.h"
#include "records/image_table.h"
#include "records/order_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_flow.h"
#include "shell/order_rebuild.h"
#include "shell/selection_screen.h"
#include "slidecast_version.h"
#include "ui/editors.h"
#include "ui/furniture.h"
#include "ui/prompts.h"
#include "ui/video.h"

const char* const slidecast_version = "Version " SLIDECAST_VERSION " for Linux terminals";

namespace {

void show_banner()
{
    scr_print(18, 4, text_attr::white, 44, "For Instructions at DOS Prompt type VADEROZU");
    draw_dbox(11, 6, 69, 12);
    scr_print(35, 8, text_attr::yellow, 9, "slideCAST");
    scr_print(23, 9, text_attr::yellow, 34, "Corvella Image Transmission System");
    scr_print(27, 10, text_attr::yellow, 32, "%s", slidecast_version);
    scr_print(11, 14, text_attr::white, 44, "For Additional Software Information Contact:");
    static const char* const contact[4] = {
        "Corvella Imaging Services",
        "Customer Software Support",
        "Telephone 1-800-555-0142",
        "support@corvella.example",
    };
    for (int i = 0; i < 4; ++i)
        scr_print(25, 16 + i, text_attr::white, static_cast<int>(std::strlen(contact[i])), "%s",
                  contact[i]);
    scr_print(52, 22, text_attr::yellow, 23, "Press A Key to Continue");
}

// Turns a typed location into picture_dir; the typed text itself is kept
// as typed so that it can be corrected.
void set_picture_dir(const char* text)
{
    // Typed text has at most 30 characters, so the added separator fits in this 100-byte copy.
    char dir[sizeof prog.session.picture_dir];
    std::snprintf(dir, sizeof dir, "%s", text);
    normalise_path(dir, sizeof dir);
    std::memcpy(prog.session.picture_dir, dir, sizeof dir);
}

// No pictures where the program started: asks for a folder until one holds
// a catalogue. False: the user left with Esc.
bool ask_location()
{
    show_msg(msg_row::status_line, "ERROR: UNABLE TO FIND TOFC, PIC OR TGA FILES");
    wait_seconds(2);
    clear_rows();
    cursor_on();
    char text[31] = "";
    for (;;) {
        scr_print(2, 22, text_attr::yellow, 46, "Enter the files location (i.e. a:, \\vadazov)");
        // The text is not cleared after a failed try, unlike in change_folder, so the last entry
        // is still there on the next round.
        if (edit_field(49, 22, text, "", 30) == key::esc) return false;
        set_picture_dir(text);
        if (find_catalogue(true)) return true;
        scr_print(0, 22, text_attr::white, 78, " ");
        show_msg(msg_row::prompt, "Cannot find PIC or TGA files at that location");
    }
}

void change_folder()
{
    clear_help_rows();
    char saved[sizeof prog.session.picture_dir];
    // Kept for Esc, because each typed try overwrites picture_dir.
    std::memcpy(saved, prog.session.picture_dir, sizeof saved);
    char text[31] = "";
    // With nothing selected the question is skipped. Answering No keeps both the folder and the
    // table, and only the list is drawn again from its first row.
    if (prog.order.selected_count == 0 || ask_yes_no("Abandon current selections", 22)) {
        for (;;) {
            clear_work_area();
            scr_print(0, 21, text_attr::white, 80, " ");
            scr_print(2, 22, text_attr::yellow, 44, "Enter new file location (i.e. a:, \\vadazov)");
            if (edit_field(47, 22, text, "", 30) == key::esc)
                std::memcpy(prog.session.picture_dir, saved, sizeof saved);
            else
                set_picture_dir(text);
            if (find_catalogue(false)) break;
            scr_print(0, 22, text_attr::white, 78, " ");
            show_msg(msg_row::prompt, "Cannot find PIC files at that location");
            text[0] = '\0';
        }
    }
    prog.selection.cur_index = 1;
    draw_page(1);
    rebuild_order();
    show_add_help();
}

bool quit_question()
{
    // The result tells main_loop whether to stop; a refusal brings back the add help.
    if (ask_quit()) return true;
    show_add_help();
    return false;
}

void print_list_key()
{
    if (printer_ready(printout::picture_list))
        print_image_list();
    else
        show_printer_error();
    scr_print(1, 21, text_attr::white, 78, " ");
    rebuild_order();
}

void preview_key()
{
    const char* name = prog.catalogue.image_table[prog.selection.cur_index].file_name;
    // The terminal preview takes precedence even when a board is present.
    if (prog.session.terminal_preview) {
        // The catalogue can be empty while cur_index is 1: a tofc holding only its header gives
        // last_index 0.
        if (prog.catalogue.last_index > 0) preview_on_terminal(name);
    } else if (prog.session.board_present) {
        if (prog.catalogue.last_index > 0) preview_picture(name);
    } else {
        show_msg(msg_row::status, "     Unable to Preview     ");
    }
}

void main_loop()
{
    int last_key = 0;
    do {
        last_key = get_key();
        switch (last_key) {
        case key::f1: toggle_current(); break;
        case key::f2: preview_key(); break;
        case key::f3: order_flow(); break;
        case key::f4: change_folder(); break;
        case key::f7: options_key(); break;
        case key::f8: print_list_key(); break;
        case key::f10:
            // A declined quit must not leave F10 in last_key, since the loop condition would then
            // end the program.
            if (!quit_question()) last_key = key::space;
            break;
        case key::up: list_up(); break;
        case key::pgup: page_list(false); break;
        case key::down: list_down(); break;
        case key::pgdn: page_list(true); break;
        case key::alt_f1: toggle_all(); break;
        default: break;
        }
        // Runs after every key, those without a case included.
        apply_help_rule();
    } while (last_key != key::f10);
}

bool exit_path_done = false;

}  // namespace

void exit_path()
{
    if (exit_path_done) return;
    // Set before the work starts, so that a second call made while this one is still running
    // returns at once.
    exit_path_done = true;
    show_working(21);
    if (prog.session.board_present) release_board();
    close_customer();
    scr_clear();
    cursor_on();
}

int run_slidecast(const char* picture_arg)
{
    // Cleared here so that another run in the same process gets its own exit.
    exit_path_done = false;
    if (picture_arg) {
        std::snprintf(prog.session.picture_dir, sizeof prog.session.picture_dir, "%s", picture_arg);
        // The prefix must be complete before find_catalogue, which joins names to it without
        // adding a separator.
        normalise_path(prog.session.picture_dir, sizeof prog.session.picture_dir);
    }
    scr_init();
    prog.session.board_present = probe_board();
    cursor_off();
    title_bar();
    show_banner();
    get_key();

    // The folder question comes up only when the start folder has no catalogue. Esc there ends the
    // run with status 0, before the customer file is opened.
    if (!find_catalogue(true) && !ask_location()) return 0;

    scr_print(50, 0, text_attr::yellow_on_blue, 28, "%s", date_string());
    show_working(21);
    const bool have_buffer = work_buffer_alloc();
    // Without the buffer load_customer is not tried, and have_buffer tells the two failures apart
    // for the message. Either one gives status 1.
    if (!have_buffer || !load_customer()) {
        scr_clear();
        show_msg(msg_row::prompt,
                 have_buffer ? "ERROR: UNABLE TO OPEN CUST.DAT" : "ERROR: NOT ENOUGH MEMORY");
        wait_seconds(2);
        cursor_on();
        return 1;
    }

    clear_rows();
    draw_frame();
    scr_print(0, 21, text_attr::yellow, 20, "%4d Images Selected", prog.order.selected_count);
    prog.selection.cur_index = 1;
    draw_page(1);
    // last_index is tested first because row 1 holds no picture when the catalogue is empty.
    if (prog.catalogue.last_index > 0 && is_selected(1)) {
        show_remove_help();
        prog.selection.remove_mode = true;
    } else {
        show_add_help();
    }

    main_loop();
    exit_path();
    return 0;
}
