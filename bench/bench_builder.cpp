// Library builder speed: pictures per second when building a 24-pixel library from a folder of real
// photographs, on all cores with reduced-scale JPEG decoding, against one thread decoding every picture
// at full size. The pictures come from scripts/gather-bench-pictures.sh (folder build/bench-pictures,
// or the folder named by VORLIND_BENCH_PICTURES).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libraries/builder.h"
#include "libraries/file_io.h"
#include "libraries/picture_io.h"

namespace {

const std::vector<std::string>& pictures() {
    static const std::vector<std::string> list = [] {
        const char* env = std::getenv("VORLIND_BENCH_PICTURES");
        const std::string folder = env ? env : VORLIND_SOURCE_DIR "/build/bench-pictures";
        std::vector<std::string> found;
        try {
            found = vorlind::collectPictures(folder);
            for (const auto& p : found) vorlind::readFileBytes(p);  // warm the file cache
        } catch (const std::exception&) {
        }
        return found;
    }();
    return list;
}

bool havePictures(benchmark::State& state) {
    if (pictures().empty()) {
        state.SkipWithError("no pictures: run scripts/gather-bench-pictures.sh first");
        return false;
    }
    return true;
}

void BM_BuildSheet(benchmark::State& state) {
    if (!havePictures(state)) return;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vorlind::buildSheet(pictures(), 24, nullptr, threads));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pictures().size()));
    state.counters["pictures"] = static_cast<double>(pictures().size());
}
// Real time gives the pictures per second; the CPU column is that of all threads of the process, which
// says what the build would take on an otherwise idle machine.
BENCHMARK(BM_BuildSheet)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Every picture decoded at full size, then cut and reduced to its tile, in one thread.
void BM_FullSizeOneThread(benchmark::State& state) {
    if (!havePictures(state)) return;
    for (auto _ : state) {
        for (const auto& path : pictures()) {
            try {
                benchmark::DoNotOptimize(vorlind::pictureTile(vorlind::readPictureFile(path), 24));
            } catch (const std::exception&) {
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pictures().size()));
}
BENCHMARK(BM_FullSizeOneThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
