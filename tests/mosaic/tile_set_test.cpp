// Tile set preparation: the paired sort, measuring, the colour index, rotation and crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/random.h"
#include "mosaic/tile_set.h"

namespace vorlind {
namespace {

// 1-based vectors with a dummy entry 0.
std::vector<std::int32_t> oneBased(std::initializer_list<std::int32_t> v) {
    std::vector<std::int32_t> out{-999};
    out.insert(out.end(), v);
    return out;
}

TEST(SortPairs, LeavesEqualKeysInTheShellSortsOrder) {
    struct Case {
        std::vector<std::int32_t> keys, companions, sortedKeys, sortedCompanions;
    };
    const Case cases[] = {
        {oneBased({5, 3, 5, 1}), oneBased({'a', 'b', 'c', 'd'}), oneBased({1, 3, 5, 5}),
         oneBased({'d', 'b', 'a', 'c'})},
        {oneBased({7, 2, 7, 2, 7}), oneBased({'a', 'b', 'c', 'd', 'e'}), oneBased({2, 2, 7, 7, 7}),
         oneBased({'b', 'd', 'a', 'c', 'e'})},
        {oneBased({4}), oneBased({'a'}), oneBased({4}), oneBased({'a'})},
    };
    for (Case c : cases) {
        sortPairs(c.keys, c.companions, static_cast<int>(c.keys.size()) - 1);
        EXPECT_EQ(c.keys, c.sortedKeys);
        EXPECT_EQ(c.companions, c.sortedCompanions);
    }
}

TEST(SortPairs, SortsAndPermutesAndNeverTouchesEntryZero) {
    Random rnd(7);
    for (int n : {0, 2, 17, 100, 3500}) {
        std::vector<std::int32_t> keys(n + 1), comp(n + 1);
        keys[0] = comp[0] = 12345;
        for (int i = 1; i <= n; ++i) keys[i] = rnd.next(20), comp[i] = i;
        const std::vector<std::int32_t> before = keys;
        sortPairs(keys, comp, n);
        EXPECT_EQ(keys[0], 12345);
        EXPECT_EQ(comp[0], 12345);
        EXPECT_TRUE(std::is_sorted(keys.begin() + 1, keys.end()));
        for (int i = 1; i <= n; ++i) EXPECT_EQ(keys[i], before[comp[i]]);
        std::vector<std::int32_t> ids(comp.begin() + 1, comp.end());
        std::sort(ids.begin(), ids.end());
        std::vector<std::int32_t> expected(n);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(ids, expected);
    }
}

TEST(SheetLayout, FilledColumnByColumn) {
    EXPECT_EQ(tileCell(1, 36, 24, 24), (Rect{0, 0, 24, 24}));
    EXPECT_EQ(tileCell(36, 36, 24, 24), (Rect{0, 35 * 24, 24, 24}));
    EXPECT_EQ(tileCell(37, 36, 24, 16), (Rect{24, 0, 24, 16}));
    EXPECT_EQ(tileCell(1297, 36, 24, 24), (Rect{36 * 24, 0, 24, 24}));  // beyond the sheet's right edge
    const std::pair<int, int> sizes[] = {{1297, 36}, {991, 31}, {1250, 35}, {979, 31},
                                         {1, 1},     {0, 1},    {5, 2},     {6, 3}};
    for (auto [count, size] : sizes) EXPECT_EQ(sheetSizeFor(count), size) << count;
}

// A tile of `side` pixels whose sampled pixels are `sampled` and all others `other`.
Picture sampledTile(int side, int step, Bgr sampled, Bgr other) {
    Picture t(side, side, other);
    for (int y = 0; y <= side - 2; y += step)
        for (int x = 0; x <= side - 2; x += step) t.setPixel(x, y, sampled);
    return t;
}

TEST(MeasureTileColour, SamplesASparseGridWithoutTheLastRowAndColumn) {
    struct Case {
        int side, step, samplesPerSide;
    };
    for (const Case c : {Case{24, 3, 8}, Case{12, 2, 6}, Case{60, 8, 8}, Case{2, 1, 1}}) {
        const TileColour m = measureTileColour(sampledTile(c.side, c.step, {10, 20, 30}, {255, 255, 255}));
        EXPECT_EQ(m.blue, 10) << c.side;
        EXPECT_EQ(m.green, 20) << c.side;
        EXPECT_EQ(m.red, 30) << c.side;
        // (30 + 20 + 10) * 33.333 = 1999.98
        EXPECT_EQ(m.brightness, 2000) << c.side;

        // Sample count: one sample raised by n*k moves the mean by k exactly when there are n samples.
        const int n = c.samplesPerSide * c.samplesPerSide;
        Picture t = sampledTile(c.side, c.step, {0, 0, 0}, {255, 255, 255});
        t.setPixel(0, 0, {0, 0, static_cast<std::uint8_t>(std::min(255, n * 3))});
        if (n * 3 <= 255) {
            EXPECT_EQ(measureTileColour(t).red, 3) << c.side;
        }
    }
}

TEST(MeasureTileColour, MeansRoundHalfToEven) {
    struct Case {
        std::uint8_t low, high;
        int mean;
    };
    // Half the 64 samples of a 24-pixel tile at `low`, half at `high`.
    for (const Case c : {Case{10, 11, 10}, Case{11, 12, 12}, Case{0, 1, 0}, Case{254, 255, 254}}) {
        Picture t(24, 24);
        int i = 0;
        for (int y = 0; y <= 21; y += 3)
            for (int x = 0; x <= 21; x += 3, ++i) {
                const std::uint8_t v = (i % 2) ? c.high : c.low;
                t.setPixel(x, y, {v, v, v});
            }
        const TileColour m = measureTileColour(t);
        EXPECT_EQ(m.red, c.mean);
        EXPECT_EQ(m.green, c.mean);
        // Brightness from the unrounded means: 3 * (low + 0.5) * 33.333.
        EXPECT_EQ(m.brightness, static_cast<int>(std::lround((3 * (c.low + 0.5)) * 33.333))) << int(c.low);
    }
}

// A sheet of uniform grey tiles with the given grey values, tiles of `side` pixels.
Picture greySheet(const std::vector<int>& greys, int side) {
    const int size = sheetSizeFor(static_cast<int>(greys.size()));
    Picture sheet(size * side, size * side);
    for (int n = 1; n <= static_cast<int>(greys.size()); ++n) {
        const auto g = static_cast<std::uint8_t>(greys[n - 1]);
        fillRect(sheet, tileCell(n, size, side, side), {g, g, g});
    }
    return sheet;
}

TEST(BuildTileIndex, OrdersByBrightnessAndIndexesFirstPositions) {
    const std::vector<int> greys = {200, 40, 40, 100, 40, 40, 50, 50};
    const int size = sheetSizeFor(8);
    const TileIndex ix = buildTileIndex(greySheet(greys, 4), 4, 4, 8, size);
    ASSERT_EQ(ix.tileCount, 8);
    EXPECT_TRUE(std::is_sorted(ix.brightness.begin() + 1, ix.brightness.end()));
    for (int p = 1; p <= 8; ++p) EXPECT_EQ(ix.posRed[p], greys[ix.order[p] - 1]);
    // Levels 40 (positions 1..4), 50 (5, 6), 100 (7), 200 (8). Level 40's entry holds position 1, the
    // unfilled mark, so it and everything below interpolate towards position 5: 3, 4, 4, ...
    EXPECT_EQ(ix.brightIndex[0], 1);
    EXPECT_EQ(ix.brightIndex[1], 1);
    EXPECT_EQ(ix.brightIndex[2], 3);
    for (int j = 3; j <= 49; ++j) EXPECT_EQ(ix.brightIndex[j], 4) << j;
    EXPECT_EQ(ix.brightIndex[50], 5);
    EXPECT_EQ(ix.brightIndex[51], 6);  // (5 + 7) / 2
    EXPECT_EQ(ix.brightIndex[100], 7);
    EXPECT_EQ(ix.brightIndex[200], 8);
    EXPECT_EQ(ix.brightIndex[255], 8);
    EXPECT_TRUE(std::is_sorted(ix.brightIndex.begin(), ix.brightIndex.end()));
}

TEST(BuildTileIndex, LaterTilesOfALevelDoNotMoveItsEntry) {
    // Darkest level 10 fills nothing (position 1); level 20 starts at position 3 and has four tiles.
    const TileIndex ix = buildTileIndex(greySheet({20, 10, 20, 10, 20, 20}, 4), 4, 4, 6, sheetSizeFor(6));
    EXPECT_EQ(ix.brightIndex[20], 3);
}

TEST(BuildTileIndex, OneTileLibraryIsAllOnes) {
    const TileIndex ix = buildTileIndex(greySheet({128}, 24), 24, 24, 1, 1);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(ix.brightIndex[v], 1) << v;
    EXPECT_EQ(ix.order[1], 1);
}

TEST(BuildTileIndex, TilesBeyondTheSheetMeasureBlackAndReadNothingOutside) {
    // Six tiles declared on a sheet of 2 x 2 cells: tiles 5 and 6 lie right of the sheet.
    Picture sheet(8, 8, {90, 90, 90});
    const TileIndex ix = buildTileIndex(sheet, 4, 4, 6, 2);
    EXPECT_EQ(ix.red[5], 0);
    EXPECT_EQ(ix.red[6], 0);
    EXPECT_EQ(ix.red[4], 90);
    EXPECT_EQ(ix.order[1] + ix.order[2], 11);  // the two black tiles sort first
}

// Sheet with a distinct pattern per cell, so that rotations are visible.
Picture patternSheet(int side, int cells) {
    Picture p(side * cells, side * cells);
    Random rnd(11);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            p.setPixel(x, y, {std::uint8_t(rnd.next(256)), std::uint8_t(x), std::uint8_t(y)});
    return p;
}

TEST(RotateTiles, TurnsEachCellAndAlwaysStartsFromTheLoadedSheet) {
    const int t = 6, size = 3, count = 8;  // the ninth cell is not a tile and stays as it was
    MosaicState s;
    installTileSheet(s, patternSheet(t, size), t, count, size);
    const Picture loaded = s.loadedSheet;

    recreateTiles(s, true, true, 0);
    const Picture cw = s.tileSheet;
    for (int n = 1; n <= count; ++n) {
        const Rect c = tileCell(n, size, t, t);
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < t; ++x)
                ASSERT_EQ(cw.pixel(c.x + t - 1 - y, c.y + x), loaded.pixel(c.x + x, c.y + y)) << n;
    }
    const Rect last = tileCell(9, size, t, t);
    EXPECT_EQ(cutRect(cw, last), cutRect(loaded, last));

