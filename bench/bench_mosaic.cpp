// Cost of one mosaic frame: the whole createMosaic call and its stages, fast and literal paths; the
// cost of one call of the worker pool.
//
//   build/default/bench/bench_mosaic [--threads 1,2,4] [--benchmark_filter=...]
//
// --threads lists the worker counts of the whole-frame and pool benchmarks (default 1,2); counts above
// the pool's own (the cores the process may use) run as the pool's. Pin it, e.g. taskset -c 8-11.
//
// The library is 1297 textured 24-pixel tiles spread over brightness and hue, the frame a smooth
// photograph-like 4:3 picture with fine noise, the controls at their defaults.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/colour_adjust.h"
#include "mosaic/matcher.h"
#include "mosaic/resample.h"
#include "mosaic/rounding.h"
#include "mosaic/text_mosaic.h"
#include "mosaic/worker_pool.h"

namespace vorlind {
namespace {

std::uint8_t byte(double v) {
    return clampByte(static_cast<std::int64_t>(std::lround(v)));
}

Picture librarySheet(int count, int side) {
    const int size = sheetSizeFor(count);
    Picture sheet(size * side, size * side);
    Random rnd(1297);
    for (int n = 1; n <= count; ++n) {
        const Rect c = tileCell(n, size, side, side);
        // A base colour, and a soft diagonal gradient with speckles inside the tile.
        const double l = rnd.next(256), a = rnd.next(161) - 80, b = rnd.next(161) - 80;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                if (c.x + x >= sheet.width() || c.y + y >= sheet.height()) continue;
                const double shade = (x + y - side) * 1.2 + rnd.next(13) - 6;
                sheet.setPixel(
                    c.x + x, c.y + y,
                    {byte(l + b + shade), byte(l - 0.5 * a - 0.3 * b + shade), byte(l + a + shade)});
            }
    }
    return sheet;
}

Picture photoFrame(int w, int h) {
    Picture p(w, h);
    Random rnd(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            // Sky-to-ground light, a warm blob like a face, some structure, sensor noise.
            const double light = 200 - 120 * v + 30 * std::sin(9 * u + 2 * v);
            const double face = 90 * std::exp(-((u - 0.55) * (u - 0.55) + (v - 0.45) * (v - 0.45)) * 18);
            const double noise = rnd.next(9) - 4;
            p.setPixel(x, y,
                       {byte(light * 0.8 - face * 0.4 + 20 * std::sin(31 * u) + noise),
                        byte(light * 0.9 + face * 0.2 + noise), byte(light * 0.7 + face + noise)});
        }
    return p;
}

struct Setup {
    MosaicState state;
    Picture frame;
};

Setup& setupFor(int across) {
    static Setup s36, s60;
    Setup& s = across == 60 ? s60 : s36;
    if (s.frame.empty()) {
        createWorkBitmaps(s.state);
        installTileSheet(s.state, librarySheet(1297, 24), 24, 1297, sheetSizeFor(1297));
        Picture out(1, 1);
        setMosaicValues(s.state, across, out);
        s.frame = photoFrame(out.width(), out.height());
    }
    return s;
}

// Times one mosaic a frame from a fresh copy of the set-up's frame (the copy is not timed), with the
// benchmark's second argument as the worker count.
void timeFrames(benchmark::State& st, Setup& s, bool literal) {
    s.state.workerThreads = static_cast<int>(st.range(1));
    const MosaicParams params;
    Picture out;
    for (auto _ : st) {
        st.PauseTiming();
        out = s.frame;
        st.ResumeTiming();
        const bool ok =
            literal ? createMosaicLiteral(s.state, out, params) : createMosaic(s.state, out, params);
        if (!ok) st.SkipWithError("mosaic failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["tiles"] = s.state.geometry.tilesX * s.state.geometry.tilesY;
}

void runFrames(benchmark::State& st, bool literal) {
    timeFrames(st, setupFor(static_cast<int>(st.range(0))), literal);
}

void BM_CreateMosaic(benchmark::State& st) {
    runFrames(st, false);
}
void BM_CreateMosaicLiteral(benchmark::State& st) {
    runFrames(st, true);
}
BENCHMARK(BM_CreateMosaicLiteral)
    ->ArgNames({"across", "threads"})
    ->Args({36, 1})
    ->Args({60, 1})
    ->Unit(benchmark::kMillisecond);

// From a 4K picture (3840 x 2160) at 40 to 160 tiles across in 24-pixel tiles, 16:9: the picture is
// scaled to the mosaic size first, as frame dispatch does (not timed), so the mosaic grows with the tile
// count until 160 across give a 4K mosaic.
Setup& setup4K(int across) {
    static std::map<int, Setup> setups;
    static const Picture frame = photoFrame(3840, 2160);
    static const Picture sheet = librarySheet(1297, 24);
    Setup& s = setups[across];
    if (s.frame.empty()) {
        createWorkBitmaps(s.state);
        installTileSheet(s.state, sheet, 24, 1297, sheetSizeFor(1297));
        s.state.videoRatio = 16.0f / 9.0f;
        Picture ignored(1, 1);
        setMosaicValues(s.state, across, ignored);
        s.frame = resampleNearest(frame, s.state.geometry.mosaicWidth, s.state.geometry.mosaicHeight);
    }
    return s;
}

void runFrames4K(benchmark::State& st, bool literal) {
    Setup& s = setup4K(static_cast<int>(st.range(0)));
    timeFrames(st, s, literal);
    st.counters["mosaic_Mpx"] = s.state.mosaicBitmap.width() * s.state.mosaicBitmap.height() / 1e6;
}
void BM_Mosaic4K(benchmark::State& st) {
    runFrames4K(st, false);
}
void BM_Mosaic4KLiteral(benchmark::State& st) {
    runFrames4K(st, true);
}
BENCHMARK(BM_Mosaic4KLiteral)
    ->ArgNames({"across", "threads"})
    ->Args({60, 1})
    ->Args({160, 1})
    ->Unit(benchmark::kMillisecond);

// Detail matching at 60 across, one thread, with 2 or 3 samples per tile side (the default
// mode's figure is BM_CreateMosaic/across:60/threads:1).
void BM_CreateMosaicDetail(benchmark::State& st) {
    Setup& s = setupFor(60);
    MosaicState& m = s.state;
    m.workerThreads = 1;
    const int side = static_cast<int>(st.range(0));
    m.layout = buildTileLayout(m.tileSheet, m.tileWidth, m.tileHeight, m.sheetSize, m.index, side);
    MosaicParams params;
    params.detail = true;
    Picture out;
    for (auto _ : st) {
        st.PauseTiming();
        out = s.frame;
        st.ResumeTiming();
        if (!createMosaic(m, out, params)) st.SkipWithError("mosaic failed");
        benchmark::DoNotOptimize(out.data());
    }
    m.layout = buildTileLayout(m.tileSheet, m.tileWidth, m.tileHeight, m.sheetSize, m.index);
}
BENCHMARK(BM_CreateMosaicDetail)->ArgName("side")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The tile variety rules at 60 across, one thread, beside the same frame without them: rules 0 off,
// 1 repeat distance 2 with each tile at most 4 times (the limit rarely binds with 1297 tiles), 2 repeat
// distance 2 with each tile once (half the cells find every tile used up), 3 each tile at most 20
// times, assigned over the whole frame with the default tuning.
void BM_CreateMosaicVariety(benchmark::State& st) {
    Setup& s = setupFor(60);
    MosaicState& m = s.state;
    m.workerThreads = 1;
    MosaicParams params;
    params.detail = st.range(0) != 0;
    const int rules = static_cast<int>(st.range(1));
    params.repeatDistance = rules == 1 || rules == 2 ? 2 : 0;
    params.maxUses = rules == 1 ? 4 : rules == 2 ? 1 : rules == 3 ? 20 : 0;
    if (rules == 3) params.fillOrder = FillOrder::Assigned;
    Picture out;
    for (auto _ : st) {
        st.PauseTiming();
        out = s.frame;
        st.ResumeTiming();
        if (!createMosaic(m, out, params)) st.SkipWithError("mosaic failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CreateMosaicVariety)
    ->ArgNames({"detail", "rules"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The assigned order at 60 across, one thread, for its tuning: each tile at most k times, c candidates
// a cell, each further use of a tile p dearer, for at most s uses (0: every use dearer still); compare
// with BM_CreateMosaicVariety's rules 0.
void BM_CreateMosaicAssigned(benchmark::State& st) {
    Setup& s = setupFor(60);
    MosaicState& m = s.state;
    m.workerThreads = 1;
    MosaicParams params;
    params.detail = st.range(0) != 0;
    params.maxUses = static_cast<int>(st.range(1));
    params.fillOrder = FillOrder::Assigned;
    params.assign.candidates = static_cast<int>(st.range(2));
    params.assign.penalty = static_cast<int>(st.range(3));
    params.assign.penaltySteps = static_cast<int>(st.range(4));
    Picture out;
    for (auto _ : st) {
        st.PauseTiming();
        out = s.frame;
        st.ResumeTiming();
        if (!createMosaic(m, out, params)) st.SkipWithError("mosaic failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CreateMosaicAssigned)
    ->ArgNames({"detail", "k", "c", "p", "s"})
    ->ArgsProduct({{0, 1}, {8}, {32, 128}, {22}, {0}})
    ->ArgsProduct({{0, 1}, {20}, {32, 64, 128, 256}, {60, 80}, {1}})
    ->ArgsProduct({{0, 1}, {100}, {128}, {120}, {1}})
    ->Unit(benchmark::kMillisecond);

// The penalised order at 60 across, one thread: repeat distance d, each tile at most k times (0: no
// limit), a tile in use p farther (0: no penalty, the plain scattered fill); compare with
// BM_CreateMosaicVariety's rules 0.
void BM_CreateMosaicPenalised(benchmark::State& st) {
    Setup& s = setupFor(60);
    MosaicState& m = s.state;
    m.workerThreads = 1;
    MosaicParams params;
    params.detail = st.range(0) != 0;
    params.repeatDistance = static_cast<int>(st.range(1));
    params.maxUses = static_cast<int>(st.range(2));
    params.fillOrder = FillOrder::Penalised;
    params.usePenalty = static_cast<int>(st.range(3));
    Picture out;
    for (auto _ : st) {
        st.PauseTiming();
        out = s.frame;
        st.ResumeTiming();
        if (!createMosaic(m, out, params)) st.SkipWithError("mosaic failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CreateMosaicPenalised)
    ->ArgNames({"detail", "d", "k", "p"})
    ->ArgsProduct({{0, 1}, {0}, {20, 30, 100}, {0, 44, 48}})
    ->Unit(benchmark::kMillisecond);

// Stages at 60 across, one thread where the stage is serial by nature.
void BM_StageGrid(benchmark::State& st) {
    Setup& s = setupFor(60);
    for (auto _ : st)
        benchmark::DoNotOptimize(
            resampleFastLinear(s.frame, s.state.geometry.tilesX, s.state.geometry.tilesY));
}
BENCHMARK(BM_StageGrid)->Unit(benchmark::kMicrosecond);

// The grid as a frame makes it: row by row, each row from the source rows of its box.
void BM_StageGridRows(benchmark::State& st) {
    Setup& s = setupFor(60);
    const int w = s.state.geometry.tilesX, h = s.state.geometry.tilesY;
    Picture grid(w, h);
    for (auto _ : st) {
        const FastLinearRows rows(s.frame, w, h);
        for (int y = 0; y < h; ++y) rows.row(y, grid.row(y));
        benchmark::DoNotOptimize(grid.data());
    }
}
BENCHMARK(BM_StageGridRows)->Unit(benchmark::kMicrosecond);

void chooseAll(benchmark::State& st, bool literal) {
    Setup& s = setupFor(60);
    const Picture grid = resampleFastLinear(s.frame, s.state.geometry.tilesX, s.state.geometry.tilesY);
    const MosaicParams params;
    Random rnd(3);
    for (auto _ : st) {
        int sum = 0;
        for (int y = 0; y < grid.height(); ++y)
            for (int x = 0; x < grid.width(); ++x) {
                const Bgr c = grid.pixel(x, y);
                const Window w = candidateWindow(s.state.index, c, params.quality);
                const int r = rnd.next(std::min(params.distance, w.count()));
                sum += literal ? chooseTileLiteral(s.state.index, c, w, r)
                               : chooseTileFast(s.state.index, c, w, r);
            }
        benchmark::DoNotOptimize(sum);
    }
}
void BM_StageChooseFast(benchmark::State& st) {
    chooseAll(st, false);
}
void BM_StageChooseLiteral(benchmark::State& st) {
    chooseAll(st, true);
}
BENCHMARK(BM_StageChooseFast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageChooseLiteral)->Unit(benchmark::kMicrosecond);

void BM_StageScaleBack(benchmark::State& st) {
    Setup& s = setupFor(60);
    Picture out = s.frame;
    createMosaic(s.state, out, MosaicParams{});
    for (auto _ : st)
        benchmark::DoNotOptimize(resampleFastLinear(s.state.mosaicBitmap, s.frame.width(), s.frame.height()));
}
BENCHMARK(BM_StageScaleBack)->Unit(benchmark::kMicrosecond);

void BM_StageCorrections(benchmark::State& st) {
    Setup& s = setupFor(60);
    Picture out = s.frame;
    const int which = static_cast<int>(st.range(0));
    for (auto _ : st) {
        if (which == 0) adjustContrastSaturation(out, 0, 20);
        if (which == 1) adjustContrastSaturation(out, 30, 0);
        if (which == 2) adjustChannels(out, 10, -10, 4);
        if (which == 3) blendWithFrame(out, s.frame, 30);
    }
}
BENCHMARK(BM_StageCorrections)
    ->ArgName("contrast_saturation_channels_blend")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);

// One text page at 60 across (1440 pixels wide), in motion mode against a shifted frame.
void BM_TextPage(benchmark::State& st) {
    Setup& s = setupFor(60);
    const Picture frame = makeTextFrame(s.frame);
    Picture shifted = frame;
    copyRect(frame, {3, 0, frame.width() - 3, frame.height()}, shifted, 0, 0);
    TextMosaic tm(std::make_shared<TextFont>("Arial"));
    const std::u32string text = pageText("Hello and goodbye");
    Picture page, other;
    tm.render(shifted, s.frame.width(), s.frame.height(), text, 20, other);
    for (auto _ : st) {
        tm.render(frame, s.frame.width(), s.frame.height(), text, 20, page);
        benchmark::DoNotOptimize(page.data());
        st.PauseTiming();
        tm.render(shifted, s.frame.width(), s.frame.height(), text, 20,
                  other);  // the next page compares again
        st.ResumeTiming();
    }
}
BENCHMARK(BM_TextPage)->Unit(benchmark::kMillisecond);

// One parallelFor of 64 empty items: what a call costs beyond its work. Back to back, the workers are
// still awake from the call before (as between the stages of a frame); "cold", each call follows a
// pause longer than the workers stay awake (as the first call of a frame).
void BM_ParallelForEmpty(benchmark::State& st) {
    const int threads = static_cast<int>(st.range(0));
    const bool cold = st.range(1) != 0;
    WorkerPool& pool = WorkerPool::shared();
    const std::function<void(int)> body = [](int i) { benchmark::DoNotOptimize(i); };
    for (auto _ : st) {
        if (!cold) {
            pool.parallelFor(64, threads, body);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(64, threads, body);
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    st.counters["pool_threads"] = pool.threads();
}

// The thread counts of --threads, comma separated.
std::vector<int> threadCounts(int& argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") != 0 || i + 1 >= argc) continue;
        for (const char* p = argv[i + 1]; *p;) {
            char* end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p || v < 1) {
                std::fprintf(stderr, "bench_mosaic: --threads takes counts such as 1,2,4\n");
                std::exit(2);
            }
            counts.push_back(static_cast<int>(v));
            p = *end == ',' ? end + 1 : end;
        }
        for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];  // not for the benchmark library
        argc -= 2;
        break;
    }
    return counts.empty() ? std::vector<int>{1, 2} : counts;
}

}  // namespace
}  // namespace vorlind

int main(int argc, char** argv) {
    using namespace vorlind;
    const std::vector<int> counts = threadCounts(argc, argv);
    for (int across : {36, 60})
        for (int t : counts)
            benchmark::RegisterBenchmark("BM_CreateMosaic", BM_CreateMosaic)
                ->ArgNames({"across", "threads"})
                ->Args({across, t})
                ->Unit(benchmark::kMillisecond);
    for (int across : {40, 60, 100, 160})
        for (int t : counts)
            benchmark::RegisterBenchmark("BM_Mosaic4K", BM_Mosaic4K)
                ->ArgNames({"across", "threads"})
                ->Args({across, t})
                ->Unit(benchmark::kMillisecond);
    for (int cold : {0, 1})
        for (int t : counts) {
            auto* b = benchmark::RegisterBenchmark("BM_ParallelForEmpty", BM_ParallelForEmpty)
                          ->ArgNames({"threads", "cold"})
                          ->Args({t, cold})
                          ->Unit(benchmark::kMicrosecond);
            if (cold) b->UseManualTime()->Iterations(2000);  // each call after a pause: time the call only
        }
    benchmark::AddCustomContext("usable_cores", std::to_string(usableCores()));
    benchmark::AddCustomContext("pool_threads", std::to_string(WorkerPool::shared().threads()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
