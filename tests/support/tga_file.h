// TGA files made for tests: a picture of RGBA pixels written in any of the
// variants the decoder reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct rgba_picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;   // top row first, 4 bytes a pixel

    uint32_t at(int x, int y) const;   // 0xRRGGBBAA
};

struct tga_variant {
    int type = 2;            // 1 colour-mapped, 2 true colour, 3 grey
    int depth = 24;          // bits per pixel (per index for type 1)
    int map_depth = 24;      // bits per colour map entry (type 1)
    int map_first = 0;       // index of the first colour map entry
    bool rle = false;
    bool top_first = false;
    bool right_to_left = false;
    int alpha_bits = 0;      // descriptor bits 0-3
    std::string id;          // image id after the header
    int unused_map = 0;      // entries of a 24-bit map on a true-colour or grey picture
};

// The file's bytes. Grey pictures store the red channel (and alpha with 16
// bits); colour-mapped ones get a map of the picture's distinct colours in
// order of appearance. Run-length data packs runs of equal pixels (which may
// cross rows) and raw packets, at most 128 pixels each.
std::string tga_file(const rgba_picture& pic, const tga_variant& v);

// A picture of flat areas: four quadrants of red, green, blue and yellow.
rgba_picture quadrant_picture(int width, int height);