    // CW then CCW: anticlockwise from the package's sheet, not back to it.
    recreateTiles(s, true, false, 0);
    const Picture ccw = s.tileSheet;
    EXPECT_FALSE(ccw == loaded);
    for (int n = 1; n <= count; ++n) {
        const Rect c = tileCell(n, size, t, t);
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < t; ++x)
                ASSERT_EQ(ccw.pixel(c.x + y, c.y + t - 1 - x), loaded.pixel(c.x + x, c.y + y)) << n;
    }
    // Four quarter turns of a sheet give it back.
    Picture turned = loaded;
    for (int i = 0; i < 4; ++i) turned = rotateTiles(turned, t, size * size, size, true);
    EXPECT_EQ(turned, loaded);
}

TEST(CropTiles, KeepsTheMiddleRowsOfEveryCell) {
    EXPECT_EQ(croppedTileHeight(24, 50), 16);
    EXPECT_EQ(croppedTileHeight(24, 25), 19);  // 19.2
    EXPECT_EQ(croppedTileHeight(24, 0), 24);

    const int t = 24, size = 2;
    MosaicState s;
    installTileSheet(s, patternSheet(t, size), t, 3, size);
    const TileIndex before = s.index;
    recreateTiles(s, false, true, 50);
    EXPECT_EQ(s.tileHeight, 16);
    ASSERT_EQ(s.tileSheet.width(), 48);
    ASSERT_EQ(s.tileSheet.height(), 32);
    for (int i = 0; i < size; ++i)  // all cells, also the one beyond the tile count
        for (int j = 0; j < size; ++j)
            EXPECT_EQ(cutRect(s.tileSheet, {i * t, j * 16, t, 16}),
                      cutRect(s.loadedSheet, {i * t, j * t + 4, t, 16}));
    // The index stays that of the unrotated, uncropped tiles.
    EXPECT_EQ(s.index.order, before.order);
    EXPECT_EQ(s.index.red, before.red);

    // Aspect 0: no crop, square tiles.
    recreateTiles(s, false, true, 0);
    EXPECT_EQ(s.tileHeight, 24);
    EXPECT_EQ(s.tileSheet, s.loadedSheet);
}

}  // namespace
}  // namespace vorlind
