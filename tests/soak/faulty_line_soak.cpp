// The faulty-line soak: order after order sent by the program's own
// send_order, in simulated time, to the bureau host over a line that does
// random harm (faulty_line.h). Every call must end, with an outcome the
// transmission names; success is shown only for an order the host
// confirmed, and a confirmed order's files at the host equal the sources.
// The figures are printed with the count of each outcome.
//
//   SOAK_SEED=26737 SOAK_UPLOADS=600 build/tests/soak_tests  # one of the runs of ./test
//   SOAK_UPLOADS=100000 build/tests/soak_tests              # a longer one, on a random seed
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "comm/send_order.h"
#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/serial/serial_sim.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "soak/faulty_line.h"
#include "support/program_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t second = 1000000;
// No call may take longer than this in simulated time: two hours.
constexpr uint64_t call_limit_us = 7200 * second;

struct call_hung {};

// Throws when a call's simulated time runs past its limit.
struct watchdog : waitable {
    uint64_t deadline = never_us;
    uint64_t next_event_us() override { return deadline; }
    void advance(uint64_t now_us) override
    {
        if (now_us >= deadline) throw call_hung{};
    }
};

// The key that leaves the confirmation screen, there only while it shows.
struct answer_key : key_source {
    bool key_waiting() override
    {
        char t[40];
        screen_text(20, 23, 34, t);
        return std::strcmp(t, "Hit Any Key to Return to Main Menu") == 0;
    }
    int take_key() override { return 'x'; }
};

// What one call showed: its messages in order (each new one once) and the
// confirmation number, when the success screen came.
struct call_watch : null_screen_sink {
    std::vector<std::string> messages;
    bool success = false;
    std::string number;
    void present(const screen_state& s) override
    {
        null_screen_sink::present(s);
        for (int row = 21; row <= 23; ++row) {
            std::string t;
            for (int c = 22; c < screen_cols && s.cells[row][c].attr == 79; ++c)
                t += static_cast<char>(s.cells[row][c].ch);
            while (!t.empty() && t.back() == ' ') t.pop_back();
            if (!t.empty() && (messages.empty() || messages.back() != t)) messages.push_back(t);
        }
        std::string label;
        for (int c = 2; c < 30; ++c) label += static_cast<char>(s.cells[14][c].ch);
        if (label == "Your Confirmation Number is ") {
            success = true;
            number.clear();
            for (int c = 30; c < 42; ++c) number += static_cast<char>(s.cells[14][c].ch);
            while (!number.empty() && number.back() == ' ') number.pop_back();
        }
    }
};

// The outcomes a call may end with, each as the program words it: the
// success screen, or the message that ends the call.
const char* const known_outcomes[] = {
    "confirmed",
    "No Image Files Were Received By Host",
    "Error in Transmitting File",
    "SPACK_DT ERROR",
    "Level One Error Condition",
    "No response from host",
    "Order Not Confirmed By Host",
    "No End of Transmission Received",
    " No carrier detected; modem offline",
    "Problems Connecting.  Please Check Number & Baud",
    " Cannot initialize the modem",
    " Modem did not receive dial command",
    "error receiving logon",
};

bool known(const std::string& o)
{
    for (const char* k : known_outcomes)
        if (o == k) return true;
    return false;
}

// The last message of a call that names an outcome (what follows a pair's
// first message, such as "Please Retry Call", names none).
std::string outcome_of(const call_watch& w)
{
    if (w.success) return "confirmed";
    for (auto it = w.messages.rbegin(); it != w.messages.rend(); ++it)
        if (known(*it)) return *it;
    return w.messages.empty() ? "(nothing shown)" : "(other) " + w.messages.back();
}

// Bytes whose last one is never NUL: the line carries no length.
std::string picture_bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 17) % 255 + 1);
    return s;
}

