// Catalogue load of 398 pictures from a tofc, in a folder of 1,000 and of
// 20,000 files. The folder is listed once per load, so the cost follows the
// folder's size, not the folder's size times the number of pictures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "records/image_table.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "support/program_fixture.h"

namespace {

void fill_folder(sim_machine& m, int files)
{
    std::vector<picture_spec> pictures;
    for (int i = 0; i < max_pictures; ++i) {
        char name[24];
        // Lower case in the tofc, upper case on disk: every name needs the listing.
        std::snprintf(name, sizeof name, "pic%05d.pic", i);
        std::string disk = name;
        for (char& c : disk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pictures.push_back({name, "Benchmark picture", 64, disk});
    }
    make_picture_folder(m, "", pictures);
    for (int i = max_pictures; i < files; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "OTHER%03d.%03d", i / 1000, i % 1000);
        m.write_file(name, "");
    }
}

void catalogue_load(benchmark::State& state)
{
    sim_machine m;
    fill_folder(m, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!find_catalogue(true) || prog.catalogue.last_index != max_pictures)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(prog.catalogue.image_table[max_pictures].size_kb);
    }
    state.counters["files"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(catalogue_load)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
