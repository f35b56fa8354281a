// The transmission of one order to the bureau's host: the order files, the
// call (port, modem, dial, logon), the upload of the order and its pictures,
// the host's closing answer and the end of the call. output_menu closes the
// port afterwards, whatever the outcome.
#pragma once

void send_order();
