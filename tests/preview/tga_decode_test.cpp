// The TGA decoder: every variant it reads against the picture written, and
// against stb_image where stb_image reads the variant the same way; hostile
// and broken files refused with their reason.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "preview/tga_decode.h"
#include "support/tga_file.h"

namespace {

// Exactly the file's bytes on the heap, so that a read past the end is caught.
tga_status decode(const std::string& file, tga_picture& out)
{
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    return tga_decode(bytes.data(), bytes.size(), out);
}

// 5x3, top row first. In either row order some runs of equal pixels cross
// from one row to the next; the alpha values differ per pixel.
rgba_picture sample()
{
    // Red, green and blue sit in the upper three bytes, and the low byte is unused. The channels
    // are only 0 or 255, which come through the 5 bits per channel of the 15- and 16-bit variants
    // without loss.
    const uint32_t R = 0xFF000000, G = 0x00FF0000, B = 0x0000FF00, W = 0xFFFFFF00, K = 0x00000000,
                   Y = 0xFFFF0000;
    // Read from the top, three W at the end of the second row meet the W that opens the third, a
    // run of four. Read from the bottom, the Y pair of the third row meets the Y of the second.
    const uint32_t rows[3][5] = {{R, R, R, G, B}, {Y, B, W, W, W}, {W, K, K, Y, Y}};
    rgba_picture p{5, 3, {}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // The alpha worked out from c lies between 0x40 and 0xEF and so is never 255. A
            // decoder that wrongly keeps or drops alpha gives a different result: R gets 0x4F and
            // K gets 0x40.
            const uint32_t c = rows[y][x];
            // Equal colours keep equal alpha, so that runs stay runs.
            const uint8_t a = static_cast<uint8_t>(0x40 + ((c >> 24) ^ (c >> 16) ^ (c >> 8)) % 0xB0);
            p.rgba.insert(p.rgba.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), a});
        }
    return p;
}

// What the decoder should give for a picture stored in variant v.
std::vector<uint8_t> expected(const rgba_picture& p, const tga_variant& v)
{
    // Starts from the source pixels and applies what the variant cannot carry. Alpha survives only
    // if the variant declares alpha bits and its pixels or map entries have room for them;
    // otherwise the picture must come out opaque.
    std::vector<uint8_t> out = p.rgba;
    const bool alpha = v.alpha_bits > 0 && ((v.type == 2 && v.depth == 32) ||
                                            (v.type == 1 && v.map_depth == 32) ||
                                            (v.type == 3 && v.depth == 16));
    for (size_t i = 0; i < out.size(); i += 4) {
        // Grey pictures are expected to carry the red channel, so R, Y and W all become 255 and G,
        // B and K become 0.
        if (v.type == 3) out[i + 1] = out[i + 2] = out[i];
        if (!alpha) out[i + 3] = 255;
    }
    return out;
}

