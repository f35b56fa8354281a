/*
 * Produces any stretch of a tar archive on demand, so the archive never has to exist as a whole.
 * tar_read walks the members by their computed positions and fills the buffer from tar_header,
 * from the caller's data function or with zeros. It keeps no state between calls, so a caller may
 * start at any offset. tar_size adds up the same layout, and the two must stay in step or the
 * announced length would differ from what is sent.
 */
#include "web/tar_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t block = 512;

// Rounds up to whole blocks: 600 becomes 1024, 512 stays 512 and 0 stays 0, so an empty member has
// a header and no data block.
uint64_t padded(uint64_t n) { return (n + block - 1) / block * block; }

void octal(char* field, size_t width, uint64_t v)
{
    // width - 1 digits and a NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
}

}  // namespace

std::string tar_header(const tar_member& m)
{
    std::string h(block, '\0');
    if (m.name.empty() || m.name.size() > 99) return "";
    char* p = h.data();
    std::memcpy(p, m.name.data(), m.name.size());
    octal(p + 100, 8, 0644);
    octal(p + 108, 8, 0);
    octal(p + 116, 8, 0);
    octal(p + 124, 12, m.bytes);
    // A time before 1970 is written as 0, since the field holds unsigned octal digits.
    octal(p + 136, 12, static_cast<uint64_t>(std::max<int64_t>(m.mtime, 0)));
    p[156] = '0';
    // Six bytes, so the NUL after "ustar" goes in too; the version "00" that follows has none.
    std::memcpy(p + 257, "ustar", 6);
    std::memcpy(p + 263, "00", 2);
    // The checksum counts its own field as blanks.
    std::memset(p + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < block; ++i) sum += static_cast<unsigned char>(p[i]);
    std::snprintf(p + 148, 8, "%06o", sum);
    p[155] = ' ';
    return h;
}

uint64_t tar_size(const std::vector<tar_member>& members)
{
    uint64_t n = 2 * block;
    for (const tar_member& m : members) n += block + padded(m.bytes);
    return n;
}

size_t tar_read(const std::vector<tar_member>& members, uint64_t offset, char* buf, size_t n,
                const std::function<size_t(size_t, uint64_t, char*, size_t)>& data)
{
    size_t filled = 0;
    uint64_t at = 0;   // where the current member starts
    for (size_t i = 0; i < members.size() && filled < n; ++i) {
        const tar_member& m = members[i];
        const uint64_t end = at + block + padded(m.bytes);
        // A member that ends at or before the offset never enters this loop. A 600-byte member at
        // 0 has its header in 0-511, data in 512-1111 and zeros in 1112-1535; the next one starts
        // at 1536.
        while (filled < n && offset + filled < end) {
            const uint64_t pos = offset + filled;
            if (pos < at + block) {
                const std::string h = tar_header(m);
                const size_t k = static_cast<size_t>(std::min<uint64_t>(at + block - pos, n - filled));
                std::memcpy(buf + filled, h.data() + (pos - at), k);
                filled += k;
            } else if (pos < at + block + m.bytes) {
                const uint64_t in = pos - at - block;
                const size_t want = static_cast<size_t>(std::min<uint64_t>(m.bytes - in, n - filled));
                size_t got = data(i, in, buf + filled, want);
                if (got == 0) {   // shorter than it said: zeros in its place
                    std::memset(buf + filled, 0, want);
                    got = want;
                }
                // A short answer only moves the position on; the next turn asks for the rest. The
                // min keeps a count larger than asked from running past the buffer.
                filled += std::min(got, want);
            } else {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(end - pos, n - filled));
                std::memset(buf + filled, 0, k);
                filled += k;
            }
        }
        at = end;
    }
    // The two zero blocks at the end.
    const uint64_t total = at + 2 * block;
    if (filled < n && offset + filled < total) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(total - (offset + filled), n - filled));
        std::memset(buf + filled, 0, k);
        filled += k;
    }
    return filled;
}
