/*
 * Tells whether a row is marked; rows outside the table count as unselected.
 */
#include "records/image_table.h"

#include "records/program_state.h"

#include <cstring>

bool is_selected(int index)
{
    if (index < 0 || index >= image_rows) return false;
    return std::strcmp(prog.catalogue.image_table[index].mark, "DE") == 0;
}
