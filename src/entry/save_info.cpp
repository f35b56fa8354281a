/*
 * Runs the save question, where No and a failed write both return false but only the failure shows
 * a message.
 */
#include "entry/save_info.h"

#include "entry/customer.h"
#include "ui/prompts.h"

const char* const save_failed_msg = "ERROR: UNABLE TO WRITE CUST.DAT";

bool ask_save_information()
{
    if (!ask_yes_no("Save Information", 21)) return false;
    if (save_customer()) return true;
    show_msg(msg_row::status, save_failed_msg);
    return false;
}
