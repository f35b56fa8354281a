// The bureau's end of the line, modem and host dialogue with its block
// receiver, fed a caller's timed byte stream (fuzz_support.h) in simulated
// time. The first byte picks variants of the settings; the spool is in a
// temporary folder of its own for every input. Whatever comes, nothing is
// written outside the spool and every name in it is one the host made.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "host/bureau_host.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder for one input, removed after it.
struct work_folder {
    fs::path dir;
    work_folder()
    {
        char tmpl[] = "/tmp/slidecast-fuzz-host-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) fuzz_fail("no temporary folder");
        dir = d;
    }
    ~work_folder()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    work_folder(const work_folder&) = delete;
    work_folder& operator=(const work_folder&) = delete;
};

bool host_made_name(const std::string& n)
{
    if (n.empty() || n[0] == '.' || n.find("..") != std::string::npos) return false;
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Everything under the work folder: the spool and nothing else, order
// folders of safe names only, no temporary folder left after the shutdown.
void check_spool(const fs::path& root)
{
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename() != "bureau") fuzz_fail("written outside the spool: " + e.path().string());
    const fs::path spool = root / "bureau";
    if (!fs::exists(spool)) return;
    for (const auto& e : fs::directory_iterator(spool)) {
        const std::string n = e.path().filename().string();
        if (n == "orders.log" && e.is_regular_file()) continue;
        if (n == ".order-number" && e.is_regular_file()) continue;   // the order counter
        if (n.rfind("ORDER-", 0) != 0 || !e.is_directory()) fuzz_fail("unexpected in the spool: " + n);
        for (const auto& f : fs::directory_iterator(e.path())) {
            if (!f.is_regular_file()) fuzz_fail("not a file in an order: " + f.path().string());
            if (!host_made_name(f.path().filename().string()))
                fuzz_fail("unsafe name in an order: " + f.path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const work_folder work;
    const fs::path& root = work.dir;
    const uint8_t variant = size > 0 ? data[0] : 0;
    if (size > 0) ++data, --size;

    sim_clock wall;
    host_settings hs;
    hs.spool = (root / "bureau").string();
    hs.speed = variant & 1 ? 1200 : 2400;
    if (variant & 2) hs.manual_delay_us = 0;
    if (variant & 4) hs.nak_every = 3;
    if (variant & 8) hs.silent_after_blocks = variant >> 4;
    // Small bounds, so that a short input can reach them.
    hs.max_file_bytes = 2048;
    hs.max_files = 6;
    hs.max_call_bytes = 32768;
    {
        bureau_host host(hs, &wall);
        uint64_t t = 0;
        host.speed(2400, t);
        host.dtr(true, t);
        // Then long enough for every time-out to fire.
        play_stream(host, data, size, t, 2 * hs.idle_timeout_us);
        host.shutdown(t);
        if (host.modem.call_up) fuzz_fail("the call is still up after the shutdown");
    }
    check_spool(root);
    return 0;
}
