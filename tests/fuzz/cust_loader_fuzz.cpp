// cust.dat as fuzz input, and the customer's program run with it on a small
// picture folder with a fixed list of keys: the transmission options shown
// and left, the billing form edited and saved, the order printed and sent
// to the built-in bureau host with the record's number, port and speed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/terminal/keys.h"

namespace {

constexpr uint64_t hour = 3600ull * 1000000;

// A tofc record: a 60-character line and CR LF.
std::string record(const std::string& name, const std::string& description)
{
    std::string r = name;
    r.resize(20, ' ');
    r += description;
    r.resize(60, ' ');
    return r + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    customer_machine c(true);
    c.m.write_file("pics/tofc", record("GPC20c01.PIC31317", "Pictures") + record("ONE.PIC", "First") +
                                    record("TWO.PIC", "Second"));
    c.m.write_file("pics/ONE.PIC", std::string(300, '1'));
    c.m.write_file("pics/TWO.PIC", std::string(129, '2'));
    put_file(c.m, "cust.dat", data, size);
    c.run("pics", {{key::enter}, {key::f1}, {key::f7}, {key::esc}, {'n'},
                   // Billing not OK: one field changed, then saved.
                   {key::f3}, {'n'}, {key::end}, {'Z'}, {key::enter}, {key::esc}, {'y'},
                   {key::f3}, {'y'}, {'s'}, {'p'}, {'y'}, {'t'},
                   {'x', hour}, {'m'}, {key::f10}, {'y'}});
    return 0;
}
