// Filling the image table from the picture folder: its tofc, or a search
// for picture files.
#pragma once
#include <cstdint>

bool load_tofc();
bool scan_pictures(const char* pattern);
uint32_t file_size(const char* path);

// The start-up search: tofc, then "*.pic", then (when with_tga) "*.tga".
bool find_catalogue(bool with_tga);