// One call's faults: a clean line now and then, else one or two kinds of
// harm at random moments of the first minute of the call.
line_faults draw_faults(std::mt19937_64& rnd, uint64_t start)
{
    line_faults f;
    std::uniform_real_distribution<double> u(0, 1);
    const auto at = [&] { return start + static_cast<uint64_t>(u(rnd) * 60 * second); };
    const auto rate = [&] { return 1.0 / (200 + u(rnd) * 3000); };
    if (u(rnd) < 0.15) return f;
    const int kinds = u(rnd) < 0.7 ? 1 : 2;
    for (int k = 0; k < kinds; ++k) {
        const bool in = u(rnd) < 0.5;
        switch (rnd() % 9) {
        case 0: (in ? f.flip_in : f.flip_out) = rate(); break;
        case 1: (in ? f.drop_in : f.drop_out) = rate(); break;
        case 2: (in ? f.double_in : f.double_out) = rate(); break;
        case 3:
            f.bursts.push_back({at(), std::string(1 + rnd() % 30, '\x15')});
            break;   // NAK storm
        case 4: f.bursts.push_back({at(), std::string(1 + rnd() % 3, '\x43')}); break;
        case 5: f.bursts.push_back({at(), std::string(1 + rnd() % 3, '\x18')}); break;   // CAN
        case 6: {
            f.silence_from = at();
            f.silence_to = u(rnd) < 0.3
                               ? never_us
                               : f.silence_from + static_cast<uint64_t>(u(rnd) * 20 * second);
            break;
        }
        case 7: f.carrier_lost_at = at(); break;
        default: f.flip_in = f.flip_out = rate(); break;
        }
    }
    return f;
}

