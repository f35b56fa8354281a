/*
 * Turns the bytes of a TGA file held in memory into RGBA rows with the top row first. The entry
 * function copies the header, refuses what it cannot handle, then fills a decoder with sizes,
 * flags and, for colour-mapped pictures, the map. From there one cursor moves through the input
 * while a second position tracks the output, and raw and run-length data share the same convert
 * and place steps. Sizes are checked before memory is taken, and the caller receives the pixels
 * only once the last one is placed.
 */
#include "preview/tga_decode.h"

#include <cstring>
#include <new>

namespace {

int le16(const uint8_t (&b)[2]) { return b[0] | (b[1] << 8); }

// One pixel or colour map entry as RGBA.
void from_16(const uint8_t* p, uint8_t* out)
{
    const int v = p[0] | (p[1] << 8);
    // Five bits each, scaled as integer division does it (31 -> 255).
    out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
    // With the bytes 00 42 the value is 0x4200: red is 16, and 16 * 255 / 31 gives 131; green is
    // 16 as well and blue is 0.
    out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
    out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
    out[3] = 255;   // the attribute bit is unreliable in files seen in the wild
}

// The file stores blue first, so bytes 0 and 2 change places.
void from_24(const uint8_t* p, uint8_t* out)
{
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = 255;
}

void from_32(const uint8_t* p, uint8_t* out, bool alpha)
{
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = alpha ? p[3] : 255;
}

// How the bytes of one stored pixel become RGBA.
enum class pixel_kind { true_16, true_24, true_32, grey_8, grey_16, index_8, index_16 };

// Borrows the input and the output buffer but owns the colour map. Kind, sizes and flags must be
// set, and start_row(0) called, before any pixel is placed.
struct decoder {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    pixel_kind kind{};
    int bytes_per_pixel = 0;
    bool alpha = false;
    // The colour map as RGBA entries, indices map_first .. map_first + map_length - 1.
    std::unique_ptr<uint8_t[]> map;
    int map_first = 0;
    int map_length = 0;

    int width = 0, height = 0;
    uint8_t* rgba = nullptr;
    bool right_to_left = false;
    bool top_first = false;
    size_t count = 0;      // pixels placed so far, in file order
    size_t row_start = 0;  // first pixel of the output row being filled
    int col = 0;           // pixels placed in that row

    // Relies on pos never exceeding size: the subtraction is unsigned and would wrap to a huge
    // count otherwise.
    bool have(size_t n) const { return size - pos >= n; }

    void start_row(int file_row)
    {
        // In a bottom-first picture 10 rows high, file row 0 lands in output row 9.
        const int row = top_first ? file_row : height - 1 - file_row;
        row_start = static_cast<size_t>(row) * width;
        col = 0;
    }

    // Converts the pixel at p; false for a colour map index outside the map.
    bool convert(const uint8_t* p, uint8_t* out) const
    {
        switch (kind) {
        case pixel_kind::true_16: from_16(p, out); return true;
        case pixel_kind::true_24: from_24(p, out); return true;
        case pixel_kind::true_32: from_32(p, out, alpha); return true;
        case pixel_kind::grey_8:
            out[0] = out[1] = out[2] = p[0];
            out[3] = 255;
            return true;
        case pixel_kind::grey_16:
            out[0] = out[1] = out[2] = p[0];
            out[3] = alpha ? p[1] : 255;
            return true;
        case pixel_kind::index_8:
        case pixel_kind::index_16: {
            // Stored indices count from map_first: with map_first 16, index 18 reads entry 2,
            // while index 15 gives -1 and is refused.
            const int i = (kind == pixel_kind::index_8 ? p[0] : p[0] | (p[1] << 8)) - map_first;
            if (i < 0 || i >= map_length) return false;
            std::memcpy(out, map.get() + static_cast<size_t>(i) * 4, 4);
            return true;
        }
        }
        return false;
    }

    // Places one pixel in file order and moves on.
    void put(const uint8_t* px)
    {
        // Right to left in a width of 4, col 0 goes to the fourth place of the row.
        const size_t i = row_start + (right_to_left ? width - 1 - col : col);
        std::memcpy(rgba + i * 4, px, 4);
        ++count;
        // No row is started after the last pixel: in a bottom-first picture it would be row -1,
        // which wraps when cast to size_t.
        if (++col == width && count < static_cast<size_t>(width) * height)
            start_row(static_cast<int>(count / width));
    }

    tga_status raw_pixels(size_t n)
    {
        // Dividing what is left, rather than multiplying n, keeps the test free of overflow. It
        // covers the whole run, so the loop needs no check per pixel.
        if (n > (size - pos) / bytes_per_pixel) return tga_status::truncated;
        uint8_t px[4];
        for (size_t i = 0; i < n; ++i, pos += bytes_per_pixel) {
            if (!convert(data + pos, px)) return tga_status::bad_index;
            put(px);
        }
        return tga_status::ok;
    }

    tga_status run_length(size_t total)
    {
        while (count < total) {
            if (!have(1)) return tga_status::truncated;
            const uint8_t packet = data[pos++];
            // The low seven bits hold the count less one: 0x83 repeats the one pixel that follows
            // 4 times, 0x02 is followed by 3 separate pixels.
            const size_t n = (packet & 0x7F) + 1u;
            // Tested before anything is placed, as this keeps put() inside the output buffer. A
            // packet may still cross from one row into the next, since put() changes rows itself.
            if (n > total - count) return tga_status::run_overrun;
            if (!(packet & 0x80)) {
                const tga_status s = raw_pixels(n);
                if (s != tga_status::ok) return s;
                continue;
            }
            if (!have(bytes_per_pixel)) return tga_status::truncated;
            uint8_t px[4];
            if (!convert(data + pos, px)) return tga_status::bad_index;
            pos += bytes_per_pixel;
            for (size_t i = 0; i < n; ++i) put(px);
        }
        return tga_status::ok;
    }

