/*
 * Derives the whole order from the marks in the image table: each selected image becomes one order
 * line, the sizes are summed, and the count and size go to row 21 before the list page and the add
 * help are redrawn.
 */
#include "shell/order_rebuild.h"

#include <cstring>

#include "records/image_table.h"
#include "records/order_table.h"
#include "records/program_state.h"
#include "shell/selection_screen.h"
#include "ui/video.h"

void rebuild_order()
{
    prog.order.selected_count = 0;
    prog.order.total_kb = 0.0f;
    for (int i = 1; i <= prog.catalogue.last_index; ++i) {
        if (!is_selected(i)) continue;
        order_line& line = prog.order.order_table[prog.order.selected_count];
        line.image_no = static_cast<int16_t>(i);
        std::memset(line.file_name, 0, sizeof line.file_name);
        // The copy stops one byte short, so the zero left by the memset ends the name.
        std::memcpy(line.file_name, prog.catalogue.image_table[i].file_name,
                    sizeof line.file_name - 1);
        line.qty_slide = 1;
        line.qty_overhead = 0;
        line.qty_color = 0;
        line.qty_bw = 0;
        prog.order.total_kb += prog.catalogue.image_table[i].size_kb;
        ++prog.order.selected_count;
    }
    scr_print(0, 21, text_attr::yellow, 28, "%4d Images Selected", prog.order.selected_count);
    // Divided as integers, so only whole Kb are added: 12 images add 1020 / 1024 = 0, 13 add 1105
    // / 1024 = 1.
    prog.order.total_kb += static_cast<float>(prog.order.selected_count * 85 / 1024);
    if (prog.order.total_kb > 100.0f) {
        con_bell();
        scr_print(52, 21, text_attr::blinking_yellow, 28, "Transmission Size =%6.2f Kb",
                  prog.order.total_kb);
    } else {
        scr_print(52, 21, text_attr::yellow, 28, "Transmission Size =%6.2f Kb",
                  prog.order.total_kb);
    }
    draw_page(prog.selection.top_index);
    show_add_help();
}
