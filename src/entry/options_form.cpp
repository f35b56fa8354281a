/*
 * Shows and edits the transmission settings and estimates how long the current order takes to
 * send. edit_option handles one setting at a time and writes it straight into prog.cust.customer,
 * putting a valid value in place of a bad port or speed before form_step chooses the next field.
 * The estimate comes from prog.order.total_kb and is drawn once, together with the labels.
 */
#include "entry/options_form.h"

#include <cstdint>
#include <cstring>

#include "entry/form_keys.h"
#include "entry/save_info.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "ui/editors.h"
#include "ui/furniture.h"
#include "ui/video.h"

namespace {

constexpr int value_col = 29;
// The rows follow the field numbers 0-4 of edit_option; field_count must match its cases.
constexpr int dial_row = 5, auto_row = 7, tone_row = 9, port_row = 11, baud_row = 13;
constexpr int field_count = 5;

// Blocks of 128 bytes sent a minute at each speed.
constexpr double blocks_1200 = 22.33;
// Twice the figure for 1200 baud, so the estimate at 2400 is half as long.
constexpr double blocks_2400 = 44.66;

// A typed "y" is stored as "Y": only "Y" means yes.
void upper_yes(char* answer)
{
    if (answer[0] == 'y') answer[0] = 'Y';
}

// Edits field i, tidies its value, returns the key that ended the edit.
int edit_option(int i)
{
    int k = 0;
    switch (i) {
    case 0:
        k = edit_field(value_col, dial_row, prog.cust.customer.dial_number, "1234567890,", 30);
        break;
    case 1:
        // An emptied answer stays empty here, and so does not count as yes; the tone switch below
        // falls back to "Y" instead.
        k = edit_field(value_col, auto_row, prog.cust.customer.auto_dial, "YyNn", 1);
        upper_yes(prog.cust.customer.auto_dial);
        break;
    case 2:
        k = edit_field(value_col, tone_row, prog.cust.customer.tone_dial, "YyNn", 1);
        upper_yes(prog.cust.customer.tone_dial);
        if (prog.cust.customer.tone_dial[0] == '\0') std::strcpy(prog.cust.customer.tone_dial, "Y");
        // Printed again because the stored letter may differ from the one typed: "y" has become
        // "Y", or an emptied field has been filled.
        scr_print(value_col, tone_row, text_attr::white, 2, "%.1s", prog.cust.customer.tone_dial);
        break;
    case 3: {
        // The record is packed: edit an aligned copy of the number.
        int16_t port = prog.cust.customer.com_port;
        k = edit_number(value_col, port_row, &port, 1, 2);
        // Checked again after the edit, so that the record holds 1 or 2 whatever number came back.
        prog.cust.customer.com_port = port == 1 || port == 2 ? port : 1;
        scr_print(value_col, port_row, text_attr::white, 2, "%2d", prog.cust.customer.com_port);
        break;
    }
    case 4: {
        int16_t baud = prog.cust.customer.baud_rate;
        k = edit_number(value_col, baud_row, &baud, 1200, 2400);
        // Only the two speeds are kept: a number between them, such as 1800, becomes 1200, and the
        // reprint shows it.
        prog.cust.customer.baud_rate = baud == 1200 || baud == 2400 ? baud : 1200;
        scr_print(value_col, baud_row, text_attr::white, 4, "%4d", prog.cust.customer.baud_rate);
        break;
    }
    }
    return k;
}

}  // namespace

double transmission_minutes(double kb, double blocks_per_minute)
{
    // Kilobytes to 128-byte blocks, then to minutes: 100 Kb is 800 blocks, about 35.83 minutes at
    // 22.33 blocks a minute and 17.91 at 44.66. The speed must not be 0.
    return kb * 1024.0 / 128.0 / blocks_per_minute;
}

void draw_options_form()
{
    show_working(21);
    scr_print(26, 2, text_attr::yellow_on_blue, 28, "  Transmission Information  ");
    scr_print(13, dial_row, text_attr::yellow, 15, "Number to Call:");
    scr_print(3, auto_row, text_attr::yellow, 25, "Dial Automatically (Y/N):");
    scr_print(4, tone_row, text_attr::yellow, 23, "Use Tone Dialing (Y/N):");
    scr_print(4, port_row, text_attr::yellow, 22, "Modem Com Port (1/2):");
    scr_print(4, baud_row, text_attr::yellow, 22, "Baud Rate 1200/2400):");
    // 52 cells: the text up to "is", without its colon.
    scr_print(3, 16, text_attr::yellow, 52,
              "Transmission time required for current selections is:");
    // Both speeds are worked out here, so changing the baud rate field does not call for a redraw.
    const double kb = prog.order.total_kb;
    scr_print(3, 19, text_attr::yellow, 29, "Transmission size %6.2f", kb);
    scr_print(8, 17, text_attr::yellow, 27, "%6.2f minutes at 1200 baud",
              transmission_minutes(kb, blocks_1200));
    scr_print(8, 18, text_attr::yellow, 27, "%6.2f minutes at 2400 baud",
              transmission_minutes(kb, blocks_2400));
    scr_print(26, 21, text_attr::white, 20, " ");
}

void show_options_values()
{
    // The precision stops the print at 30 characters even if the text in the record has no
    // terminator.
    scr_print(value_col, dial_row, text_attr::white, 30, "%.30s", prog.cust.customer.dial_number);
    scr_print(value_col, auto_row, text_attr::white, 2, "%.1s", prog.cust.customer.auto_dial);
    scr_print(value_col, tone_row, text_attr::white, 2, "%.1s", prog.cust.customer.tone_dial);
    scr_print(value_col, port_row, text_attr::white, 2, "%2d", prog.cust.customer.com_port);
    scr_print(value_col, baud_row, text_attr::white, 4, "%4d", prog.cust.customer.baud_rate);
}

void edit_options_form()
{
    // Enter on the baud rate ends the form.
    int i = 0;
    // The argument is evaluated before the call, so field `i` is edited first and form_step then
    // moves `i` through its reference.
    while (form_step(edit_option(i), i, field_count)) {}
}

void edit_options()
{
    clear_work_area();
    draw_options_form();
    show_options_values();
    edit_options_form();
    // The settings are already changed in memory by now; the question only concerns writing them
    // to the file.
    ask_save_information();
}