    // Converts the entries once, so that an indexed pixel is later a plain copy of four bytes. It
    // reads alpha, which must be set by then.
    tga_status load_map(const tga_header& h)
    {
        const int depth = h.map_depth;
        const int entry_bytes = (depth + 7) / 8;
        const size_t bytes = static_cast<size_t>(map_length) * entry_bytes;
        if (!have(bytes)) return tga_status::truncated;
        map.reset(new (std::nothrow) uint8_t[static_cast<size_t>(map_length) * 4]);
        if (!map) return tga_status::no_memory;
        for (int i = 0; i < map_length; ++i) {
            const uint8_t* p = data + pos + static_cast<size_t>(i) * entry_bytes;
            uint8_t* e = map.get() + static_cast<size_t>(i) * 4;
            if (depth == 24) from_24(p, e);
            else if (depth == 32) from_32(p, e, alpha);
            else from_16(p, e);
        }
        pos += bytes;
        return tga_status::ok;
    }
};

// The pixel kind for a header, or false for one this decoder does not know.
bool pick_kind(const tga_header& h, pixel_kind& kind, int& bytes)
{
    // Clearing bit 3 folds the run-length types onto the raw ones: 10 becomes 2.
    const int type = h.image_type & ~8;
    const int depth = h.pixel_depth;
    switch (type) {
    case 1:
        if (h.colour_map_type != 1) return false;
        if (h.map_depth != 15 && h.map_depth != 16 && h.map_depth != 24 && h.map_depth != 32)
            return false;
        if (depth == 8) kind = pixel_kind::index_8;
        else if (depth == 16) kind = pixel_kind::index_16;
        else return false;
        break;
    case 2:
        if (depth == 15 || depth == 16) kind = pixel_kind::true_16;
        else if (depth == 24) kind = pixel_kind::true_24;
        else if (depth == 32) kind = pixel_kind::true_32;
        else return false;
        break;
    case 3:
        if (depth == 8) kind = pixel_kind::grey_8;
        else if (depth == 16) kind = pixel_kind::grey_16;
        else return false;
        break;
    default:
        return false;
    }
    // Rounds up to whole bytes, so 15-bit pixels take (15 + 7) / 8 = 2.
    bytes = (depth + 7) / 8;
    return true;
}

}  // namespace

tga_status tga_decode(const uint8_t* data, size_t size, tga_picture& out)
{
    out = tga_picture{};
    tga_header h;
    if (!data || size < sizeof h) return tga_status::short_header;
    std::memcpy(&h, data, sizeof h);
    if (h.image_type > 11 || (h.image_type & 7) > 3 || h.colour_map_type > 1)
        return tga_status::unsupported;

    decoder d{data, size};
    if (!pick_kind(h, d.kind, d.bytes_per_pixel)) return tga_status::unsupported;
    d.width = le16(h.width);
    d.height = le16(h.height);
    // 4096 by 4096 comes to exactly 64 MiB and passes; 8192 by 8192 meets the side limit but not
    // the byte limit.
    if (d.width < 1 || d.height < 1 || d.width > tga_max_side || d.height > tga_max_side ||
        static_cast<size_t>(d.width) * d.height * 4 > tga_max_decoded_bytes)
        return tga_status::bad_size;
    // A descriptor of 0x28 means alpha present, left to right, top row first.
    d.alpha = (h.descriptor & 0x0F) != 0;
    d.right_to_left = (h.descriptor & 0x10) != 0;
    d.top_first = (h.descriptor & 0x20) != 0;

    d.pos = sizeof h + h.id_length;
    // Must come before any have() call, which needs pos within size.
    if (d.pos > size) return tga_status::truncated;
    if (h.colour_map_type == 1) {
        d.map_first = le16(h.map_first);
        d.map_length = le16(h.map_length);
        if ((h.image_type & 7) == 1) {
            if (d.map_length == 0) return tga_status::unsupported;
            const tga_status s = d.load_map(h);
            if (s != tga_status::ok) return s;
        } else {
            // A true-colour or grey picture may carry a map it does not use.
            const size_t bytes = static_cast<size_t>(d.map_length) * ((h.map_depth + 7) / 8);
            if (!d.have(bytes)) return tga_status::truncated;
            d.pos += bytes;
        }
    }

    // The least the pixels can take (a run-length packet holds at most 128),
    // so that a short file never costs the memory of the picture it claims.
    const size_t total = static_cast<size_t>(d.width) * d.height;
    // For 300 run-length pixels of 24 bits: (300 + 127) / 128 = 3 packets of 1 + 3 bytes, so at
    // least 12 bytes; raw they need 900.
    const size_t least = (h.image_type & 8) ? (total + 127) / 128 * (1 + d.bytes_per_pixel)
                                            : total * d.bytes_per_pixel;
    if (!d.have(least)) return tga_status::truncated;
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[total * 4]);
    if (!pixels) return tga_status::no_memory;
    // The decoder only borrows the buffer; the local owner frees it if decoding fails below.
    d.rgba = pixels.get();
    d.start_row(0);
    const tga_status s = (h.image_type & 8) ? d.run_length(total) : d.raw_pixels(total);
    if (s != tga_status::ok) return s;
    out.width = d.width;
    out.height = d.height;
    out.rgba = std::move(pixels);
    return tga_status::ok;
}
