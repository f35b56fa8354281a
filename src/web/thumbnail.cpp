/*
 * Turns the bytes of a TGA file into a small PNG held in a string. make_thumbnail decodes the
 * picture, asks thumbnail_size for the target size, averages the source pixels under each target
 * pixel and has stb_image_write encode the result through append. The decoder's status is handed
 * back even on failure, so a caller can tell why there is no thumbnail.
 */
#include "web/thumbnail.h"

#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// The encoder's output callback: ctx is the PNG string, and each piece is added at its end, so the
// string must start empty.
void append(void* ctx, void* data, int n)
{
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(n));
}

}  // namespace

void thumbnail_size(int w, int h, int& tw, int& th)
{
    tw = w;
    th = h;
    if (w <= thumbnail_side && h <= thumbnail_side) return;
    if (w >= h) {
        tw = thumbnail_side;
        // Adding half the divisor rounds to nearest: 640 x 481 becomes 320 x 241. The product is
        // taken in 64 bits so that a large side cannot overflow an int.
        th = static_cast<int>((static_cast<int64_t>(h) * thumbnail_side + w / 2) / w);
    } else {
        th = thumbnail_side;
        tw = static_cast<int>((static_cast<int64_t>(w) * thumbnail_side + h / 2) / h);
    }
    // A very thin picture would round to nothing: 1000 x 1 gives a height of 0, raised here to 1.
    if (tw < 1) tw = 1;
    if (th < 1) th = 1;
}

bool make_thumbnail(const uint8_t* data, size_t size, std::string& png, tga_status* why)
{
    png.clear();
    tga_picture pic;
    const tga_status st = tga_decode(data, size, pic);
    if (why) *why = st;
    if (st != tga_status::ok) return false;
    int tw, th;
    thumbnail_size(pic.width, pic.height, tw, th);
    // Each thumbnail pixel is the average of the picture's pixels under it.
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 4);
    for (int y = 0; y < th; ++y) {
        const int y0 = static_cast<int>(static_cast<int64_t>(y) * pic.height / th);
        int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * pic.height / th);
        // At least one source row is covered, so the count n below is never zero.
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < tw; ++x) {
            // Neighbouring spans share their bound, so no column is skipped or counted twice: from
            // 800 to 320 wide, the first pixel takes columns 0-1 and the second 2-4.
            const int x0 = static_cast<int>(static_cast<int64_t>(x) * pic.width / tw);
            int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * pic.width / tw);
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* p = pic.rgba.get() + (static_cast<size_t>(sy) * pic.width + x0) * 4;
                for (int sx = x0; sx < x1; ++sx, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
            uint8_t* o = out.data() + (static_cast<size_t>(y) * tw + x) * 4;
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return stbi_write_png_to_func(append, &png, tw, th, 4, out.data(), tw * 4) != 0 && !png.empty();
}
