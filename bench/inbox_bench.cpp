// The inbox on a large spool, over HTTP on 127.0.0.1 as a browser asks:
// the list of a spool of 10,000 and of 100,000 orders once they are read
// (goal: under 50 ms), a search of the 100,000, the page's /stamp poll
// (goal: under 1 ms), the first answers after a start on 100,000 orders
// (the spool in the page cache) and how long reading them all takes, and
// the page of an order of 100 pictures with all its thumbnails, once they
// are cached (goal: under 200 ms).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "support/sim_machine.h"
#include "support/tga_file.h"
#include "web/inbox_server.h"


namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// An order.json of the host's size and shape.
std::string order_json(unsigned number, int pictures)
{
    std::string lines, files;
    for (int i = 0; i < pictures; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%04d.TGA", i);
        lines += std::string(i ? ", " : "") + "{\"image_no\": " + std::to_string(i + 1) + ", \"file\": \"" + name +
                 "\", \"slide\": 1, \"color_print\": 2, \"bw_print\": 0, \"overhead\": 1}";
        files += std::string(", ") + "{\"name\": \"" + name + "\", \"stored_as\": \"" + name +
                 "\", \"bytes\": 4000, \"sha256\": \"" + std::string(64, 'a') + "\"}";
    }
    return "{\"order_number\": " + std::to_string(number) +
           ", \"status\": \"complete\", \"received\": \"2026-12-22T09:20:01Z\", \"caller\": \"pseudo-terminal\", "
           "\"customer\": {\"bill_name\": \"Customer " + std::to_string(number) +
           "\", \"bill_company\": \"Company\", \"bill_addr1\": \"1 Main St\", \"bill_city\": \"Springfield\", "
           "\"ship_name\": \"Same As Above\"}, \"lines\": [" + lines +
           "], \"comments\": [\"Rush\", \"\"], \"files\": [{\"name\": \"BILLINGS.DAT\", \"stored_as\": "
           "\"order.dat\", \"bytes\": 526, \"sha256\": \"" + std::string(64, 'b') + "\"}" + files +
           "], \"notes\": []}";
}

// Order folders ORDER-100001 on, the first with `pictures` lines, the rest with 3.
void write_orders(sim_machine& m, int orders, int pictures)
{
    for (int i = 0; i < orders; ++i) {
        const unsigned n = 100001 + static_cast<unsigned>(i);
        m.write_file("bureau/ORDER-" + std::to_string(n) + "/order.json", order_json(n, i == 0 ? pictures : 3));
    }
}

