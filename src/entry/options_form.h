// The "Transmission Information" form behind F7: the number to call, the
// dialling switches, the COM port and the line speed, and an estimate of
// how long sending the current order takes.
#pragma once

void draw_options_form();     // title, labels and the estimate from total_kb
void show_options_values();   // the five settings in attribute 15
void edit_options_form();     // edits until Esc, or Enter on the baud rate
// Clears the work area, shows and edits the form, then asks "Save
// Information"; a failed write is reported on row 21.
void edit_options();

// Minutes needed to send kb Kb at blocks_per_minute 128-byte blocks a minute.
double transmission_minutes(double kb, double blocks_per_minute);
