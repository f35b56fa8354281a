#include "comm/send_order.h"

void send_order() {}
