// The parts of F2 on a 1024x768 24-bit TGA, in the program's own process:
// decoding (uncompressed and run-length) and rendering for the frame in
// symbols and in sixel mode. preview_bench.py times the whole, from the key
// to the last byte on the terminal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/terminal/terminal.h"
#include "preview/tga_decode.h"
#include "support/tga_file.h"

namespace {

rgba_picture photo()
{
    rgba_picture p{1024, 768, {}};
    p.rgba.reserve(1024 * 768 * 4);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x)
            p.rgba.insert(p.rgba.end(), {uint8_t(x / 4), uint8_t(y / 3), uint8_t((x ^ y) & 0xFF), 255});
    return p;
}

void decode(benchmark::State& state)
{
    const std::string file = tga_file(photo(), {.type = 2, .depth = 24, .rle = state.range(0) != 0});
    for (auto _ : state) {
        tga_picture out;
        if (tga_decode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), out) != tga_status::ok)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.rgba.get());
    }
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

void render(benchmark::State& state)
{
    const rgba_picture p = photo();
    const picture_mode mode = state.range(0) ? picture_mode::sixel : picture_mode::symbols;
    picture_caps caps;
    caps.colours = 1 << 24;
    std::string out;
    cell_area drawn;
    for (auto _ : state) {
        if (!render_picture({p.rgba.data(), 1024, 768}, {2, 2, 75, 18}, mode, caps, 10, 20, out, drawn))
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

}  // namespace

BENCHMARK(decode)->ArgName("rle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(render)->ArgName("sixel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
