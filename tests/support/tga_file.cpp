/*
 * Writes a picture as the bytes of a TGA file in the variant asked for, and makes a four-colour
 * test picture to feed it. tga_file() first lays the pixels out in file order, then collects the
 * colour map if the type needs one, writes the header, id and map, and last the pixels, plain or
 * run-length packed. Both ways of packing use the same `pixel` encoder, so they differ only in
 * grouping.
 */
#include "support/tga_file.h"

#include <algorithm>

uint32_t rgba_picture::at(int x, int y) const
{
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

namespace {

void put16(std::string& s, int v)
{
    // Low byte first, as TGA stores its numbers.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

// One colour (0xRRGGBBAA) stored in `bits` bits, as TGA stores it (BGR order).
std::string colour_bytes(uint32_t c, int bits)
{
    const int r = c >> 24, g = (c >> 16) & 0xFF, b = (c >> 8) & 0xFF, a = c & 0xFF;
    std::string s;
    if (bits == 15 || bits == 16) {
        // Five bits a channel, top bit clear: 220, 30, 30 becomes 27, 3, 3, which is 0x6C63,
        // stored as 63 6C.
        put16(s, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    } else {
        s += static_cast<char>(b);
        s += static_cast<char>(g);
        s += static_cast<char>(r);
        if (bits == 32) s += static_cast<char>(a);
    }
    return s;
}

}  // namespace

std::string tga_file(const rgba_picture& pic, const tga_variant& v)
{
    // The pixels in file order.
    std::vector<uint32_t> order;
    for (int fr = 0; fr < pic.height; ++fr)
        for (int fc = 0; fc < pic.width; ++fc) {
            // Bottom-up files start with the last picture row: at height 4, file row 0 is y 3.
            const int y = v.top_first ? fr : pic.height - 1 - fr;
            const int x = v.right_to_left ? pic.width - 1 - fc : fc;
            order.push_back(pic.at(x, y));
        }
    std::vector<uint32_t> map;
    // Each distinct colour once, in order of first appearance; its place here gives its index.
    if (v.type == 1)
        for (uint32_t c : order)
            if (std::find(map.begin(), map.end(), c) == map.end()) map.push_back(c);

    const auto pixel = [&](uint32_t c) {
        if (v.type == 1) {
            // Stored indices count from map_first: the third colour with map_first 10 is stored as
            // 12. At depth 8 the result must stay below 256, as only the low byte is written.
            const int i = static_cast<int>(std::find(map.begin(), map.end(), c) - map.begin()) + v.map_first;
            std::string s(1, static_cast<char>(i & 0xFF));
            if (v.depth == 16) s += static_cast<char>(i >> 8);
            return s;
        }
        if (v.type == 3) {
            // The red channel stands for the grey value, so the picture should have equal
            // channels; at depth 16 alpha follows as the second byte.
            std::string s(1, static_cast<char>(c >> 24));
            if (v.depth == 16) s += static_cast<char>(c & 0xFF);
            return s;
        }
        return colour_bytes(c, v.depth);
    };

    std::string f;
    // The id's length has a single byte, so it can be at most 255 characters.
    f += static_cast<char>(v.id.size());
    const bool has_map = v.type == 1 || v.unused_map > 0;
    f += static_cast<char>(has_map ? 1 : 0);
    f += static_cast<char>(v.type + (v.rle ? 8 : 0));
    put16(f, v.type == 1 ? v.map_first : 0);
    put16(f, v.type == 1 ? static_cast<int>(map.size()) : v.unused_map);
    f += static_cast<char>(has_map ? (v.type == 1 ? v.map_depth : 24) : 0);
    put16(f, 0);
    put16(f, 0);
    put16(f, pic.width);
    put16(f, pic.height);
    f += static_cast<char>(v.depth);
    f += static_cast<char>(v.alpha_bits | (v.right_to_left ? 0x10 : 0) | (v.top_first ? 0x20 : 0));
    f += v.id;
    if (v.type == 1)
        for (uint32_t c : map) f += colour_bytes(c, v.map_depth);
    else
        for (int i = 0; i < v.unused_map; ++i) f += colour_bytes(0x102030FF + i, 24);

    if (!v.rle) {
        for (uint32_t c : order) f += pixel(c);
        return f;
    }
    for (size_t i = 0; i < order.size();) {
        size_t run = 1;
        while (i + run < order.size() && run < 128 && order[i + run] == order[i]) ++run;
        if (run > 1) {
            // The high bit marks a run and the low seven bits hold its length less one, hence the
            // limit of 128: five equal pixels give 0x84 and one pixel.
            f += static_cast<char>(0x80 | (run - 1));
            f += pixel(order[i]);
            i += run;
            continue;
        }
        size_t n = 1;   // raw: up to the next pair of equal pixels
        // For A B C C this stops at n = 2, leaving the pair to a run packet; the bytes are 1, A,
        // B, then 0x81, C.
        while (i + n < order.size() && n < 128 &&
               !(i + n + 1 < order.size() && order[i + n] == order[i + n + 1]))
            ++n;
        f += static_cast<char>(n - 1);
        for (size_t k = 0; k < n; ++k) f += pixel(order[i + k]);
        i += n;
    }
    return f;
}

rgba_picture quadrant_picture(int width, int height)
{
    static constexpr uint8_t colours[4][3] = {{220, 30, 30}, {30, 200, 60}, {40, 60, 230}, {240, 220, 40}};
    rgba_picture p{width, height, {}};
    p.rgba.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The index is 0 and 1 for the top half, 2 and 3 for the bottom. Odd sizes give the
            // extra column or row to the right or bottom: at width 5, columns 0-1 are left and 2-4
            // right.
            const uint8_t* c = colours[(y >= height / 2) * 2 + (x >= width / 2)];
            p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
        }
    return p;
}
