// The order as a tar archive, made in pieces as it is sent.
#include "web/tar_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the archive as a sender would: the bytes got so far are the next offset, and a return
// of 0 ends it. tar_read is handed no other position, so each piece has to follow from its offset
// alone. data[i] holds the bytes of members[i], so the two lists must be in the same order.
std::string archive(const std::vector<tar_member>& members, const std::vector<std::string>& data, size_t piece)
{
    std::string out;
    char buf[1000];
    for (;;) {
        const size_t n = tar_read(members, out.size(), buf, std::min(piece, sizeof buf),
                                  [&](size_t i, uint64_t at, char* p, size_t k) -> size_t {
                                      // Returning 0 says the member has no more bytes. It also has
                                      // to come before the subtraction below, which would wrap
                                      // round for an offset past the end.
                                      if (at >= data[i].size()) return 0;
                                      const size_t c = std::min<size_t>(k, data[i].size() - at);
                                      data[i].copy(p, c, at);
                                      return c;
                                  });
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

unsigned checksum(const std::string& h)
{
    unsigned sum = 0;
    // The sum's own field, bytes 148 to 155, counts as eight spaces, since it cannot include
    // itself. The cast keeps bytes above 127 from being added as negative numbers.
    for (size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(h[i]);
    return sum;
}

}  // namespace

TEST(tar_stream, members_in_ustar_blocks_whatever_the_pieces)
{
    const std::vector<std::string> data = {std::string(700, 'a'), "", std::string(512, 'c')};
    const std::vector<tar_member> members = {{"ORDER-1/A.TGA", 700, 1797931199}, {"ORDER-1/empty", 0, 0},
                                             {"ORDER-1/order.json", 512, 5}};
    const uint64_t size = tar_size(members);
    // In order: a header, 700 bytes filled up to 1024, the empty member's header with no data, a
    // header, 512 bytes that need no filling, and two closing blocks.
    EXPECT_EQ(size, 512u + 1024 + 512 + 512 + 512 + 1024);
    const std::string whole = archive(members, data, 1000);
    ASSERT_EQ(whole.size(), size);
    // Sizes just below, at and above a block put the cuts inside headers, data and padding; every
    // cut has to give the same bytes.
    for (size_t piece : {1, 7, 511, 512, 513})
        EXPECT_EQ(archive(members, data, piece), whole) << piece;
    const std::string h = whole.substr(0, 512);
    EXPECT_EQ(h.substr(0, 14), std::string("ORDER-1/A.TGA\0", 14));
    // Eleven octal digits and a NUL: 1274 is 512 + 128 + 56 + 4.
    EXPECT_EQ(h.substr(124, 12), std::string("00000001274\0", 12));                 // 700
    EXPECT_EQ(h.substr(136, 12), std::string("15312440277\0", 12));                 // 1797931199
    EXPECT_EQ(h[156], '0');
    // The literal is split because "\000" would be read as a single NUL.
    EXPECT_EQ(h.substr(257, 8), std::string("ustar\0" "00", 8));
    EXPECT_EQ(std::stoul(h.substr(148, 6), nullptr, 8), checksum(h));
    EXPECT_EQ(whole.substr(512, 700), data[0]);
    // The data ends at 512 + 700 = 1212 and the next header starts at 1536, which leaves 324.
    EXPECT_EQ(whole.substr(1212, 324), std::string(324, '\0'));                     // padding
    EXPECT_EQ(whole.substr(whole.size() - 1024), std::string(1024, '\0'));
    // A name of 100 letters would fill the name field with no room for a NUL, and gets no header.
    EXPECT_TRUE(tar_header({std::string(100, 'n'), 1, 0}).empty());
}

TEST(tar_stream, a_member_shorter_than_it_said_keeps_the_archive_whole)
{
    const std::vector<tar_member> members = {{"a", 600, 0}, {"b", 3, 0}};
    const std::vector<std::string> data = {std::string(100, 'x'), "bbb"};
    // Pieces of 64 make one run from 576 to 640, across the end of a's data at 612.
    const std::string whole = archive(members, data, 64);
    ASSERT_EQ(whole.size(), tar_size(members));
    EXPECT_EQ(whole.substr(512, 100), std::string(100, 'x'));
    // The 500 bytes that never came are sent as zeros, so b's header stays where the sizes put it.
    EXPECT_EQ(whole.substr(612, 500), std::string(500, '\0'));
    EXPECT_EQ(whole.substr(512 + 1024 + 512, 3), "bbb");   // after a's header, data and b's header
}
