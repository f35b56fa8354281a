// The order table: one line per selected picture, in picture order. Its line
// is also the record of order.dat, byte for byte.
#pragma once
#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are little-endian");

#pragma pack(push, 1)
struct order_line {
    int16_t image_no;
    char file_name[13];
    int16_t qty_slide;
    int16_t qty_overhead;
    int16_t qty_color;
    int16_t qty_bw;
};
#pragma pack(pop)
static_assert(sizeof(order_line) == 23, "order record is a file format");

constexpr int order_lines = 400;
