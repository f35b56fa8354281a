// The PROXY protocol header parser on any bytes: it never reads past them,
// takes no more than it was given, and an address it gives has the form of one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/net/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t used = 0;
    std::string peer, why;
    const proxy_result r = parse_proxy_header(data, size, used, peer, why);
    if (r == proxy_result::done) {
        if (used == 0 || used > size || used > proxy_header_max) fuzz_fail("a header of " + std::to_string(used) + " bytes");
        if (!peer.empty() && peer.find(':') == std::string::npos) fuzz_fail("an address without its port: " + peer);
    } else if (used != 0) {
        fuzz_fail("bytes taken without a header");
    }
    if (r == proxy_result::bad && why.empty()) fuzz_fail("refused without a reason");
    return 0;
}
