// The key decoder fed terminal input in chunks at given moments: the first
// byte picks UTF-8 or ISO 8859-1, then each chunk is a length byte, a delay
// byte (the time since the chunk before, in ms) and up to that many bytes.
// Every key decoded is a get_key code; pending bytes stay within the buffer
// and settle at their deadline.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/terminal/key_decode.h"

namespace {

void check_keys(const std::vector<int>& keys)
{
    for (int k : keys)
        if (k <= 0 || k >= 512) fuzz_fail("a key code out of range: " + std::to_string(k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    key_decoder d;
    if (size > 0) {
        d.utf8 = (data[0] & 1) == 0;
        ++data, --size;
    }
    std::vector<int> keys;
    uint64_t now = 0;
    size_t i = 0;
    while (i + 2 <= size) {
        const size_t len = data[i] % 40;
        now += static_cast<uint64_t>(data[i + 1]) * 1000;
        i += 2;
        const size_t n = len < size - i ? len : size - i;
        // The loop that reads the terminal settles expired bytes first.
        key_decoder_expire(d, now, keys);
        key_decoder_feed(d, data + i, n, now, keys);
        i += n;
        if (d.pending_len < 0 || d.pending_len > static_cast<int>(sizeof d.pending))
            fuzz_fail("pending bytes out of the buffer");
    }
    const uint64_t deadline = key_decoder_deadline(d);
    if (deadline != never_us) {
        key_decoder_expire(d, deadline, keys);
        if (key_decoder_deadline(d) != never_us) fuzz_fail("bytes still waiting after their deadline");
    }
    check_keys(keys);
    return 0;
}
