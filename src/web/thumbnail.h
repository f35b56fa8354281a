// Thumbnails of TGA pictures for the inbox: decoded by the project's own
// decoder (which refuses a damaged or hostile file rather than guess), scaled
// down by averaging and written as PNG with stb_image_write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "preview/tga_decode.h"

constexpr int thumbnail_side = 320;   // pixels of the longer side, at most

// The PNG of a picture scaled to fit thumbnail_side (a smaller picture keeps
// its size); false when the file does not decode.
bool make_thumbnail(const uint8_t* data, size_t size, std::string& png, tga_status* why = nullptr);
// The size a picture of w x h pixels gets.
void thumbnail_size(int w, int h, int& tw, int& th);
