// TGA pictures decoded to RGBA pixels: uncompressed and run-length, true
// colour (15, 16, 24, 32 bits), colour-mapped (8- or 16-bit indices into 15-
// to 32-bit entries) and grey (8 bits, or 16 with alpha), in any of the four
// pixel orders. A picture file is outside input: anything that does not
// decode exactly (a short file, a run past the last pixel, an index outside
// the colour map, sizes beyond the bounds below) is refused, never guessed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// The header at the start of every TGA file; 16-bit fields little-endian.
struct tga_header {
    uint8_t id_length;         // bytes of image id that follow the header
    uint8_t colour_map_type;   // 0 none, 1 a colour map follows the id
    uint8_t image_type;        // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length
    uint8_t map_first[2];      // index of the first colour map entry
    uint8_t map_length[2];     // entries in the colour map
    uint8_t map_depth;         // bits per colour map entry
    uint8_t x_origin[2];
    uint8_t y_origin[2];
    uint8_t width[2];
    uint8_t height[2];
    uint8_t pixel_depth;       // bits per pixel, or per colour map index
    uint8_t descriptor;        // bits 0-3 alpha bits, bit 4 right to left, bit 5 top row first
};
static_assert(sizeof(tga_header) == 18, "TGA header is a file format");

// Bounds on a picture: pixels a side, and bytes of decoded RGBA.
constexpr int tga_max_side = 8192;
constexpr size_t tga_max_decoded_bytes = size_t{64} << 20;
// The most bytes a picture within those bounds reads: header, id, a full
// colour map and run-length data at its worst (a packet per 32-bit pixel).
// Bytes after that (a footer) never matter.
constexpr size_t tga_max_file_bytes =
    sizeof(tga_header) + 255 + 65535 * 4 + tga_max_decoded_bytes / 4 * 5;

enum class tga_status {
    ok,
    short_header,   // fewer bytes than a header
    unsupported,    // an image type, depth or colour map this decoder does not know
    bad_size,       // no pixels, more than tga_max_side a side, or over tga_max_decoded_bytes
    truncated,      // the file ends before the last pixel
    run_overrun,    // a run-length packet goes past the last pixel
    bad_index,      // a colour map index outside the map
    no_memory,
};

struct tga_picture {
    int width = 0;
    int height = 0;
    std::unique_ptr<uint8_t[]> rgba;   // width * height * 4 bytes: R, G, B, A; top row first
};

// Decodes the file's bytes. Alpha counts only when the descriptor gives the
// picture alpha bits (32-bit pixels or entries, 16-bit grey); otherwise every
// pixel is opaque. On any status but ok, `out` is left empty.
tga_status tga_decode(const uint8_t* data, size_t size, tga_picture& out);
