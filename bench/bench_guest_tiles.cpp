// Guest tiles: adding one tile to a full tile set in place (colour index, layout index and order),
// beside building the index of the whole set again; the frame after an add beside a normal frame; and
// writing the guest package once more with one tile added.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "libraries/guest_library.h"
#include "libraries/settings_file.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/matcher.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/random.h"
#include "mosaic/tile_layout.h"
#include "mosaic/tile_set.h"

namespace vorlind {
namespace {

Picture textured(Random& rnd, int w, int h) {
    const Bgr c{static_cast<std::uint8_t>(rnd.next(256)), static_cast<std::uint8_t>(rnd.next(256)),
                static_cast<std::uint8_t>(rnd.next(256))};
    Picture t(w, h, c);
    fillRect(t, {w / 4, h / 4, w / 2, h / 2}, Bgr{c.g, c.r, c.b});
    return t;
}

// A full set: kMaxTiles library tiles of `width` pixels, 60 tiles across at 16:9.
MosaicState fullSet(int width) {
    MosaicState s;
    createWorkBitmaps(s);
    const int size = sheetSizeFor(kMaxTiles);
    Picture sheet(size * width, size * width);
    Random rnd(3);
    for (int n = 1; n <= kMaxTiles; ++n) {
        const Rect cell = tileCell(n, size, width, width);
        copyRect(textured(rnd, width, width), {0, 0, width, width}, sheet, cell.x, cell.y);
    }
    installTileSheet(s, std::move(sheet), width, kMaxTiles, size);
    s.videoRatio = 16.0f / 9.0f;
    Picture output;
    setMosaicValues(s, 60, output);
    return s;
}

std::vector<Picture> guestPictures(int n) {
    Random rnd(9);
    std::vector<Picture> out;
    for (int i = 0; i < n; ++i) out.push_back(textured(rnd, kGuestTileSize, kGuestTileSize));
    return out;
}

// One guest joins a full set: the oldest guest (or the last library tile) makes room, the new one is
// scaled to the library's tiles and indexed. Arg: the library's tile width.
void BM_AddGuestToFullSet(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    MosaicState s = fullSet(width);
    GuestTiles guests;
    guests.attach(s, {}, kDefaultGuestPlaces);
    const std::vector<Picture> pictures = guestPictures(kDefaultGuestPlaces + 64);
    std::uint64_t id = 1;
    for (int i = 0; i < kDefaultGuestPlaces; ++i, ++id) guests.add(s, id, pictures[i]);
    for (auto _ : state) {
        guests.add(s, id, pictures[id % pictures.size()]);
        ++id;
        benchmark::DoNotOptimize(s.index.order.data());
    }
    state.counters["tiles"] = s.tileCount;
}
BENCHMARK(BM_AddGuestToFullSet)->Arg(24)->Arg(60)->Unit(benchmark::kMicrosecond);

// What the in-place add saves: the colour and layout index of the whole full set built again.
void BM_RebuildFullIndex(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const MosaicState s = fullSet(width);
    for (auto _ : state) {
        TileIndex ix = buildTileIndex(s.loadedSheet, s.tileWidth, s.tileWidth, s.tileCount, s.sheetSize);
        TileLayout l = buildTileLayout(s.tileSheet, s.tileWidth, s.tileHeight, s.sheetSize, ix);
        benchmark::DoNotOptimize(l.samples.data());
    }
}
BENCHMARK(BM_RebuildFullIndex)->Arg(24)->Arg(60)->Unit(benchmark::kMicrosecond);

// A mosaic frame of the full set (60 across, detail matching on): Arg 0 a normal frame, Arg 1 the
// frame right after a guest joined (the add itself not timed).
void BM_FrameAfterAdd(benchmark::State& state) {
    const bool afterAdd = state.range(0) == 1;
    MosaicState s = fullSet(24);
    GuestTiles guests;
    guests.attach(s, {}, kDefaultGuestPlaces);
    const std::vector<Picture> pictures = guestPictures(kDefaultGuestPlaces);
    std::uint64_t id = 1;
    for (int i = 0; i < kDefaultGuestPlaces; ++i, ++id) guests.add(s, id, pictures[i]);
    Random rnd(5);
    Picture frame(s.geometry.mosaicWidth, s.geometry.mosaicHeight);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y,
                           Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x + y)});
    MosaicParams p;
    p.detail = true;
    p.staticMotion = true;  // a normal frame redraws only the cells that changed: none here
    Picture output = frame;
    createMosaic(s, output, p);
    for (auto _ : state) {
        if (afterAdd) {
            state.PauseTiming();
            guests.add(s, id, pictures[id % pictures.size()]);
            ++id;
            state.ResumeTiming();
        }
        output = frame;
        createMosaic(s, output, p);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_FrameAfterAdd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with dynamic motion, where every frame draws every cell.
void BM_FrameAfterAddDynamic(benchmark::State& state) {
    const bool afterAdd = state.range(0) == 1;
    MosaicState s = fullSet(24);
    GuestTiles guests;
    guests.attach(s, {}, kDefaultGuestPlaces);
    const std::vector<Picture> pictures = guestPictures(kDefaultGuestPlaces);
    std::uint64_t id = 1;
    for (int i = 0; i < kDefaultGuestPlaces; ++i, ++id) guests.add(s, id, pictures[i]);
    Picture frame(s.geometry.mosaicWidth, s.geometry.mosaicHeight);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y,
                           Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x + y)});
    MosaicParams p;
    p.detail = true;
    Picture output;
    for (auto _ : state) {
        if (afterAdd) {
            state.PauseTiming();
            guests.add(s, id, pictures[id % pictures.size()]);
            ++id;
            state.ResumeTiming();
        }
        output = frame;
        createMosaic(s, output, p);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_FrameAfterAddDynamic)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One guest added to the package that holds `Arg` guests (read, add, write, sync), in /tmp.
void BM_GuestPackageAdd(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    std::string dir = (std::filesystem::temp_directory_path() / "vorlind-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    GuestLibrary lib(dir + "/Guests.lib", kLibraryPasswordDefault);
    const std::vector<Picture> pictures = guestPictures(held + 1);
    lib.add(std::vector<Picture>(pictures.begin(), pictures.begin() + held), kMaxTiles);
    for (auto _ : state) lib.add({pictures.back()}, held);  // the oldest makes room: always `held`
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GuestPackageAdd)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlind

BENCHMARK_MAIN();
