// The inbox on a large spool, over HTTP on 127.0.0.1 as a browser asks:
// the list of a spool of 10,000 orders (goal: under 50 ms), and the page of
// an order of 100 pictures with all its thumbnails, once they are cached
// (goal: under 200 ms).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/sim_machine.h"
#include "support/tga_file.h"
#include "web/inbox_server.h"

namespace fs = std::filesystem;

namespace {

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

struct spool_fixture {
    sim_machine m;
    real_clock clock;
    inbox_server inbox;
    std::string spool;

    explicit spool_fixture(int orders, int pictures)
    {
        spool = m.dir + "/bureau";
        for (int i = 0; i < orders; ++i) {
            const unsigned n = 100001 + static_cast<unsigned>(i);
            m.write_file("bureau/ORDER-" + std::to_string(n) + "/order.json", order_json(n, i == 0 ? pictures : 3));
        }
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

void list_of_10000_orders(benchmark::State& state)
{
    spool_fixture f(10000, 0);
    httplib::Client c("127.0.0.1", static_cast<int>(f.inbox.port()));
    c.set_keep_alive(true);
    if (!c.Get("/")) state.SkipWithError("no answer");   // every order read once
    for (auto _ : state) {
        auto r = c.Get("/");
        if (!r || r->status != 200) state.SkipWithError("the list failed");
        benchmark::DoNotOptimize(r->body.size());
    }
}
BENCHMARK(list_of_10000_orders)->Unit(benchmark::kMillisecond)->UseRealTime();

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
