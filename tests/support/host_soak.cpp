/*
 * Plays a caller against one long-lived bureau host in simulated time and compares the host's
 * final answer with what the spool then holds. run_host_soak draws the random orders and faults,
 * soak_call dials, logs on and sends the files block by block, and the stored folder is then read
 * back. The time counter, the clock and the seeded generator are shared by the calls, so time runs
 * on from one to the next. The host's settings, the write fault and last_folder outlive a call, so
 * they are set anew or cleared around each one.
 */
#include "support/host_soak.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "host/bureau_host.h"
#include "host/sha256.h"
#include "platform/clock/clock.h"
#include "platform/host_line/host_port_spool.h"
#include "records/logon.h"
#include "records/order_files_layout.h"
#include "support/serial_drive.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of live bytes (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

// Simulated time is counted in microseconds.
constexpr uint64_t ms = 1000, second = 1000000;
constexpr uint8_t soh = 1, eot = 4, ack = 6, nak = 21, can = 24;

// Entries shorter than the 12-byte name field are filled with NULs by the resize where they are
// used.
const char* const hostile_names[] = {
    "../../etc/pw", "/etc/passwd ", "..\\..\\a.pic ", "order.json  ", "ORDER.TXT   ", "BILLINGS.DAT",
    "ordrtofc.new", ".hidden.pic ", "A\x1b[2J.PIC  ", "\xff\xfe\xfd.PIC   ", "x.partial   ", "DONEDONEDON ",
    "CON         ", "a b c d e f ",
};

// f_count sizes the fault array and bounds the random choice, so it stays last. A problem report
// prints these values as numbers, for example 1 for f_flip.
enum fault_t { f_drop, f_flip, f_duplicate, f_out_of_order, f_garbage, f_nak_storm, f_hostile, f_disk, f_count };

std::string read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds a 132-byte block: SOH, the number, its complement, 128 data bytes and the low byte of
// their sum. Short data is filled with NULs. Block 1 carries 01 FE, and block 256 wraps to 00 FF.
std::string frame(unsigned number, std::string data)
{
    data.resize(128, '\0');
    unsigned sum = 0;
    for (char c : data) sum += static_cast<uint8_t>(c);
    const uint8_t n = static_cast<uint8_t>(number & 0xFF);
    return std::string(1, static_cast<char>(soh)) + static_cast<char>(n) + static_cast<char>(255 - n) + data +
           static_cast<char>(sum & 0xFF);
}

struct sent_file {
    std::string name;   // 12 bytes
    std::string data;
    bool acked = false; // the caller had the EOT acknowledged
};

// The state of one call. The references come first because run_host_soak fills them by position; t
// is the run's own counter, so time spent here is kept for the next call.
struct soak_call {
    bureau_host& h;
    sim_clock& clock;
    std::mt19937& rnd;
    uint64_t& t;
    bool faults[f_count] = {};
    int64_t drop_at = -1;     // the caller vanishes at this byte
    int64_t sent = 0;
    bool gone = false;
    std::string heard;

    // Gives 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest unsigned
    // value.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rnd); }

