// The image table: the pictures of the picture folder, rows 1 to last_index.
#pragma once
#include <cstdint>

struct image_entry {
    char file_name[13];     // 8.3 name and terminator, as opened in picture_dir
    char description[41];   // 40 characters and terminator
    char mark[3];           // "DE" when selected, two blanks when not
    float size_kb;          // file size / 1024.0, 0.0 when the file is missing
};

constexpr int image_rows = 400;
constexpr int max_pictures = 398;

bool is_selected(int index);
