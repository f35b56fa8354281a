// The transmission of one order to the bureau's host.
#pragma once

void send_order();
