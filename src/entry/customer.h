// The customer record's file, cust.dat in the current folder, open for the
// whole run.
#pragma once

bool load_customer();
// Writes the record at offset 0; false when the write failed (disk full,
// file made read-only), in which case the record in memory is unchanged.
bool save_customer();
void close_customer();
void customer_defaults(struct cust_rec* rec);
