// The billing and shipping form: 17 fields of the customer record, edited
// in place in the work area.
#pragma once

void draw_billing_form();     // title bars and labels
void show_billing_values();   // the 17 values in attribute 15
void edit_billing_form();     // edits until Esc, or Enter on the shipping Zip
// Clears the work area, shows and edits the form, then asks "Save
// Information". True only when the record was written to cust.dat; No, or a
// failed write (reported on row 21), keeps the edits in memory only.
bool edit_customer();
