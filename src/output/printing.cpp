#include "output/printing.h"

#include "platform/platform.h"

bool printer_ready() { return plat.printer && plat.printer->ready(); }

void print_order() {}

void print_image_list() {}
