// Tile matching and composition.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "mosaic/matcher.h"
#include "mosaic/resample.h"

namespace vorlind {
namespace {

// Each channel lands in the middle of one of `levels` equal bands: with 4 levels the step is 64
// and the values are 32, 96, 160 and 224. With 256 levels the step is 1 and every byte can occur.
// Few levels mean many equal colours, which the tests use to provoke ties.
Bgr randomColour(Random& rnd, int levels) {
    const int step = 256 / levels;
    auto v = [&] { return static_cast<std::uint8_t>(rnd.next(levels) * step + step / 2); };
    // The declarators run left to right, so a colour costs exactly three draws in the order blue,
    // green, red. Changing that order changes every seeded library and frame below.
    const std::uint8_t b = v(), g = v(), r = v();
    return {b, g, r};
}

// A library of uniform tiles of the given colours.
Picture uniformSheet(const std::vector<Bgr>& colours, int side) {
    const int size = sheetSizeFor(static_cast<int>(colours.size()));
    // Magenta fills the cells that hold no tile, so a test that draws from an empty cell sees a
    // colour it does not expect.
    Picture sheet(size * side, size * side, {255, 0, 255});
    // Tile numbers start at 1 while the vector starts at 0, hence `colours[n - 1]`.
    for (int n = 1; n <= static_cast<int>(colours.size()); ++n)
        fillRect(sheet, tileCell(n, size, side, side), colours[n - 1]);
    return sheet;
}

// The state comes back with a library but no geometry. A test that goes on to createMosaic has to
// call setMosaicValues first; the tile choice tests need only the index.
MosaicState stateWith(const std::vector<Bgr>& colours, int side) {
    MosaicState s;
    createWorkBitmaps(s);
    const int count = static_cast<int>(colours.size());
    installTileSheet(s, uniformSheet(colours, side), side, count, sheetSizeFor(count));
    return s;
}

std::vector<Bgr> randomColours(int n, int levels, std::uint32_t seed) {
    Random rnd(seed);
    std::vector<Bgr> c(n);
    for (Bgr& x : c) x = randomColour(rnd, levels);
    return c;
}

// Cells start at multiples of `cell`, so the last row or column may reach past the picture: at
// height 180 with cells of 8 the last one covers 176 to 183. This relies on fillRect clipping.
Picture randomFrame(int w, int h, int cell, std::uint32_t seed) {
    Picture p(w, h);
    Random rnd(seed);
    for (int y = 0; y < h; y += cell)
        for (int x = 0; x < w; x += cell) fillRect(p, {x, y, cell, cell}, randomColour(rnd, 256));
    return p;
}

// Workers take up the random sequence in the middle: skipping must land where drawing would.
TEST(Random, SkipLandsWhereDrawingWould) {
    for (const std::uint64_t count : {0ull, 1ull, 2ull, 3ull, 1000ull, 65537ull}) {
        Random drawn(12345), skipped(12345);
        for (std::uint64_t i = 0; i < count; ++i) drawn.next(7);
        skipped.skip(count);
        EXPECT_EQ(skipped.state(), drawn.state()) << count;
    }
    Random full(777);
    full.skip(std::uint64_t{1} << 32);  // the generator's whole period
    EXPECT_EQ(full.state(), 777u);
    // A count above 32 bits must act as its remainder: a full period plus 5 ends where 5 steps
    // end. A skip that mishandled the high bits or the wrap would show here.
    full.skip((std::uint64_t{1} << 32) + 5);
    Random five(777);
    five.skip(5);
    EXPECT_EQ(full.state(), five.state());
}

// The expected windows follow from a half-width of quality + 6 around the cell's average, clamped
// to 0..255. For average 100 and quality 40 that is 100 - 46 = 54 to 100 + 46 = 146.
TEST(CandidateWindow, BrightnessWindowAndWholeLibraryFallback) {
    TileIndex ix;
    ix.tileCount = 300;
    // With level v mapped to v + 1, a window's bounds read back directly as the brightness levels
    // used: levels 54..146 become 55..147.
    for (int v = 0; v < 256; ++v) ix.brightIndex[v] = v + 1;
    struct Case {
        Bgr cell;
        int quality;
        Window expected;
    };
    const Case cases[] = {
        {{100, 100, 100}, 40, {55, 147}},   // avg 100, levels 54..146
        {{0, 0, 0}, 0, {1, 7}},             // levels 0..6
        {{255, 255, 255}, 50, {200, 256}},  // levels 199..255
        {{1, 1, 2}, 0, {1, 8}},             // avg Round(4 / 3) = 1, levels 0..7
    };
    for (const Case& c : cases) {
        const Window w = candidateWindow(ix, c.cell, c.quality);
        EXPECT_EQ(w.first, c.expected.first);
        EXPECT_EQ(w.last, c.expected.last);
    }
    // Equal bounds: every tile is a candidate.
    ix.brightIndex.fill(9);
    // Every entry is now 9, so both bounds come out equal and the window widens to 1..tileCount
    // instead of holding a single position.
    const Window all = candidateWindow(ix, {100, 100, 100}, 40);
    EXPECT_EQ(all.first, 1);
    EXPECT_EQ(all.last, 300);
}

// Compares the fast choice with a plain search of the window. The window counts positions in the
// `pos` arrays, while the chosen result is a tile number for `red`, `green` and `blue`, so the two
// must not be mixed. Only the distances are compared, because several tiles may be equally close.
TEST(ChooseTile, DistanceZeroAndOneTakeTheClosest) {
    MosaicState s = stateWith(randomColours(200, 256, 3), 2);
    Random rnd(4);
    for (int i = 0; i < 200; ++i) {
        const Bgr cell = randomColour(rnd, 256);
        const Window w = candidateWindow(s.index, cell, 40);
        // Any real distance is smaller than this start value, as three channels differ by at most
        // 3 * 255 = 765.
        int best = 1 << 30;
        for (int p = w.first; p <= w.last; ++p)
            best =
                std::min(best, std::abs(s.index.posRed[p] - cell.r) + std::abs(s.index.posGreen[p] - cell.g) +
                                   std::abs(s.index.posBlue[p] - cell.b));
        const int t = chooseTileFast(s.index, cell, w, 0);
        EXPECT_EQ(std::abs(s.index.red[t] - cell.r) + std::abs(s.index.green[t] - cell.g) +
                      std::abs(s.index.blue[t] - cell.b),
                  best);
    }
}

TEST(CreateMosaic, DistanceFourShowsUpToFourTilesOnAUniformArea) {
    // Ten distinct tiles, all the same brightness, so the whole library is in every window.
    std::vector<Bgr> colours;
    // The channels add up to 300 for every i, so the average stays 100. Against the grey cell
    // (100, 100, 100) tile i is at distance 2 * i, which makes blue - 100 the tile's rank from the
    // closest, 0 to 9.
    for (int i = 0; i < 10; ++i) colours.push_back({std::uint8_t(100 + i), 100, std::uint8_t(100 - i)});
    for (int distance : {0, 1, 4}) {
        MosaicState s = stateWith(colours, 4);
        Picture out(40, 30, {100, 100, 100});
        setMosaicValues(s, 10, out);
        // setMosaicValues may give `out` a new size, so the grey is filled in again afterwards
        // rather than relying on the fill from construction.
        out.fill({100, 100, 100});
        MosaicParams p;
        p.distance = distance;
        ASSERT_TRUE(createMosaic(s, out, p));
        std::set<int> seen;
        for (int y = 0; y < s.geometry.tilesY; ++y)
            for (int x = 0; x < s.geometry.tilesX; ++x) seen.insert(s.mosaicBitmap.pixel(4 * x, 4 * y).b);
        // Distances 0 and 1 both allow the closest tile alone; distance 4 must show all of ranks 0
        // to 3 and, by the next check, nothing further away.
        EXPECT_EQ(static_cast<int>(seen.size()), distance <= 1 ? 1 : 4) << distance;
        for (int b : seen) EXPECT_LT(b - 100, std::max(distance, 1)) << "only the closest tiles";
    }
}

// The fast choice must equal the literal sort, random draw for random draw.
TEST(ChooseTile, FastEqualsLiteralOverRandomLibraries) {
    Random rnd(2024);
    int checked = 0;
    for (int lib = 0; lib < 80; ++lib) {
        // Every tenth library may have up to 4000 tiles, and those also get 2 levels, as lib % 5
        // is 0 there. At most 8 colours are then spread over all the tiles, so long runs of equal
        // distances test the tie order.
        const int count = lib % 10 == 0 ? 1 + rnd.next(4000) : 1 + rnd.next(400);
        const int levels = std::array{2, 4, 8, 32, 256}[lib % 5];
        MosaicState s = stateWith(randomColours(count, levels, 100 + lib), 2);
        for (int cell = 0; cell < 25; ++cell) {
            // In odd libraries the cell uses the same levels as the tiles, so exact matches are
            // common; in even ones it can be any colour.
            const Bgr c = randomColour(rnd, lib % 2 ? levels : 256);
            Window w = candidateWindow(s.index, c, rnd.next(51));
            if (cell % 3 == 0) {  // any contiguous range, not only brightness windows
                const int a = 1 + rnd.next(count), b = 1 + rnd.next(count);
                w = {std::min(a, b), std::max(a, b)};
            }
            // The values cover the closest tile, small and medium draws, the last place in the
            // window, and counts past its end: `rnd.next(w.count() + 5)` reaches count + 4. Both
            // functions must agree on those too.
            for (int r : {0, 1, 3, rnd.next(21), rnd.next(w.count() + 5), w.count() - 1}) {
                // Only `w.count() - 1` can be negative, for an empty window.
                if (r < 0) continue;
                ASSERT_EQ(chooseTileFast(s.index, c, w, r), chooseTileLiteral(s.index, c, w, r))
                    << "library " << lib << " cell " << cell << " r " << r << " window " << w.first << ".."
                    << w.last;
                ++checked;
            }
        }
    }
    // The loops make at most 80 * 25 * 6 = 12000 comparisons. The bound keeps the test from
    // passing with most of them skipped.
    EXPECT_GT(checked, 10000);
}

struct Scene {
    MosaicState s;
    Picture frame;
};

// 8-pixel tiles, `across` tiles across at 4:3, a frame of uniform cells.
Scene scene(int across, int tiles, int levels, std::uint32_t seed) {
    // The library takes `seed` and the frame `seed + 1`, so the frame is not simply a replay of
    // the library's colours. Frame cells are 8 pixels like the tiles, so each mosaic cell covers
    // one uniform colour. For 12 across this gives 96 x 72 pixels and 9 rows; for 30 across, 240 x
    // 180, where 22 rows leave 4 pixel rows over.
    Scene sc{stateWith(randomColours(tiles, levels, seed), 8), {}};
    Picture out(8 * across, 6 * across);
    setMosaicValues(sc.s, across, out);
    sc.frame = randomFrame(out.width(), out.height(), 8, seed + 1);
    return sc;
}

TEST(CreateMosaic, FinishingStepsAtNeutralLeaveTheScaledMosaic) {
    for (bool smooth : {true, false}) {
        Scene sc = scene(12, 300, 16, 5);
        // The incoming picture keeps its 101 x 77 size through the call, while the mosaic is built
        // at 96 x 72 and then scaled to it.
        Picture out = resampleNearest(sc.frame, 101, 77);  // any incoming size
        MosaicParams p;
        p.smooth = smooth;
        ASSERT_TRUE(createMosaic(sc.s, out, p));
        EXPECT_EQ(sc.s.mosaicBitmap.width(), 96);
        EXPECT_EQ(sc.s.mosaicBitmap.height(), 72);
        const Picture expected = smooth ? resampleFastLinear(sc.s.mosaicBitmap, 101, 77)
                                        : resampleNearest(sc.s.mosaicBitmap, 101, 77);
        EXPECT_EQ(out, expected);
    }
}

TEST(CreateMosaic, BlendFourIsNothingAndHundredIsTheFrame) {
    // Each run builds its scene afresh from the same seed, so the tiles chosen are the same and
    // the outputs differ only through `blend`.
    auto run = [](int blend) {
        Scene sc = scene(12, 300, 16, 6);
        Picture out = sc.frame;
        MosaicParams p;
        p.blend = blend;
        EXPECT_TRUE(createMosaic(sc.s, out, p));
        return std::pair{out, sc.frame};
    };
    EXPECT_EQ(run(4).first, run(0).first);
    auto [full, frame] = run(100);
    EXPECT_EQ(full, frame);
    auto [half, frame2] = run(50);
    const Picture mosaic = run(0).first;
    const Bgr m = mosaic.pixel(10, 10), f = frame2.pixel(10, 10), h = half.pixel(10, 10);
    // Expects the mean of mosaic and frame with halves rounded to even. A sum of 7 is 3.5: 7 / 2
    // is the odd 3, so 1 is added and (7 + 1) / 2 = 4. A sum of 5 is 2.5: 5 / 2 is the even 2, and
    // it stays 2.
    EXPECT_EQ(h.r, (m.r + f.r + ((m.r + f.r) % 2 == 1 && ((m.r + f.r) / 2) % 2 == 1 ? 1 : 0)) / 2);
}

// The threshold T is 40 - refresh, and a cell is redrawn once its change reaches T. The cases sit
// on both sides of that edge: at refresh 20 a change of 19 keeps the cell and 20 redraws it.
TEST(CreateMosaic, StaticGateKeepsCellsThatChangedLessThanTheThreshold) {
    struct Case {
        int refresh;
        int change;
        bool redrawn;
    };
    const Case cases[] = {
        {40, 0, true},                    // T = 0 redraws everything
        {0, 39, false},                   // T = 40
        {0, 40, true},  {20, 19, false},  // T = 20
        {20, 20, true},
    };
    for (const Case& c : cases) {
        Scene sc = scene(4, 50, 256, 7);
        // One sample for each of the 4 x 3 cells; as the cells are uniform, it is the cell's
        // colour.
        const Picture previous = resampleNearest(sc.frame, 4, 3);
        Picture out = sc.frame;
        // Change cell (1, 1) by `change` in the green channel, leave the others.
        Bgr cell = out.pixel(8, 8);
        // Moving green towards the middle keeps a change of up to 40 inside 0..255. A wrapped byte
        // would turn a small change into a large one and open the gate.
        cell.g = static_cast<std::uint8_t>(cell.g >= 128 ? cell.g - c.change : cell.g + c.change);
        fillRect(out, {8, 8, 8, 8}, cell);
        sc.s.prevGrid = previous;
        // The old mosaic is filled with a marker colour, so a cell that still shows (1, 2, 3) was
        // kept and not drawn.
        sc.s.mosaicBitmap = Picture(32, 24, {1, 2, 3});
        MosaicParams p;
        p.staticMotion = true;
        p.refresh = c.refresh;
        p.smooth = false;
        ASSERT_TRUE(createMosaic(sc.s, out, p));
        EXPECT_EQ(sc.s.mosaicBitmap.pixel(8, 8) != (Bgr{1, 2, 3}), c.redrawn) << c.refresh << "/" << c.change;
        // Cells without any change are redrawn only when T is 0, that is at refresh 40.
        EXPECT_EQ(sc.s.mosaicBitmap.pixel(0, 0) != (Bgr{1, 2, 3}), c.refresh == 40) << "unchanged cell";
        Picture grid = sc.frame;
        fillRect(grid, {8, 8, 8, 8}, cell);
        // The new grid is stored even where the cell was kept, as for change 19 at refresh 20. The
        // next frame is therefore compared with this one, not with the frame last drawn.
        EXPECT_EQ(sc.s.prevGrid, resampleNearest(grid, 4, 3)) << "the gate remembers this frame's grid";
    }
}

// At the mosaic's own size the output is the mosaic itself, cells kept by the gate included.
TEST(CreateMosaic, OutputOfTheMosaicSizeShowsKeptCells) {
    for (int threads : {1, 2}) {
        Scene sc = scene(4, 50, 256, 7);
        sc.s.workerThreads = threads;
        Picture out = sc.frame;
        fillRect(out, {8, 8, 8, 8}, {255, 255, 255});  // only cell (1, 1) changes
        sc.s.prevGrid = resampleNearest(sc.frame, 4, 3);
        sc.s.mosaicBitmap = Picture(32, 24, {1, 2, 3});
        MosaicParams p;
        p.staticMotion = true;
        p.refresh = 0;
        p.smooth = false;
        ASSERT_TRUE(createMosaic(sc.s, out, p));
        // Kept cells are not drawn in this frame, so the output must take them from the mosaic
        // bitmap. An output assembled only from freshly drawn tiles would miss them, with one
        // thread or two.
        EXPECT_EQ(out, sc.s.mosaicBitmap) << threads;
        EXPECT_EQ(out.pixel(0, 0), (Bgr{1, 2, 3})) << threads;
        EXPECT_NE(out.pixel(8, 8), (Bgr{1, 2, 3})) << threads;
    }
}

TEST(CreateMosaic, RandomTilesLeaveTheRowsBelowTheGrid) {
    MosaicState s = stateWith(randomColours(48, 256, 8), 24);  // sheet of 7 x 7 cells
    // The ratio has to be set before setMosaicValues, which derives the size from it: 36 * 24 =
    // 864 wide and 864 * 9 / 16 = 486 high. Only 20 whole rows of 24 fit, 480 pixels, which leaves
    // 6 rows for the marker.
    s.videoRatio = 16.0f / 9.0f;
    Picture out(10, 10);
    setMosaicValues(s, 36, out);
    ASSERT_EQ(out.height(), 486);
    ASSERT_EQ(s.geometry.tilesY, 20);
    const Bgr marker{1, 2, 3};
    out.fill(marker);
    MosaicParams p;
    p.randomTiles = true;
    p.blend = 100;  // no finishing step applies to random tiles
    ASSERT_TRUE(createMosaic(s, out, p));
    for (int y = 480; y < 486; ++y)
        for (int x = 0; x < 864; x += 7) ASSERT_EQ(out.pixel(x, y), marker);
    // Every cell is one of the first SheetSize - 2 columns and rows of the sheet.
    for (int cy = 0; cy < 20; ++cy)
        for (int cx = 0; cx < 36; ++cx) {
            const Picture cell = cutRect(out, {cx * 24, cy * 24, 24, 24});
            bool found = false;
            // The sheet has 7 cells a side, so 7 - 2 = 5 columns and rows may supply tiles. The
            // whole cell is compared, which also catches a tile drawn at a shifted position.
            for (int c = 0; c < 5 && !found; ++c)
                for (int r = 0; r < 5 && !found; ++r)
                    found = cell == cutRect(s.tileSheet, {c * 24, r * 24, 24, 24});
            ASSERT_TRUE(found) << cx << "," << cy;
        }
}

TEST(CreateMosaic, RandomTilesOfSmallLibrariesComeFromAllTheirTiles) {
    // Sheets of 1 to 3 cells a side have no cell left once the last two rows and columns are left out;
    // from 4 cells a side on the rule holds (all tiles in use there, the last two never drawn).
    struct Case {
        int tiles;
        int drawable;  // distinct tiles that may appear
    };
    // With 12 or 16 tiles the sheet is 4 cells a side, leaving 2 x 2 = 4 drawable tiles. Up to 9
    // tiles fit a sheet of at most 3 a side, where all of them can appear.
    const Case cases[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {9, 9}, {12, 4}, {16, 4}};
    for (const Case& c : cases) {
        std::vector<Bgr> colours;
        // Blue values of 15 * i + 10 are distinct and fit a byte, the largest being 235. A pixel
        // is a tile colour only if blue - 10 divides by 15; the magenta background fails, as 245
        // leaves 5.
        for (int i = 0; i < c.tiles; ++i)
            colours.push_back(Bgr{static_cast<std::uint8_t>(15 * i + 10), 0, 0});
        MosaicState s = stateWith(colours, 8);
        Picture out(4, 3);
        setMosaicValues(s, 36, out);
        MosaicParams p;
        p.randomTiles = true;
        ASSERT_TRUE(createMosaic(s, out, p));
        std::set<int> seen;
        for (int cy = 0; cy < s.geometry.tilesY; ++cy)
            for (int cx = 0; cx < s.geometry.tilesX; ++cx) {
                const Bgr px = out.pixel(cx * 8 + 4, cy * 8 + 4);
                ASSERT_EQ((px.b - 10) % 15, 0) << c.tiles << " tiles: not a tile's colour";
                seen.insert(px.b);
            }
        // An exact count needs every drawable tile to turn up, so the grid is made 36 tiles across
        // to give far more cells than there are tiles.
        EXPECT_EQ(static_cast<int>(seen.size()), c.drawable) << c.tiles << " tiles";
    }
}

TEST(CreateMosaic, AFailedFrameLeavesTheGridPicture) {
    Scene sc = scene(6, 40, 256, 9);
    const Picture prev(6, 4, {7, 7, 7});
    sc.s.prevGrid = prev;
    sc.s.index.tileCount = 0;  // an index that fits no tile set
    Picture out = sc.frame;
    MosaicParams p;
    p.staticMotion = true;
    // Refresh 40 makes the threshold 0, so no cell can be kept and the frame has to choose tiles
    // from the unusable index.
    p.refresh = 40;
    EXPECT_FALSE(createMosaic(sc.s, out, p));
    // On failure the output is left at one pixel per cell, 6 x 4, and not restored to the frame's
    // size. A caller must check the result before using the picture.
    EXPECT_EQ(out, resampleFastLinear(sc.frame, 6, 4));
    // The previous grid stays as it was, so a failed frame does not become the reference for the
    // static gate.
    EXPECT_EQ(sc.s.prevGrid, prev);
}

TEST(CreateMosaic, WithoutGeometryThePictureIsLeftAlone) {
    MosaicState s;  // no library, no geometry
    createWorkBitmaps(s);
    Picture out(20, 10, {9, 8, 7});
    EXPECT_FALSE(createMosaic(s, out, MosaicParams{}));
    EXPECT_EQ(out, Picture(20, 10, {9, 8, 7}));
    MosaicParams random;
    random.randomTiles = true;
    // Without geometry the random mode reports success where the normal mode reports failure, yet
    // neither touches the picture.
    EXPECT_TRUE(createMosaic(s, out, random));
    EXPECT_EQ(out, Picture(20, 10, {9, 8, 7}));
}

TEST(CreateMosaic, ResultDoesNotDependOnThreadsOrOnTheFastPath) {
    struct Run {
        Picture out;
        Picture mosaic;
        std::uint32_t random;
    };
    auto run = [](int threads, bool literal, int levels) {
        Scene sc = scene(60, 1297, levels, 10);
        sc.s.workerThreads = threads;
        // Seeding comes after the scene is built, so each run starts choosing tiles from the same
        // point of the random sequence.
        sc.s.random.seed(99);
        Picture out = sc.frame;
        MosaicParams p;
        p.saturation = 30;
        p.contrast = 20;
        p.red = -10;
        p.blend = 25;
        EXPECT_TRUE(literal ? createMosaicLiteral(sc.s, out, p) : createMosaic(sc.s, out, p));
        return Run{out, sc.s.mosaicBitmap, sc.s.random.state()};
    };
    // Four levels allow only 4 * 4 * 4 = 64 colours for 1297 tiles, so many tiles tie; 256 levels
    // make ties rare. The reference is the literal path on one thread.
    for (int levels : {4, 256}) {
        const Run reference = run(1, true, levels);
        for (int threads : {1, 2, 3}) {
            const Run r = run(threads, false, levels);
            EXPECT_EQ(r.mosaic, reference.mosaic) << threads;
            EXPECT_EQ(r.out, reference.out) << threads;
            // Equal pictures are not enough: the generator must also end in the same state, or the
            // next frame would choose other tiles.
            EXPECT_EQ(r.random, reference.random) << threads;
        }
    }
}

// Frames in a row, the first without a previous grid (every cell drawn, rows made by the workers), the
// next through the static gate (cells in order): fast and literal alike for the controls that change the
// draws.
TEST(CreateMosaic, FramesInARowEqualTheLiteralPathForEveryDrawCount) {
    struct Case {
        int distance, quality;
        bool staticMotion;
    };
    const Case cases[] = {{0, 40, false}, {1, 0, false}, {4, 50, true}, {20, 0, true}, {20, 50, false}};
    for (const Case& c : cases) {
        auto run = [&](bool literal) {
            // The scene lives across the three frames, so the grid, the mosaic and the random
            // state of one frame carry over into the next.
            Scene sc = scene(30, 400, 256, 12);
            sc.s.workerThreads = 2;
            sc.s.random.seed(5);
            MosaicParams p;
            p.distance = c.distance;
            p.quality = c.quality;
            p.staticMotion = c.staticMotion;
            p.refresh = 10;
            std::vector<Picture> outs;
            for (int frame = 0; frame < 3; ++frame) {
                Picture out = sc.frame;
                // The patch moves by 16 and 8 pixels a frame and its blue goes 0, 90, 180, so with
                // the gate on some cells change while the rest of the frame stays the same.
                fillRect(out, {16 * frame, 8 * frame, 40, 40},
                         {static_cast<std::uint8_t>(90 * frame), 200, 30});
                EXPECT_TRUE(literal ? createMosaicLiteral(sc.s, out, p) : createMosaic(sc.s, out, p));
                outs.push_back(out);
            }
            return std::pair{outs, sc.s.random.state()};
        };
        const auto fast = run(false), literal = run(true);
        for (std::size_t i = 0; i < fast.first.size(); ++i)
            EXPECT_EQ(fast.first[i], literal.first[i]) << "distance " << c.distance << " frame " << i;
        EXPECT_EQ(fast.second, literal.second) << "distance " << c.distance;
    }
}

// The mosaic of a view equals that of the picture it shows, frame after frame (the second through the
// static gate where it is on), also where the view must be made (detail, blend, nearest pixel, random
// tiles): output, tiles and random sequence alike.
TEST(CreateMosaic, AViewGivesTheMosaicOfThePictureItShows) {
    struct Case {
        const char* what;
        int sw, sh;
        bool mirror, staticMotion, detail, smooth, randomTiles;
        int blend;
    };
    const Case cases[] = {
        {"enlarged", 161, 117, false, false, false, true, false, 0},
        {"reduced and mirrored", 333, 251, true, false, false, true, false, 4},
        {"static gate", 161, 117, true, true, false, true, false, 0},
        {"detail", 161, 117, false, false, true, true, false, 0},
        {"blend", 161, 117, false, false, false, true, false, 30},
        {"nearest pixel", 161, 117, false, true, false, false, false, 0},
        {"random tiles", 161, 117, false, false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MosaicParams p;
        p.staticMotion = c.staticMotion;
        p.detail = c.detail;
        p.smooth = c.smooth;
        p.randomTiles = c.randomTiles;
        p.blend = c.blend;
        p.refresh = 10;
        // Two equal scenes with equal seeds run side by side, one fed the rendered picture and the
        // other the view, so any difference comes from the way the frame is supplied.
        Scene made = scene(30, 400, 256, 12), viewed = scene(30, 400, 256, 12);
        made.s.random.seed(3);
        viewed.s.random.seed(3);
        Picture viewedOut;
        for (int frame = 0; frame < 2; ++frame) {
            // The seed is the same for both frames, so only the patch differs and the gate has
            // cells to keep. One-pixel cells make neighbouring pixels differ, which exposes a
            // sample taken one position off.
            Picture src = randomFrame(c.sw, c.sh, 1, 20);
            fillRect(src, {10 * frame, 0, 60, 40}, {static_cast<std::uint8_t>(90 * frame), 200, 30});
            const NearestView view(src, made.frame.width(), made.frame.height(), c.mirror, c.mirror);
            Picture madeOut;
            view.render(madeOut);
            EXPECT_TRUE(createMosaic(made.s, madeOut, p));
            // `viewedOut` is declared outside the loop, so the second frame is written into a
            // picture that still holds the first result.
            EXPECT_TRUE(createMosaicOfView(viewed.s, view, viewedOut, p));
            EXPECT_EQ(viewedOut, madeOut) << "frame " << frame;
            EXPECT_EQ(viewed.s.mosaicBitmap, made.s.mosaicBitmap) << "frame " << frame;
            EXPECT_EQ(viewed.s.random.state(), made.s.random.state()) << "frame " << frame;
        }
    }
}

TEST(CreateMosaic, TilesBeyondTheSheetDrawBlack) {
    // Six tiles declared on a sheet of 2 x 2 cells: tiles 5 and 6 lie right of the sheet and measure black.
    MosaicState s;
    Picture sheet(16, 16, {200, 200, 200});
    installTileSheet(s, sheet, 8, 6, 2);
    Picture out(32, 24);
    setMosaicValues(s, 4, out);
    out.fill({0, 0, 0});
    s.mosaicBitmap = Picture(32, 24, {1, 2, 3});  // whatever was there before must be overdrawn
    MosaicParams p;
    // Against a black cell tiles 5 and 6 are at distance 0 and the four light tiles at 600. A
    // distance of 2 lets the choice fall on either of the black ones and on nothing else.
    p.distance = 2;
    ASSERT_TRUE(createMosaic(s, out, p));
    EXPECT_EQ(s.mosaicBitmap, Picture(32, 24, {0, 0, 0}));
    EXPECT_EQ(out, Picture(32, 24, {0, 0, 0}));
}

TEST(CreateMosaic, TextHookReplacesTheMosaic) {
    Scene sc = scene(4, 20, 256, 11);
    Picture out = sc.frame;
    int calls = 0;
    // The hook receives the output picture itself. The exact comparison at the end shows that
    // nothing is drawn or finished over what it painted.
    sc.s.textMosaic = [&](Picture& o) {
        ++calls;
        o.fill({5, 5, 5});
    };
    MosaicParams p;
    p.text = true;
    EXPECT_TRUE(createMosaic(sc.s, out, p));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out, Picture(32, 24, {5, 5, 5}));
}

}  // namespace
}  // namespace vorlind
