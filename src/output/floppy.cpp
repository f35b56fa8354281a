#include "output/floppy.h"

void make_floppy() {}