// Asks for the list until it has every order (it says what it lacks while
// the spool is first read); false after two minutes. `slowest_ms`: the
// longest an answer took meanwhile.
bool wait_read_whole(httplib::Client& c, double* slowest_ms = nullptr)
{
    const auto end = clock_type::now() + std::chrono::minutes(2);
    while (clock_type::now() < end) {
        const auto asked = clock_type::now();
        auto r = c.Get("/");
        if (slowest_ms) *slowest_ms = std::max(*slowest_ms, ms_since(asked));
        if (r && r->status == 200 && r->body.find("Still reading the spool") == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// 100,000 order folders, made once for every benchmark that needs them.
struct large_spool {
    sim_machine m;
    std::string spool;
    large_spool() : spool(m.dir + "/bureau") { write_orders(m, 100000, 3); }
};

large_spool& the_large_spool()
{
    static large_spool s;
    return s;
}

// An inbox on the large spool with every order read.
struct large_inbox {
    real_clock clock;
    inbox_server inbox;
    std::unique_ptr<httplib::Client> c;
    bool ready = false;

    large_inbox()
    {
        inbox_settings s;
        s.spool = the_large_spool().spool;
        std::string error;
        if (!inbox.start(s, clock, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        c = std::make_unique<httplib::Client>("127.0.0.1", static_cast<int>(inbox.port()));
        c->set_keep_alive(true);
        c->set_read_timeout(60, 0);
        ready = wait_read_whole(*c);
    }
};

struct spool_fixture {
    sim_machine m;
    real_clock clock;
    inbox_server inbox;
    std::string spool;

    explicit spool_fixture(int orders, int pictures)
    {
        spool = m.dir + "/bureau";
        write_orders(m, orders, pictures);
        rgba_picture pic = quadrant_picture(640, 480);
        const std::string tga = tga_file(pic, tga_variant{.rle = true});
        for (int i = 0; i < pictures; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "P%04d.TGA", i);
            m.write_file("bureau/ORDER-100001/" + std::string(name), tga);
        }
        inbox_settings s;
        s.spool = spool;
        std::string error;
        if (!inbox.start(s, clock, error)) std::fprintf(stderr, "%s\n", error.c_str());
    }
};

// The same request again and again; a failed one ends the benchmark.
void repeat_get(benchmark::State& state, httplib::Client& c, const char* path, const char* failed)
{
    for (auto _ : state) {
        auto r = c.Get(path);
        if (!r || r->status != 200) return state.SkipWithError(failed);
        benchmark::DoNotOptimize(r->body.size());
    }
}

void list_of_10000_orders(benchmark::State& state)
{
    spool_fixture f(10000, 0);
    httplib::Client c("127.0.0.1", static_cast<int>(f.inbox.port()));
    c.set_keep_alive(true);
    if (!c.Get("/")) return state.SkipWithError("no answer");   // every order read once
    repeat_get(state, c, "/", "the list failed");
}
BENCHMARK(list_of_10000_orders)->Unit(benchmark::kMillisecond)->UseRealTime();

void list_of_100000_orders(benchmark::State& state)
{
    large_inbox f;
    if (!f.ready) return state.SkipWithError("the spool was not read");
    repeat_get(state, *f.c, "/", "the list failed");
}
BENCHMARK(list_of_100000_orders)->Unit(benchmark::kMillisecond)->UseRealTime();

// A customer's name in none of the rows: every row searched.
void search_of_100000_orders(benchmark::State& state)
{
    large_inbox f;
    if (!f.ready) return state.SkipWithError("the spool was not read");
    repeat_get(state, *f.c, "/?status=open&q=nobody", "the search failed");
}
BENCHMARK(search_of_100000_orders)->Unit(benchmark::kMillisecond)->UseRealTime();

void stamp_of_100000_orders(benchmark::State& state)
{
    large_inbox f;
    if (!f.ready) return state.SkipWithError("the spool was not read");
    repeat_get(state, *f.c, "/stamp", "the stamp failed");
}
BENCHMARK(stamp_of_100000_orders)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Each iteration a fresh start on the 100,000 orders: the time is the first
// list's answer; the counters the first /stamp's, the slowest list while
// the spool is read, and how long until the list holds every order.
void first_answers_on_100000_orders(benchmark::State& state)
{
    the_large_spool();
    double stamp_ms = 0, whole_s = 0, slowest_ms = 0;
    for (auto _ : state) {
        real_clock clock;
        inbox_server inbox;
        inbox_settings s;
        s.spool = the_large_spool().spool;
        std::string error;
        const auto start = clock_type::now();
        if (!inbox.start(s, clock, error)) return state.SkipWithError(error.c_str());
        httplib::Client c("127.0.0.1", static_cast<int>(inbox.port()));
        c.set_keep_alive(true);
        auto t = c.Get("/stamp");
        stamp_ms += ms_since(start);
        auto r = c.Get("/");
        state.SetIterationTime(ms_since(start) / 1000);
        if (!t || !r || r->status != 200) return state.SkipWithError("no answer");
        if (!wait_read_whole(c, &slowest_ms)) return state.SkipWithError("the spool was not read");
        whole_s += ms_since(start) / 1000;
    }
    state.counters["first_stamp_ms"] = benchmark::Counter(stamp_ms, benchmark::Counter::kAvgIterations);
    state.counters["all_read_s"] = benchmark::Counter(whole_s, benchmark::Counter::kAvgIterations);
    state.counters["slowest_list_reading_ms"] = slowest_ms;
}
BENCHMARK(first_answers_on_100000_orders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void order_page_with_100_pictures(benchmark::State& state)
{
    spool_fixture f(1, 100);
    httplib::Client c("127.0.0.1", static_cast<int>(f.inbox.port()));
    c.set_keep_alive(true);
    auto all = [&] {
        auto r = c.Get("/orders/ORDER-100001");
        if (!r || r->status != 200) return false;
        for (int i = 0; i < 100; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "/orders/ORDER-100001/thumbs/P%04d.TGA", i);
            auto t = c.Get(path);
            if (!t || t->status != 200) return false;
        }
        return true;
    };
    if (!all()) state.SkipWithError("the page failed");   // the thumbnails made and cached
    for (auto _ : state)
        if (!all()) state.SkipWithError("the page failed");
}
BENCHMARK(order_page_with_100_pictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
