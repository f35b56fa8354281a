// The printed order form and picture list.
#pragma once

// The two printouts; each goes to the printer as a job of its own.
enum class printout { order_form, picture_list };

// Can the printer take the printout now? When it cannot, the printout is
// noted among the printer's failures with the reason.
bool printer_ready(printout which);
// After printer_ready said no: "Printer Error" on the status row, then the
// printer's reason there, in as many messages as it takes to fit.
void show_printer_error();
void print_order();
void print_image_list();
