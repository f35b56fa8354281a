// In-place field editors and their help lines.
#pragma once
#include <cstdint>

int edit_field(int col, int row, char* text, const char* allowed, int max_len);
int edit_number(int col, int row, int16_t* value, int low, int high);
void show_edit_help(bool blank_row_22);
void show_page_help(bool blank_row_22);
