// The picture display board: probed at start-up, fed a picture on F2,
// released at exit.
#pragma once
#include <cstdint>

bool probe_board();
void preview_picture(const char* file_name);
bool send_to_board(int picture_handle);
void release_board();
