// Thumbnails: the picture's pixels scaled down, as PNG that another decoder
// reads back; a picture the decoder refuses makes none.
#include "web/thumbnail.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "support/tga_file.h"

namespace {

// Four bytes a pixel, row by row from the top. at() checks no bounds, so the tests assert the size
// before they ask for a pixel.
struct decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
        return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    }
};

decoded png_pixels(const std::string& png)
{
    decoded d;
    int n = 0;
    // The last argument asks for four channels whatever the PNG holds, which is what at() counts
    // on. A PNG that cannot be read leaves rgba empty.
    uint8_t* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                       &d.w, &d.h, &n, 4);
    if (!p) return d;
    d.rgba.assign(p, p + static_cast<size_t>(d.w) * d.h * 4);
    stbi_image_free(p);
    return d;
}

bool thumb(const std::string& file, std::string& png)
{
    return make_thumbnail(reinterpret_cast<const uint8_t*>(file.data()), file.size(), png);
}

}  // namespace

TEST(thumbnail, a_large_picture_is_scaled_to_fit_with_its_colours)
{
    // 1024 by 768 shrinks by 3.2 both ways, so the point (80, 60) is compared with (256, 192),
    // well inside a quadrant, where mixing neighbouring pixels does not change the colour.
    const rgba_picture pic = quadrant_picture(1024, 768);
    // The same picture stored in two ways has to give the same thumbnail colours.
    for (const tga_variant& v : {tga_variant{}, tga_variant{.rle = true, .top_first = true}}) {
        std::string png;
        ASSERT_TRUE(thumb(tga_file(pic, v), png));
        const decoded d = png_pixels(png);
        ASSERT_EQ(d.w, 320);
        ASSERT_EQ(d.h, 240);
        // Each quadrant's middle has the quadrant's colour.
        for (const auto& [x, y] : {std::pair{80, 60}, {240, 60}, {80, 180}, {240, 180}})
            EXPECT_EQ(d.at(x, y), pic.at(x * 1024 / 320, y * 768 / 240)) << x << "," << y;
    }
    int w, h;
    // The longer side becomes 320 and the other follows: 100 * 320 / 2000 = 16.
    thumbnail_size(100, 2000, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 320);
    // Here the short side would come to 0.064; it is held at 1, since a picture needs at least one
    // row.
    thumbnail_size(5000, 1, w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 1);
}

TEST(thumbnail, a_small_picture_keeps_every_pixel)
{
    rgba_picture pic;
    pic.width = 3;
    pic.height = 2;
    // All six pixels differ, so a swapped channel, a mirrored row or a flipped picture would show.
    // Nothing is enlarged to reach 320.
    pic.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 200, 100, 50, 255, 1, 2, 3, 255};
    std::string png;
    ASSERT_TRUE(thumb(tga_file(pic, tga_variant{}), png));
    const decoded d = png_pixels(png);
    ASSERT_EQ(d.w, 3);
    ASSERT_EQ(d.h, 2);
    EXPECT_EQ(d.rgba, pic.rgba);
}

TEST(thumbnail, a_picture_the_decoder_refuses_makes_none)
{
    const std::string good = tga_file(quadrant_picture(64, 48), tga_variant{});
    // Both start with values a failure must replace: the old text has to be cleared, and the
    // status has to change from ok.
    std::string png = "left over";
    tga_status why = tga_status::ok;
    // Ten bytes short, the header still promises the whole picture, so the pixels run out: no
    // thumbnail is made from the part that is there.
    EXPECT_FALSE(make_thumbnail(reinterpret_cast<const uint8_t*>(good.data()), good.size() - 10, png, &why));
    EXPECT_EQ(why, tga_status::truncated);
    EXPECT_TRUE(png.empty());
    const std::string text = "<html>not a picture</html>";
    EXPECT_FALSE(thumb(text, png));
    EXPECT_FALSE(thumb("", png));
}