    bool trace = false;
    void show(const char* dir, const std::string& s)
    {
        if (!trace || s.empty()) return;
        std::fprintf(stderr, "%10.3f %s", t / 1e6, dir);
        for (size_t i = 0; i < s.size() && i < 40; ++i) std::fprintf(stderr, " %02x", static_cast<uint8_t>(s[i]));
        std::fprintf(stderr, s.size() > 40 ? " ... (%zu)\n" : "\n", s.size());
    }
    std::string wait(uint64_t us)
    {
        // Time moves before the host runs, so the host sees the clock already at t. Only what it
        // said in this step is returned; heard gathers the whole call.
        t += us;
        clock.now = t;
        const std::string s = far_run(h, t);
        show("<", s);
        heard += s;
        return s;
    }
    // Sends bytes at the line's pace (240 a second, in batches); returns
    // what the host said meanwhile.
    std::string send(const std::string& s)
    {
        // The bytes of a batch all arrive at the same t, and the line time is added afterwards: a
        // 132-byte block costs 528 ms. The drop is checked before each byte and sent counts over
        // the whole call, so the line can go in the middle of a block or while dialing.
        for (char c : s) {
            if (gone) return "";
            if (drop_at >= 0 && sent >= drop_at) {
                gone = true;
                h.dtr(false, t);
                return "";
            }
            ++sent;
            h.receive(static_cast<uint8_t>(c), t);
        }
        show(">", s);
        return wait(s.size() * 4 * ms + 1);
    }
    bool connect()
    {
        h.speed(2400, t);
        h.dtr(true, t);
        send("ATZ\r");
        wait(100 * ms);
        send("ATV0E0X2\r");
        wait(100 * ms);
        send("ATDT5551234\r");
        wait(2500 * ms);
        // Once the caller is gone, send returns nothing, so a drop while dialing ends here before
        // the logon.
        if (gone) return false;
        std::string a = send(std::string(logon_text, logon_text_len));
        a += wait(500 * ms);
        return a.find(std::string(logon_answer, logon_answer_len)) != std::string::npos;
    }
    // One file as the program's sender does it; whether its end was acknowledged.
    bool file(sent_file& f)
    {
        send(f.name);
        std::string a = wait(2300 * ms);   // the caller's pause, then the start NAK
        if (gone || a.find(static_cast<char>(nak)) == std::string::npos) return false;
        // Rounded up, so 1500 bytes take 12 blocks and 1 byte takes one.
        const size_t blocks = (f.data.size() + 127) / 128;
        for (size_t b = 0; b < blocks && !gone; ++b) {
            const unsigned n = static_cast<unsigned>(b + 1);
            std::string good = frame(n, f.data.substr(b * 128, 128));
            if (faults[f_garbage] && pick(4) == 0) {
                // Any byte but EOT: the protocol takes a lone EOT for the
                // file's end (the sender sends it once, unguarded), so noise
                // that holds one cuts a file short unseen.
                std::string junk;
                for (unsigned k = pick(20) + 1; k > 0; --k) {
                    // This b is the noise byte and hides the block index inside the loop. A drawn
                    // 4 becomes 5.
                    uint8_t b = static_cast<uint8_t>(pick(256));
                    junk += static_cast<char>(b == eot ? b + 1 : b);
                }
                send(junk);
                wait(1100 * ms);   // a block the junk began times out
            }
            // The next block replaces this one for all its tries, so this block is not sent at
            // all. If the host acknowledged it anyway, the comparison with the spool would show
            // the gap. The last block is exempt, having no successor.
            if (faults[f_out_of_order] && b + 1 < blocks && pick(6) == 0)
                good = frame(n + 1, f.data.substr((b + 1) * 128, 128));
            bool done = false;
            for (int tries = 0; tries < 12 && !done && !gone; ++tries) {
                std::string out = good;
                // The flip is made on a copy, so a later try can still go out whole. Positions 1
                // to 131 are hit; the SOH at 0 is spared.
                if (faults[f_flip] && pick(3) == 0) out[1 + pick(131)] ^= static_cast<char>(1u << pick(8));
                a = send(out);
                // The second copy repeats any flipped bit too. Both answers are joined, and the
                // last byte heard decides.
                if (faults[f_duplicate] && pick(4) == 0) a += send(out);
                a += wait(50 * ms);
                // A NAK storm on the way back: the caller hears NAK for the answer.
                if (faults[f_nak_storm] && pick(3) == 0 && !a.empty() && a.back() == static_cast<char>(ack))
                    a.back() = static_cast<char>(nak);
                // A CAN anywhere in the answer ends the file, even if an ACK follows it.
                if (a.find(static_cast<char>(can)) != std::string::npos) return false;
                done = !a.empty() && a.back() == static_cast<char>(ack);
                if (a.empty()) return false;   // silence: the sender gives up (257)
            }
            if (!done) return false;
        }
        if (gone) return false;
        a = send(std::string(1, static_cast<char>(eot)));
        a += wait(100 * ms);
        // An acknowledgement counts only as the last byte heard and with the line still up.
        return !gone && !a.empty() && a.back() == static_cast<char>(ack);
    }
};

// Accepts exactly six digits and a blank: "000123 " gives 123. On a bad digit n keeps the part
// read so far, so it is valid only when the result is true.
bool number_answer(const std::string& a, unsigned& n)
{
    if (a.size() != 7 || a[6] != ' ') return false;
    n = 0;
    for (int i = 0; i < 6; ++i) {
        if (a[i] < '0' || a[i] > '9') return false;
        n = n * 10 + static_cast<unsigned>(a[i] - '0');
    }
    return true;
}

std::string hex_of(const std::string& s)
{
    sha256 h;
    h.add(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return h.hex();
}

}  // namespace

