/*
 * Builds a simulated machine by pointing the global `plat` at its own screen, keys and clock and
 * making a fresh temporary folder the current one. The program state is reset on the way in and
 * out, so tests do not inherit each other's. As `plat` is shared, only one machine can be in use
 * at a time.
 */
#include "support/sim_machine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "entry/customer.h"
#include "platform/files/dos_files.h"
#include "records/program_state.h"

namespace fs = std::filesystem;

namespace {
[[noreturn]] void throw_stalled() { throw sim_stalled{}; }
}  // namespace

void reset_program_state()
{
    screen_reset();
    close_customer();
    program_reset();
}

sim_machine::sim_machine()
{
    char tmpl[] = "/tmp/slidecast-test-XXXXXX";
    dir = mkdtemp(tmpl);
    keys.now = &clock.now;
    clock.start_tick = 18 * 3600 * 10;   // about 10 in the morning
    // A wait that can never end becomes a sim_stalled exception in the test instead of a hang.
    clock.on_stall = throw_stalled;
    plat = platform_seams{};
    plat.screen = &screen;
    plat.keys = &keys;
    plat.clock = &clock;
    files_reset();
    files_set_current(dir);
    reset_program_state();
}

sim_machine::~sim_machine()
{
    close_customer();
    program_reset();
    plat = platform_seams{};
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string sim_machine::text(int col, int row, int width) const
{
    std::string s;
    for (int c = col; c < col + width && c < screen_cols; ++c)
        s += static_cast<char>(the_screen.cells[row][c].ch);
    return s;
}

bool sim_machine::attrs_are(int col, int row, int width, uint8_t a) const
{
    // Unlike text(), this does not cut at the right edge: col + width must stay within
    // screen_cols.
    for (int c = col; c < col + width; ++c)
        if (attr(c, row) != a) return false;
    return true;
}

std::string sim_machine::dump() const
{
    std::string s;
    for (int r = 0; r < screen_rows; ++r) {
        s += text(0, r, screen_cols);
        s += '\n';
    }
    return s;
}

void sim_machine::write_file(const std::string& name, const std::string& bytes) const
{
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream f(path(name), std::ios::binary);
    f << bytes;
}

std::string sim_machine::read_file(const std::string& name) const
{
    // A file that cannot be opened reads as an empty string; exists() tells the two apart.
    std::ifstream f(path(name), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool sim_machine::exists(const std::string& name) const { return fs::exists(path(name)); }
