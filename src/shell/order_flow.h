// The order flow behind F3 and the transmission options behind F7.
#pragma once

void order_flow();
void output_menu();
void options_key();