// Each variant is written, decoded and compared with the source, then decoded again with a footer,
// and last compared with stb_image where the flag allows. The first comparison depends on the
// writer in the test support, while stb_image gives a second opinion on the same bytes.
TEST(tga_decode, every_variant_gives_the_picture_written)
{
    struct {
        const char* what;
        tga_variant v;
        // stb_image knows neither right-to-left, nor a first map entry above 0,
        // nor a map on a true-colour picture, and takes a 32-bit alpha as it is.
        bool stb_reads_it;
    } cases[] = {
        {"24-bit, bottom row first", {2, 24}, true},
        {"24-bit, top row first", {.type = 2, .depth = 24, .top_first = true}, true},
        {"24-bit, right to left", {.type = 2, .depth = 24, .right_to_left = true}, false},
        {"24-bit, top first and right to left",
         {.type = 2, .depth = 24, .top_first = true, .right_to_left = true}, false},
        {"32-bit with alpha", {.type = 2, .depth = 32, .alpha_bits = 8}, true},
        {"32-bit without alpha bits: opaque", {.type = 2, .depth = 32}, false},
        {"16-bit", {2, 16}, true},
        {"15-bit", {2, 15}, true},
        {"grey 8-bit", {3, 8}, true},
        {"grey 16-bit with alpha", {.type = 3, .depth = 16, .alpha_bits = 8}, true},
        {"map: 8-bit index, 24-bit entries", {1, 8, 24}, true},
        {"map: 8-bit index, 16-bit entries", {1, 8, 16}, true},
        {"map: 8-bit index, 32-bit entries with alpha", {.type = 1, .depth = 8, .map_depth = 32, .alpha_bits = 8}, true},
        {"map: 16-bit index", {1, 16, 24}, true},
        {"map starting at entry 300", {.type = 1, .depth = 16, .map_depth = 24, .map_first = 300}, false},
        {"id and an unused map before the pixels", {.type = 2, .depth = 24, .id = "slide 1", .unused_map = 3}, false},
        {"run-length 24-bit", {.type = 2, .depth = 24, .rle = true}, true},
        {"run-length 24-bit, top first", {.type = 2, .depth = 24, .rle = true, .top_first = true}, true},
        {"run-length 32-bit with alpha", {.type = 2, .depth = 32, .rle = true, .alpha_bits = 8}, true},
        {"run-length 16-bit", {.type = 2, .depth = 16, .rle = true}, true},
        {"run-length grey", {.type = 3, .depth = 8, .rle = true}, true},
        {"run-length map", {.type = 1, .depth = 8, .map_depth = 24, .rle = true}, true},
        {"run-length map, right to left", {.type = 1, .depth = 8, .map_depth = 24, .rle = true, .right_to_left = true}, false},
    };
    const rgba_picture pic = sample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tga_file(pic, c.v);
        tga_picture out;
        ASSERT_EQ(decode(file, out), tga_status::ok);
        // The size is asserted before the copy below, which reads 5 * 3 * 4 = 60 bytes on the
        // strength of it.
        ASSERT_EQ(out.width, 5);
        ASSERT_EQ(out.height, 3);
        const std::vector<uint8_t> got(out.rgba.get(), out.rgba.get() + 5 * 3 * 4);
        EXPECT_EQ(got, expected(pic, c.v));
        // A footer after the pixels changes nothing.
        tga_picture with_footer;
        // The footer is 26 bytes: 8 zeros, the 17 characters of the signature and a zero. That
        // zero is added as a character because a string literal appended to a std::string stops at
        // its first zero byte.
        ASSERT_EQ(decode(file + std::string(8, '\0') + "TRUEVISION-XFILE." + '\0', with_footer), tga_status::ok);
        EXPECT_EQ(std::memcmp(with_footer.rgba.get(), out.rgba.get(), got.size()), 0);
        if (!c.stb_reads_it) continue;
        int w = 0, h = 0, n = 0;
        // The final 4 asks for four channels whatever the file holds, so the layout matches the
        // decoder's output.
        stbi_uc* ref = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                             static_cast<int>(file.size()), &w, &h, &n, 4);
        // An assertion, since the next line reads through the pointer.
        ASSERT_NE(ref, nullptr) << stbi_failure_reason();
        EXPECT_EQ(std::vector<uint8_t>(ref, ref + w * h * 4), got);
        stbi_image_free(ref);
    }
}

// A packet covers at most 128 pixels, so a row of 300 takes 128 + 128 + 44. The second half builds
// its file by hand to stay small: two bytes of input per packet stand for 512 bytes of output.
TEST(tga_decode, long_runs_and_the_largest_picture_allowed)
{
    // 300 equal pixels need three packets; 8192 x 2048 is exactly 64 MiB decoded.
    rgba_picture flat{300, 2, {}};
    for (int i = 0; i < 600; ++i) flat.rgba.insert(flat.rgba.end(), {10, 20, 30, 255});
    tga_picture out;
    ASSERT_EQ(decode(tga_file(flat, {.type = 2, .depth = 24, .rle = true}), out), tga_status::ok);
    EXPECT_EQ(std::vector<uint8_t>(out.rgba.get(), out.rgba.get() + 2400), flat.rgba);

    // Only the 18 header bytes are kept, to be given a new size and pixels of their own.
    std::string big = tga_file(flat, {.type = 3, .depth = 8, .rle = true}).substr(0, 18);
    // Width and height are stored low byte first: 0x00 0x20 is 0x2000, or 8192, and 0x00 0x08 is
    // 2048.
    big[12] = 0x00, big[13] = 0x20, big[14] = 0x00, big[15] = 0x08;   // 8192 x 2048
    // 0xFF is the run bit plus 127, meaning 128 pixels. 8192 * 2048 / 128 gives 131072 packets,
    // which fill the picture exactly.
    for (int i = 0; i < 8192 * 2048 / 128; ++i) big += "\xFF\x7F";      // runs of 128 grey 127
    ASSERT_EQ(decode(big, out), tga_status::ok);
    EXPECT_EQ(out.width, 8192);
    // Looks at the last pixel, so a decoder that stops early is noticed. The size_t keeps the
    // index arithmetic out of int.
    EXPECT_EQ(out.rgba[(size_t{8192} * 2048 - 1) * 4], 127);
}

