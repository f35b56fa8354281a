// A picture folder without a tofc, its file names from fuzz input (one per
// line; '/' and NUL, which no file name holds, become '_'), and the
// customer's program run on it with a fixed list of keys: the pictures found
// by the search, all selected and sent to the built-in bureau host under the
// names the scan gives them. Every such name is a 12-character 8.3 name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/files/dos_files.h"
#include "platform/terminal/keys.h"
#include "records/picture_paths.h"
#include "records/program_state.h"

namespace {

constexpr uint64_t hour = 3600ull * 1000000;
constexpr size_t max_names = 40, max_name_len = 40;

std::vector<std::string> names_from(const uint8_t* data, size_t size)
{
    std::vector<std::string> names;
    std::string cur;
    for (size_t i = 0; i <= size && names.size() < max_names; ++i) {
        if (i == size || data[i] == '\n') {
            if (!cur.empty() && cur != "." && cur != "..") names.push_back(cur);
            cur.clear();
            continue;
        }
        const char c = data[i] == '/' || data[i] == 0 ? '_' : static_cast<char>(data[i]);
        if (cur.size() < max_name_len) cur += c;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    customer_machine c(true);
    const std::vector<std::string> names = names_from(data, size);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string bytes(1 + i * 37 % 300, static_cast<char>('a' + i % 26));
        put_file(c.m, "pics/" + names[i], reinterpret_cast<const uint8_t*>(bytes.data()),
                 bytes.size());
    }
    c.m.write_file("pics/.keep", "");
    c.run("pics", {{key::enter}, {key::alt_f1}, {key::f8}, {'y'}, {key::f3}, {'y'}, {'s'},
                   {'t'}, {'x', hour}, {'m'}, {key::f10}, {'y'}});
    if (prog.catalogue.from_scan)
        for (int i = 1; i <= prog.catalogue.last_index; ++i) {
            const char* n = travel_name(i);
            if (std::strlen(n) != 12 || !dos_name_fits_83(n))
                fuzz_fail(std::string("a scanned picture travels as \"") + n + "\"");
        }
    return 0;
}
