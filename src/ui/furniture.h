// Screen furniture of the main screen, shared by every screen of the program.
#pragma once

void title_bar();
const char* date_string();
void show_working(int row);
void clear_rows();
void draw_frame();