long open_descriptors()
{
    // The directory being read holds a descriptor itself and is counted, equally in both
    // measurements, so the difference is unaffected. If the folder cannot be opened the count is
    // 0.
    long n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

long heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer replaces malloc, so the C library's own figures would not cover the program's
    // blocks.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

soak_figures run_host_soak(const std::string& dir, unsigned calls, uint32_t seed)
{
    soak_figures fig;
    // The orders, faults and drop points all come from this generator, so a seed can be used again
    // to repeat a failing run.
    std::mt19937 rnd(seed);
    sim_clock clock;
    host_settings hs;
    hs.spool = dir + "/bureau";
    hs.idle_timeout_us = 60 * second;
    hs.caller = "soak";
    auto host = std::make_unique<bureau_host>(hs, &clock);
    // A host starting on a spool an earlier run may have left.
    for (const std::string& m : host->dialogue.recover_spool())
        if (m.find("cannot") != std::string::npos) fig.problems.push_back("at start: " + m);
    std::vector<std::string> alarms;
    host->dialogue.alarm = [&](const std::string& a) {
        if (alarms.size() < 100) alarms.push_back(a);
    };
    uint64_t t = 0;
    // A tenth of the calls, at least one: 50 calls give 5, and 5 give 1.
    const unsigned warm = std::max(1u, calls / 10);
    auto problem = [&](unsigned call, const std::string& what) {
        if (fig.problems.size() < 50) fig.problems.push_back("call " + std::to_string(call) + ": " + what);
    };
    for (unsigned c = 0; c < calls; ++c) {
        // Measured only after the warm-up, so that what the host allocates once on first use does
        // not look like growth.
        if (c == warm) {
            fig.fds_at_start = open_descriptors();
            fig.heap_at_start = heap_in_use();
        }
        // An alarm may excuse a missing reason below, so those of the previous call must not
        // remain.
        alarms.clear();
        soak_call call{*host, clock, rnd, t};
        // SOAK_TRACE holds the number of the one call whose bytes are printed, counted from 0.
        call.trace = std::getenv("SOAK_TRACE") && std::atoi(std::getenv("SOAK_TRACE")) == static_cast<int>(c);
        if (call.trace) host->on_note([](const std::string& s) { std::fprintf(stderr, "           host: %s\n", s.c_str()); });
        // Draws none, one or two faults. The same fault drawn twice sets one flag and is counted
        // once.
        const unsigned nfaults = call.pick(3);
        for (unsigned k = 0; k < nfaults; ++k) call.faults[call.pick(f_count)] = true;
        for (bool f : call.faults) fig.faults += f;
        // Set on every call, with 0 for off, because the host keeps the setting from the call
        // before.
        host->dialogue.set.nak_every = call.faults[f_nak_storm] ? 1 + call.pick(3) : 0;
        if (call.faults[f_disk]) spool_fail_writes_after(call.pick(12));
        // The order: order.dat of n lines, its contents, n pictures.
        const unsigned n = 1 + call.pick(4);
        std::vector<sent_file> files;
        std::string dat(order_dat_size(n), '\0');
        for (char& ch : dat) ch = static_cast<char>(call.pick(256));
        // The checks below rely on this order: files[0] is stored as order.dat, files[1] as
        // ordrtofc.new, and the pictures start at index 2.
        files.push_back({"BILLINGS.DAT", dat});
        std::string contents = std::string(60, 'H') + "\r\n";
        for (unsigned i = 0; i < n; ++i) contents += std::string(60, static_cast<char>('A' + i)) + "\r\n";
        files.push_back({"ordrtofc.new", contents});
        for (unsigned i = 0; i < n; ++i) {
            // The remainder keeps the name within 12 bytes: the longest is PIC999_3.PIC.
            std::string name = "PIC" + std::to_string(c % 1000) + "_" + std::to_string(i) + ".PIC";
            if (call.faults[f_hostile] && call.pick(2) == 0) name = hostile_names[call.pick(std::size(hostile_names))];
            name.resize(12, '\0');
            std::string data(1 + call.pick(1500), '\0');
            for (char& ch : data) ch = static_cast<char>(call.pick(256));
            // A zero here could not be told from the NULs that fill the last block.
            data.back() = static_cast<char>(1 + call.pick(255));   // the line carries no length
            files.push_back({name, data});
        }
        int64_t total = 60;
        // Per file: the name, 132 bytes for each block and one EOT. A 1500-byte picture adds 12 +
        // 1584 + 1 = 1597. Resent blocks are not counted, and a call that ends early may not reach
        // its drop point.
        for (const sent_file& f : files) total += 12 + static_cast<int64_t>((f.data.size() + 127) / 128 * 132 + 1);
        if (call.faults[f_drop]) call.drop_at = call.pick(static_cast<unsigned>(total));

        std::string answer;
        bool asked = false;
        if (call.connect()) {
            for (sent_file& f : files) {
                f.acked = call.file(f);
                // Half of the failed files end the sending, and the others are passed over. Either
                // way the caller still asks for the confirmation.
                if (!f.acked && !call.gone && call.pick(2) == 0) break;   // the program ends the call
                call.wait(1000 * ms);
            }
            if (!call.gone) {
                asked = true;
                // The length is given so that the closing NUL is sent as the 13th byte.
                answer = call.send(std::string("DONEDONEDONE\0", 13));
                answer += call.wait(3 * second);
                answer = answer.substr(0, 7);
            }
        }
        // A dropped caller has already lowered DTR in send.
        if (!call.gone) host->dtr(false, t);
        call.wait(second);
        // Writes work again before the next call, whatever this one drew.
        spool_fail_writes_after(-1);
        ++fig.calls;

        // What the spool holds now.
        unsigned number = 0;
        const std::string folder = host->dialogue.last_folder;
        if (asked && number_answer(answer, number)) {
            ++fig.confirmed;
            const fs::path p = fs::path(hs.spool) / ("ORDER-" + std::to_string(number));
            // With exceptions off, a missing or broken order.json parses to a discarded value,
            // which is not an object.
            const nlohmann::json j = nlohmann::json::parse(read_all(p / "order.json"), nullptr, false);
            std::string differs;
            if (!fs::is_directory(p) || !j.is_object() || j["status"] != "complete" || !j["files"].is_array())
                differs = "no folder or description";
            else if (read_all(p / "order.dat") != files[0].data)
                differs = "order.dat";
            else if (read_all(p / "ordrtofc.new") != files[1].data)
                differs = "ordrtofc.new";
            bool same = differs.empty();
            // Each picture acknowledged, under its name as sent, byte for byte
            // (a name sent twice: in the order they came).
            std::vector<bool> used(j["files"].is_array() ? j["files"].size() : 0, false);
            for (size_t i = 2; i < files.size() && same; ++i) {
                // A picture the caller saw fail may be absent from a confirmed order.
                if (!files[i].acked) continue;
                std::string sent = files[i].name;
                while (!sent.empty() && (sent.back() == '\0' || sent.back() == ' ')) sent.pop_back();
                // A name with bytes outside printable ASCII is not compared; it takes the next
                // free entry, and the contents decide.
                const bool ascii = std::all_of(sent.begin(), sent.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
                size_t k = 0;
                for (; k < used.size(); ++k) {
                    const auto& e = j["files"][k];
                    // Entries 0 and 1 are the two order files. Marking entries as used lets two
                    // pictures both named CON match two different entries.
                    if (used[k] || e["stored_as"].get<std::string>().ends_with(".partial") || k < 2) continue;
                    if (!ascii || e["name"] == sent) break;
                }
                if (k >= used.size()) {
                    same = false;
                    differs = "picture " + sent + " (missing)";
                    break;
                }
                used[k] = true;
                const auto& e = j["files"][k];
                const std::string stored = read_all(p / e["stored_as"].get<std::string>());
                // The file must equal what was sent, and the description's hash and size must
                // agree with the file.
                same = stored == files[i].data && e["sha256"] == hex_of(stored) && e["bytes"] == stored.size();
                if (!same) {
                    // If the stored file is only a shorter beginning, this stops at its length:
                    // 1408 of 1500 bytes gives 1408.
                    size_t at = 0;
                    while (at < stored.size() && at < files[i].data.size() && stored[at] == files[i].data[at]) ++at;
                    differs = e["stored_as"].get<std::string>() + " (" + std::to_string(stored.size()) +
                              " bytes stored, " + std::to_string(files[i].data.size()) + " sent, first difference at " +
                              std::to_string(at) + ", faults";
                    for (int q = 0; q < f_count; ++q)
                        if (call.faults[q]) differs += " " + std::to_string(q);
                    differs += ")";
                }
            }
            if (same) ++fig.confirmed_identical;
            else problem(c, "confirmed " + std::to_string(number) + " but " + differs + " differs from what was sent");
        } else {
            ++fig.not_confirmed;
            // Shorter answers are accepted here, since a drop or a failed logon leaves none.
            if (answer.size() == 7 && answer != "NOFILES") problem(c, "an answer that is neither: " + answer);
            if (folder.empty()) {
                ++fig.no_folder;
            } else {
                const fs::path p = fs::path(hs.spool) / folder;
                const nlohmann::json j = nlohmann::json::parse(read_all(p / "order.json"), nullptr, false);
                const bool reason = j.is_object() && j["status"] == "incomplete" && j["reason"].is_string() &&
                                    !j["reason"].get<std::string>().empty();
                // A full disk may leave no room for the description: then the
                // operator heard why.
                if (folder.ends_with("-INCOMPLETE") && fs::is_directory(p) && (reason || !alarms.empty()))
                    ++fig.marked_incomplete;
                else
                    problem(c, "not confirmed, but " + folder + " is not marked incomplete with a reason");
            }
        }
        // Otherwise a later call that made no folder would be judged by this one's.
        host->dialogue.last_folder.clear();
        // Checked after confirmed and failed calls alike: no folder entry with this prefix may
        // outlast its call.
        for (const auto& e : fs::directory_iterator(hs.spool))
            if (e.path().filename().string().starts_with(".incoming-"))
                problem(c, "left behind: " + e.path().filename().string());
    }
    fig.fds_at_end = open_descriptors();
    fig.heap_at_end = heap_in_use();
    return fig;
}
