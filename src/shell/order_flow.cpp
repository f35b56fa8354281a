#include "shell/order_flow.h"

void order_flow() {}

void output_menu() {}

void options_key() {}
