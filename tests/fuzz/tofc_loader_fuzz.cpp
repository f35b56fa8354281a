// The picture folder's tofc as fuzz input, and the customer's program run on
// it with a fixed list of keys: the list drawn, every picture selected and
// printed, the order sent to the built-in bureau host (which rereads the
// tofc for the order's own contents file). The folder also holds a few
// pictures that the seeds' records name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/terminal/keys.h"

namespace {

constexpr uint64_t hour = 3600ull * 1000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    customer_machine c(true);
    for (const char* name : {"P1.PIC", "P2.PIC", "P3.TGA"}) {
        const std::string bytes(std::string(name).size() * 40, name[1]);
        put_file(c.m, std::string("pics/") + name, reinterpret_cast<const uint8_t*>(bytes.data()),
                 bytes.size());
    }
    put_file(c.m, "pics/tofc", data, size);
    c.run("pics", {{key::enter}, {key::pgdn}, {key::down}, {key::f1}, {key::alt_f1}, {key::f8},
                   {'y'}, {key::pgup}, {key::f3}, {'y'}, {'s'}, {'p'}, {'y'}, {'t'},
                   // After the call: its confirmation, the menu, quit.
                   {'x', hour}, {'m'}, {key::f10}, {'y'}});
    return 0;
}
