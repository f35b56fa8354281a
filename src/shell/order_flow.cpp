// The order flow behind F3 (billing check, order screen, output menu) and
// the transmission options behind F7.
#include "shell/order_flow.h"

#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/billing_form.h"
#include "entry/options_form.h"
#include "entry/order_screen.h"
#include "output/floppy.h"
#include "output/printing.h"
#include "records/cust_rec.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "shell/order_rebuild.h"
#include "shell/selection_screen.h"
#include "ui/editors.h"
#include "ui/furniture.h"
#include "ui/prompts.h"
#include "ui/video.h"

// Takes the order through the billing check, the order screen and the output menu, each step only
// if the one before lets it go on. Refusing the billing values opens customer editing, and edits
// that are not saved end the flow at the list's first page. After the order screen the frame and
// the help are restored whether or not the menu was opened.
void order_flow()
{
    if (prog.order.selected_count == 0) {
        show_msg(msg_row::status, "      No Data In Order      ");
        return;
    }
    clear_help_rows();
    clear_work_area();
    draw_billing_form();
    show_billing_values();
    if (!ask_yes_no("Billing info OK?", 21)) {
        scr_print(1, 21, text_attr::white, 18, " ");
        show_edit_help(true);
        if (!edit_customer()) {
            // Not saved: back to the list; the edits stay in memory.
            clear_work_area();
            rebuild_order();
            draw_page(1);
            return;
        }
        clear_work_area();
    }
    if (order_screen()) output_menu();
    clear_rows();
    draw_frame();
    rebuild_order();
    show_add_help();
}

void output_menu()
{
    // The default given to menu_bar moves on with the work: T first, P after a floppy or a
    // transmission, M after printing or a printer error.
    char def = 'T';
    for (;;) {
        const char c = menu_bar("Select:", "Create Floppy Disk/Transmit Order/Print Order/Main Menu/",
                                23, def);
        switch (c) {
        case 'C':
            make_floppy();
            def = 'P';
            break;
        case 'T':
            send_order();
            // Whatever the outcome, no port stays open after a transmission.
            port_close(prog.cust.customer.com_port);
            def = 'P';
            break;
        case 'P':
            if (printer_ready(printout::order_form))
                print_order();
            else
                show_printer_error();
            def = 'M';
            break;
        case 'M':
            return;
        // Other results show the menu again with the same default; only M leaves.
        default:
            break;
        }
    }
}

void options_key()
{
    clear_work_area();
    show_edit_help(true);
    edit_options();
    clear_work_area();
    rebuild_order();
    // Draws from top_index, so the list comes back where it stood before the options.
    draw_page(prog.selection.top_index);
}
