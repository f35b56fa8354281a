// The TGA decoder on any bytes: it returns a status and never reads past
// the input; a picture it accepts is within the bounds and as large as it
// says, and a refusal leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "preview/tga_decode.h"

namespace {
volatile unsigned sink;   // keeps the reads of the pixels
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tga_picture out;
    const tga_status s = tga_decode(data, size, out);
    if (s != tga_status::ok) {
        if (out.width != 0 || out.height != 0 || out.rgba) std::abort();
        return 0;
    }
    if (out.width < 1 || out.height < 1 || out.width > tga_max_side || out.height > tga_max_side ||
        !out.rgba)
        std::abort();
    const size_t bytes = static_cast<size_t>(out.width) * out.height * 4;
    if (bytes > tga_max_decoded_bytes) std::abort();
    // Every pixel was written: reading them all is defined (MSan, ASan).
    unsigned sum = out.rgba[bytes - 1];
    for (size_t i = 0; i < bytes; i += 997) sum += out.rgba[i];
    sink = sum;
    return 0;
}