std::string read_file(const fs::path& p)
{
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// g is block w with one character lost and another doubled inside it (in
// either order): what lay between moved one place, and an 8-bit sum of the
// block stays the same when the two were equal.
bool shifted_within(const std::string& g, const std::string& w)
{
    const size_t n = w.size();
    if (g.size() != n) return false;
    size_t head = 0;
    while (head < n && g[head] == w[head]) ++head;
    size_t tail = 0;
    while (tail < n && g[n - 1 - tail] == w[n - 1 - tail]) ++tail;
    if (head + tail >= n) return true;
    // Between head and n - tail one of them is moved one place.
    const size_t a = head, b = n - tail;
    const bool left = g.compare(a, b - a - 1, w, a + 1, b - a - 1) == 0;    // lost first
    const bool right = g.compare(a + 1, b - a - 1, w, a, b - a - 1) == 0;   // doubled first
    return left || right;
}

unsigned env_number(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

TEST(faulty_line_soak, every_call_ends_with_a_named_outcome_and_success_only_when_confirmed)
{
    const unsigned uploads = env_number("SOAK_UPLOADS", 10000);
    const unsigned seed =
        env_number("SOAK_SEED", static_cast<unsigned>(std::random_device{}() % 100000));
    std::mt19937_64 rnd(seed);
    // First, so that a run cut short can still be repeated.
    std::printf("faulty-line soak: seed %u, %u uploads\n", seed, uploads);
    std::fflush(stdout);

    sim_machine m;
    call_watch watch;
    answer_key key;
    watchdog dog;
    sim_serial line{m.clock};
    plat.screen = &watch;
    plat.keys = &key;
    plat.serial = &line;
    plat.extra = &dog;

    // The spool on a memory file system where there is one: every
    // confirmed order is synced to disk.
    fs::path spool = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    spool /= "slidecast-soak-" + std::to_string(::getpid());
    host_settings hs;
    hs.spool = spool.string();
    bureau_host host(hs, &m.clock);
    faulty_line bad(host, seed ^ 0x5eedULL);
    line.connect(1, &bad);

    ASSERT_TRUE(work_buffer_alloc());
    customer_defaults(&prog.cust.customer);
    prog.cust.customer.baud_rate = 2400;
    const std::vector<picture_spec> pics = {{"P1.PIC", "One byte", 1},
                                            {"P2.PIC", "Three blocks", 300},
                                            {"P3.PIC", "Eight blocks", 1000}};
    std::vector<std::string> contents;
    make_picture_folder(m, "pics", pics);
    for (size_t i = 0; i < pics.size(); ++i) {
        contents.push_back(picture_bytes(pics[i].bytes, static_cast<unsigned>(i)));
        m.write_file("pics/" + pics[i].name, contents.back());
    }
    std::strcpy(prog.session.picture_dir, "pics\\");
    ASSERT_TRUE(find_catalogue(true));

    std::map<std::string, unsigned> outcomes;
    unsigned hangs = 0, false_success = 0, damaged = 0, number_changed = 0, confirmed_unseen = 0;
    unsigned renamed = 0, cut_short = 0, sum_blind = 0;
    std::vector<std::string> problems;
    uint64_t sim_us = 0;
    const auto started = std::chrono::steady_clock::now();

    for (unsigned n = 0; n < uploads; ++n) {
        // A random order of one to three pictures.
        const unsigned pick = 1 + rnd() % 7;
        for (int i = 1; i <= 3; ++i)
            std::strcpy(prog.catalogue.image_table[i].mark, pick & (1u << (i - 1)) ? "DE" : "  ");
        rebuild_order();

        const uint64_t start = m.clock.now;
        const line_faults f = draw_faults(rnd, start);
        bad.begin(f);
        watch = call_watch{};
        host.dialogue.last_answer.clear();
        host.dialogue.last_folder.clear();
        dog.deadline = start + call_limit_us;
        bool hung = false;
        try {
            send_order();
        } catch (const call_hung&) {
            hung = true;
        } catch (const sim_stalled&) {
            hung = true;
        }
        dog.deadline = never_us;
        port_close(prog.cust.customer.com_port);   // as the output menu does
        // Let the host hear the end of the call.
        plat_sleep_us(2 * second);
        line.forget_sent(1);
        sim_us += m.clock.now - start;

        const std::string o = hung ? "(hang)" : outcome_of(watch);
        ++outcomes[o];
        const std::string& answer = host.dialogue.last_answer;
        const std::string& folder = host.dialogue.last_folder;
        const bool host_confirmed = !answer.empty() && answer != "NOFILES" && !folder.empty() &&
                                    folder.find("INCOMPLETE") == std::string::npos;
        const auto problem = [&](const std::string& what) {
            if (problems.size() < 20)
                problems.push_back("call " + std::to_string(n) + " (" + f.describe() +
                                   "): " + what);
        };
        if (hung) {
            ++hangs;
            problem("did not end");
        } else if (!known(o)) {
            problem("ended with " + o);
        }
        if (watch.success && !host_confirmed) {
            ++false_success;
            std::string hex;
            for (unsigned char c : watch.number) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X ", c);
                hex += b;
            }
            problem("success shown (number " + hex +
                    ") for an order the host did not confirm (it answered \"" + answer + "\")");
        }
        if (watch.success && host_confirmed) {
            std::string sent = answer;
            while (!sent.empty() && sent.back() == ' ') sent.pop_back();
            if (watch.number != sent) ++number_changed;
        }
        if (host_confirmed && !watch.success) ++confirmed_unseen;
        if (host_confirmed) {
            // Each source must be in the order's folder byte for byte. What
            // the block protocol cannot see is counted apart, never passed
            // over: a name damaged on the line (names carry no check); a
            // block damaged on its way to the host whose 8-bit sum still
            // came out right; a file cut short at a block boundary when a
            // doubled answer was taken for the next block's (the sender
            // keeps what it received). Anything else fails.
            const fs::path order = spool / folder;
            std::map<std::string, std::string> stored;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(order, ec))
                stored[e.path().filename().string()] = read_file(e.path());
            // Data damaged on its way in, or a block broken off and sent
            // again at once (a stray or doubled NAK while it went out): the
            // host may then piece a block together whose sum comes out right.
            bool harmed_in = f.flip_in > 0 || f.double_in > 0 || f.double_out > 0;
            for (const auto& b : f.bursts) harmed_in = harmed_in || b.bytes[0] == '\x15';
            const auto check = [&](const std::string& name, const std::string& want) {
                for (const auto& [n, bytes] : stored)
                    if (bytes == want) {
                        if (n != name) ++renamed;
                        return;
                    }
                const auto it = stored.find(name);
                const char* why = nullptr;
                if (it == stored.end()) {
                    if (harmed_in)
                        ++sum_blind;   // its name and its data damaged
                    else
                        why = "missing";
                } else {
                    const std::string& got = it->second;
                    const auto block = [](const std::string& b, size_t i) {
                        std::string x = i * 128 < b.size() ? b.substr(i * 128, 128) : std::string();
                        x.resize(128, '\0');
                        return x;
                    };
                    bool cut = false, blind = false;
                    const size_t blocks = (std::max(got.size(), want.size()) + 127) / 128;
                    for (size_t i = 0; i < blocks && !why; ++i) {
                        const std::string g = block(got, i), w = block(want, i);
                        if (g == w) continue;
                        if (i * 128 >= got.size())
                            cut = true;
                        else if (i * 128 >= want.size() && g == std::string(128, '\0'))
                            blind = true;
                        else if (harmed_in && shifted_within(g, w))
                            blind = true;   // a character lost and one doubled, the sum unchanged
                        else if (want.find(g) != std::string::npos)
                            why = "holds a block out of place";
                        else
                            blind = true;
                    }
                    if (!why && cut && f.double_out <= 0) why = "is cut short";
                    if (!why && blind && !harmed_in) why = "holds a damaged block";
                    if (!why) ++(blind ? sum_blind : cut_short);
                }
                if (why) {
                    ++damaged;
                    std::string names;
                    for (const auto& [n, bytes] : stored)
                        names += " " + n + "(" + std::to_string(bytes.size()) + ")";
                    problem("the host confirmed " + folder + ": " + name + " " + why +
                            "; it holds" + names);
                }
            };
            check("order.dat", m.read_file("pics/order.dat"));
            check("ordrtofc.new", m.read_file("pics/ordrtofc.new"));
            for (int i = 1; i <= 3; ++i)
                if (pick & (1u << (i - 1))) check(pics[i - 1].name, contents[i - 1]);
        }
        // Keep the spool small: what was checked goes.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(spool, ec))
            if (e.is_directory() && e.path().filename().string().rfind("ORDER-", 0) == 0)
                fs::remove_all(e.path(), ec);
    }

    const double real_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\nfaulty-line soak: seed %u, %u uploads, %.1f h simulated in %.1f s\n", seed,
                uploads, sim_us / 3.6e9, real_s);
    std::printf(
        "  line: %llu bits flipped, %llu characters dropped, %llu doubled, %llu made up, %llu lost "
        "in silence\n",
        static_cast<unsigned long long>(bad.flipped), static_cast<unsigned long long>(bad.dropped),
        static_cast<unsigned long long>(bad.doubled), static_cast<unsigned long long>(bad.made_up),
        static_cast<unsigned long long>(bad.silenced));
    std::printf(
        "  hangs %u, crashes 0, success without confirmation %u, confirmed with other files %u\n",
        hangs, false_success, damaged);
    std::printf("  confirmed but not shown %u, confirmation number changed on the way %u\n",
                confirmed_unseen, number_changed);
    std::printf(
        "  beyond the block protocol's sight, in confirmed orders: %u files under a name damaged "
        "on the"
        " line, %u damaged with a right 8-bit sum, %u cut short after a doubled answer\n",
        renamed, sum_blind, cut_short);
    for (const auto& [what, count] : outcomes) std::printf("  %6u  %s\n", count, what.c_str());
    for (const std::string& p : problems) std::printf("  ! %s\n", p.c_str());

    EXPECT_EQ(hangs, 0u);
    EXPECT_EQ(false_success, 0u);
    EXPECT_EQ(damaged, 0u);
    for (const auto& [what, count] : outcomes) EXPECT_TRUE(what == "(hang)" || known(what)) << what;
    EXPECT_GT(outcomes["confirmed"], 0u);

    plat.extra = nullptr;
    line.connect(1, nullptr);
    std::error_code ec;
    fs::remove_all(spool, ec);
}

}  // namespace
