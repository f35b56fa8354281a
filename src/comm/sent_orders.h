// The record of sent orders: "sentlog.txt" beside cust.dat (the current
// folder), one line of text per call that ended, appended and synced to the
// disk, so that the customer keeps what went, when, and under which number:
//
//   2026-12-25T14:05:09Z  COM1  confirmed 100012      3 pictures     40960 bytes
//   2026-12-25T14:20:41Z  COM1  not confirmed: No response from host    0 pictures      640 bytes
#pragma once

constexpr const char* sent_orders_file = "sentlog.txt";

// Appends the line of the call just ended on `port` (prog.link.call, and
// the last message shown as its failure); false when it could not be kept.
bool record_sent_order(int port);
