// The "Save Information" question that ends the customer forms.
#pragma once

// Asks "Save Information" on row 21 and on Yes writes the customer record to
// cust.dat. True only when the record was written. A failed write is shown
// on row 21; the record in memory keeps the edits either way.
bool ask_save_information();

// The message shown when cust.dat could not be written.
extern const char* const save_failed_msg;