TEST(tga_decode, broken_and_hostile_files_are_refused)
{
    // Takes the file by value and overwrites bytes from the given offset on, so the shared
    // originals stay as they are and the length never changes.
    const auto with = [](std::string f, size_t at, std::initializer_list<int> bytes) {
        for (int b : bytes) f[at++] = static_cast<char>(b);
        return f;
    };
    const rgba_picture pic = sample();
    const std::string raw24 = tga_file(pic, {2, 24});
    // Run-length packets written by hand for the 15 pixels of a 5x3 header.
    const std::string rle = with(raw24.substr(0, 18), 2, {10});
    // One pixel's three bytes. In the packets below, 0x8D is a run of 14, which leaves one of the
    // 15 pixels free. 0x81 after it, a run of 2, goes one too far, while 0x80, a run of 1, would
    // fit but has no pixel behind it. 0x02 announces three raw pixels and gets two.
    const std::string px = "\x01\x02\x03";
    const std::string mapped = tga_file(pic, {1, 8, 24});   // 6 entries
    const std::string rle_mapped = tga_file(pic, {.type = 1, .depth = 8, .map_depth = 24, .rle = true});
    // The 18 header bytes and 6 map entries of 3 bytes put the first index at 36. Valid indices
    // are 0 to 5, so 6 is the nearest one outside.
    const size_t pixels = 18 + 6 * 3;   // where the mapped picture's indices start
    // Most rows spoil one header field: byte 1 is the map type, 2 the picture type, 3 the first
    // map entry, 5 the map length, 7 the entry bits, 12 the width, 14 the height and 16 the pixel
    // bits. 4097 x 4097 needs 67141636 bytes against a limit of 67108864. 8192 x 2048 is within
    // the limit, so it must be refused for its missing pixels instead.
    struct {
        const char* what;
        std::string file;
        tga_status status;
    } cases[] = {
        {"empty file", "", tga_status::short_header},
        {"17 bytes", raw24.substr(0, 17), tga_status::short_header},
        {"no image data (type 0)", with(raw24, 2, {0}), tga_status::unsupported},
        {"type 4", with(raw24, 2, {4}), tga_status::unsupported},
        {"type 8", with(raw24, 2, {8}), tga_status::unsupported},
        {"compressed type 32", with(raw24, 2, {32}), tga_status::unsupported},
        {"colour map type 2", with(raw24, 1, {2}), tga_status::unsupported},
        {"true colour of 8 bits", with(raw24, 16, {8}), tga_status::unsupported},
        {"true colour of 64 bits", with(raw24, 16, {64}), tga_status::unsupported},
        {"grey of 24 bits", with(tga_file(pic, {3, 8}), 16, {24}), tga_status::unsupported},
        {"mapped without a map", with(mapped, 1, {0}), tga_status::unsupported},
        {"map of no entries", with(mapped, 5, {0, 0}), tga_status::unsupported},
        {"map entries of 12 bits", with(mapped, 7, {12}), tga_status::unsupported},
        {"indices of 24 bits", with(mapped, 16, {24}), tga_status::unsupported},
        {"width 0", with(raw24, 12, {0, 0}), tga_status::bad_size},
        {"height 0", with(raw24, 14, {0, 0}), tga_status::bad_size},
        {"8193 wide", with(raw24, 12, {0x01, 0x20}), tga_status::bad_size},
        {"65535 high", with(raw24, 14, {0xFF, 0xFF}), tga_status::bad_size},
        {"4097 x 4097: over 64 MiB", with(raw24, 12, {0x01, 0x10, 0x01, 0x10}), tga_status::bad_size},
        {"8192 x 2048 with 45 bytes of pixels", with(raw24, 12, {0x00, 0x20, 0x00, 0x08}), tga_status::truncated},
        {"id longer than the file", with(raw24.substr(0, 30), 0, {200}), tga_status::truncated},
        {"colour map cut short", mapped.substr(0, 18 + 10), tga_status::truncated},
        {"unused map longer than the file", with(raw24, 1, {1, 2, 0, 0, 0xFF, 0xFF, 24}), tga_status::truncated},
        {"last pixel one byte short", raw24.substr(0, raw24.size() - 1), tga_status::truncated},
        {"run-length data that ends early", rle + "\x8D" + px, tga_status::truncated},
        {"run-length data cut after a run's packet byte", rle + "\x8D" + px + "\x80", tga_status::truncated},
        {"run-length data cut inside a raw packet", rle + "\x02" + px + px, tga_status::truncated},
        {"a run past the last pixel", rle + "\x8D" + px + "\x81" + px, tga_status::run_overrun},
        {"a raw packet past the last pixel", rle + "\x8D" + px + "\x01" + px + px, tga_status::run_overrun},
        {"index past the map", with(mapped, pixels + 2, {6}), tga_status::bad_index},
        {"index 255 of 6 entries", with(mapped, mapped.size() - 1, {255}), tga_status::bad_index},
        {"index below the first entry", with(mapped, 3, {1, 0}), tga_status::bad_index},
        {"index past the map in run-length data", with(rle_mapped, rle_mapped.size() - 1, {9}), tga_status::bad_index},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tga_picture out;
        // A value left over from earlier use. The decoder must reset it to 0 and leave no pixels
        // when it fails, so a caller cannot take old contents for a result.
        out.width = 7;
        EXPECT_EQ(decode(c.file, out), c.status);
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.rgba, nullptr);
    }
    tga_picture out;
    // A null pointer with length 0 must be handled by the length check, before a byte is read.
    EXPECT_EQ(tga_decode(nullptr, 0, out), tga_status::short_header);
    // 0x8E is a run of 15, exactly the 5x3 picture. This shows that the refusals above come from
    // the packets and not from the patched header.
    EXPECT_EQ(decode(rle + "\x8E" + px, out), tga_status::ok);   // the hand-made packets fit
}

}  // namespace
