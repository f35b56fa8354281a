/*
 * Makes picture folders on the simulated machine and runs the whole program on them. pad builds
 * the fixed-width fields, tofc_bytes joins them into records, and make_picture_folder writes those
 * beside the pictures.
 */
#include "support/program_fixture.h"

#include "entry/customer.h"
#include "records/program_state.h"
#include "shell/main_program.h"
#include "shell/selection_screen.h"

std::string pad(const std::string& s, size_t n)
{
    // Cutting comes first, so longer text loses its end.
    std::string f = s.substr(0, n);
    f.resize(n, ' ');
    return f;
}

std::string tofc_bytes(const std::vector<picture_spec>& pictures)
{
    // 20 + 40 characters and the line end make 62 bytes, the same as a picture record's 12 + 8 +
    // 40 + 2.
    std::string out = pad("GPC20c01.PIC31317", 20) + pad("Test pictures", 40) + "\r\n";
    for (const picture_spec& p : pictures)
        out += pad(p.name, 12) + std::string(8, ' ') + pad(p.description, 40) + "\r\n";
    return out;
}

void make_picture_folder(sim_machine& m, const std::string& dir,
                         const std::vector<picture_spec>& pictures, bool with_tofc)
{
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const picture_spec& p : pictures) {
        if (p.bytes == std::string::npos) continue;
        std::string bytes(p.bytes, '\0');
        // The pattern starts at the name's length, so P1.PIC and P10.PIC differ in content.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + p.name.size());
        m.write_file(prefix + (p.disk_name.empty() ? p.name : p.disk_name), bytes);
    }
    if (with_tofc) m.write_file(prefix + "tofc", tofc_bytes(pictures));
}

std::vector<picture_spec> numbered_pictures(int n, size_t bytes)
{
    std::vector<picture_spec> v;
    for (int i = 1; i <= n; ++i)
        v.push_back({"P" + std::to_string(i) + ".PIC", "Picture " + std::to_string(i), bytes});
    return v;
}

int program_test::run(const char* arg)
{
    try {
        return run_slidecast(arg);
    } catch (const sim_stalled&) {
        return -1;
    }
}

void program_test::TearDown()
{
    // The program's state is global and would otherwise reach the next test.
    close_customer();
    selection_reset();
}
