/*
 * Holds the order lines with their totals and comments; the reset zeroes the whole table but
 * empties each comment by its first byte.
 */
#include "records/order_table.h"

#include <cstring>

order_line order_table[order_lines];
int16_t selected_count = 0;
float total_kb = 0.0f;
char comment1[61];
char comment2[61];

void order_table_reset()
{
    std::memset(order_table, 0, sizeof order_table);
    selected_count = 0;
    total_kb = 0.0f;
    comment1[0] = '\0';
    comment2[0] = '\0';
}
