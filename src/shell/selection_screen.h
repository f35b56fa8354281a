// The picture list inside the main frame: a page of 18 rows, the current
// row, and the two help rows.
#pragma once
#include <cstdint>

void draw_page(int start);
void page_list(bool forward);
void show_add_help();
void show_remove_help();

void list_down();
void list_up();
void toggle_current();      // F1
void toggle_all();          // Alt+F1
void apply_help_rule();     // after every key of the main loop
