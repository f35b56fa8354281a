#include "records/image_table.h"

#include <cstring>

image_entry image_table[image_rows];
int16_t last_index = 0;
bool from_scan = false;

bool is_selected(int index)
{
    if (index < 0 || index >= image_rows) return false;
    return std::strcmp(image_table[index].mark, "DE") == 0;
}

void image_table_reset()
{
    std::memset(image_table, 0, sizeof image_table);
    last_index = 0;
    from_scan = false;
}
