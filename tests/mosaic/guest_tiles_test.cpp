// Tiles added to and taken from a tile set in place, and guests merged into a library, against the
// index and layout a fresh build of the same sheets gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "mosaic/guest_tiles.h"
#include "mosaic/matcher.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/random.h"
#include "mosaic/tile_layout.h"
#include "mosaic/tile_set.h"
#include "mosaic/tile_set_edit.h"

namespace vorlind {
namespace {

// A tile of a few flat colours from a small palette, so that many tiles share a brightness and the
// order of equal keys matters.
Picture randomTile(Random& rnd, int w, int h) {
    static const Bgr palette[] = {{10, 10, 10},    {200, 40, 40},   {40, 200, 40}, {40, 40, 200},
                                  {128, 128, 128}, {250, 250, 250}, {40, 40, 40}};
    // Three or four draws make a tile, and later fills cover earlier ones: the base colour, the
    // left half, then in one case of three the bottom half. Changing the number of draws changes
    // every later tile of a seeded test.
    Picture t(w, h, palette[rnd.next(7)]);
    fillRect(t, {0, 0, w / 2, h}, palette[rnd.next(7)]);
    if (rnd.next(3) == 0) fillRect(t, {0, h / 2, w, h - h / 2}, palette[rnd.next(7)]);
    return t;
}

// A library installed as a load installs it: `count` random tiles of `width` on a sheet of the
// builder's size.
MosaicState library(Random& rnd, int count, int width) {
    // The side is above the square root, so at least one cell stays free: 30 tiles give 5 + 1 = 6,
    // a sheet of 36 cells.
    const int size = static_cast<int>(std::sqrt(count)) + 1;
    Picture sheet(size * width, size * width);
    // Tile numbers start at 1; 0 is what the edit calls return for a refusal.
    for (int n = 1; n <= count; ++n) {
        const Rect c = tileCell(n, size, width, width);
        copyRect(randomTile(rnd, width, width), {0, 0, width, width}, sheet, c.x, c.y);
    }
    MosaicState s;
    installTileSheet(s, std::move(sheet), width, count, size);
    return s;
}

// The index and layout of `s` equal a fresh build's of its sheets.
void expectFreshIndex(const MosaicState& s, const char* step) {
    SCOPED_TRACE(step);
    // The colours are indexed from the loaded sheet with its square cells, so width is passed for
    // height too. Rotating or cropping the working tiles must not change the index.
    const TileIndex fresh = buildTileIndex(s.loadedSheet, s.tileWidth, s.tileWidth, s.tileCount, s.sheetSize);
    const TileIndex& ix = s.index;
    // A wrong count stops the check here, before the long arrays are compared and printed.
    ASSERT_EQ(ix.tileCount, fresh.tileCount);
    EXPECT_EQ(s.tileCount, fresh.tileCount);
    EXPECT_EQ(ix.red, fresh.red);
    EXPECT_EQ(ix.green, fresh.green);
    EXPECT_EQ(ix.blue, fresh.blue);
    EXPECT_EQ(ix.brightness, fresh.brightness);
    // Compared element by element: tiles of equal brightness must stand in the same order as after
    // a full build, not merely be present.
    EXPECT_EQ(ix.order, fresh.order);
    EXPECT_EQ(ix.brightIndex, fresh.brightIndex);
    EXPECT_EQ(ix.posRed, fresh.posRed);
    EXPECT_EQ(ix.posGreen, fresh.posGreen);
    EXPECT_EQ(ix.posBlue, fresh.posBlue);
    // Unlike the index, the layout comes from the working sheet and its possibly cropped tile
    // height. It is compared only when the state keeps one and there are tiles to lay out.
    if (s.withLayout && fresh.tileCount > 0) {
        const TileLayout l = buildTileLayout(s.tileSheet, s.tileWidth, s.tileHeight, s.sheetSize, fresh);
        EXPECT_TRUE(s.layout.fits(s.index));
        EXPECT_EQ(s.layout.stride, l.stride);
        EXPECT_EQ(s.layout.samples, l.samples);
    }
}

TEST(TileSetEditor, RandomAddsAndRemovesKeepTheIndexOfAFreshBuild) {
    struct Case {
        int libraryTiles, width;
        bool rotate;
        int aspect;
        bool withLayout;
    };
    const Case cases[] = {
        {0, 24, false, 0, true},   {1, 24, false, 0, true},  {30, 24, true, 0, true},
        {97, 20, false, 50, true}, {60, 16, true, 25, true}, {45, 24, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.libraryTiles << " tiles of " << c.width);
        Random rnd(static_cast<std::uint32_t>(c.libraryTiles * 31 + c.width));
        // The helper is asked for at least one tile, so that even the case of 0 tiles has a sheet;
        // the install below then sets the real count.
        MosaicState s = library(rnd, std::max(c.libraryTiles, 1), c.width);
        s.withLayout = c.withLayout;
        // Installed again so that the chosen withLayout and the real tile count take effect. The
        // sheet is passed as a copy because the state's own sheet is what the install replaces.
        installTileSheet(s, Picture(s.loadedSheet), c.width, c.libraryTiles, s.sheetSize);
        recreateTiles(s, c.rotate, true, c.aspect);
        TileSetEditor editor;
        editor.attach(s);
        expectFreshIndex(s, "attached");
        // Must match the arguments of recreateTiles above, or added tiles would be turned or
        // cropped differently from the library's.
        const TileAdjustment adjust{c.rotate, true, c.aspect};
        for (int step = 0; step < 120; ++step) {
            // Two steps in five remove a tile, so the set grows by about 24 over 120 steps. The
            // smallest cases start with a sheet of 2 x 2 cells and therefore have to outgrow it.
            if (s.tileCount > 0 && rnd.next(5) < 2) {
                const int n = 1 + rnd.next(s.tileCount);
                const int before = s.tileCount;
                // Cut out before the removal, which moves this tile and gives up its old cell.
                const Picture last = cutRect(s.loadedSheet, tileCell(before, s.sheetSize, c.width, c.width));
                // The result is the old number of the tile that moved, which is the last one. When
                // the last tile itself is removed, that is also n.
                EXPECT_EQ(editor.remove(s, n), before);
                // The last tile took the freed number.
                if (n != before) {
                    EXPECT_EQ(cutRect(s.loadedSheet, tileCell(n, s.sheetSize, c.width, c.width)), last);
                }
            } else {
                // Guests come in their own size; merging gives the square tile for the loaded
                // sheet and the turned and cropped one for the working sheet.
                const MergedTile t =
                    mergedTile(randomTile(rnd, kGuestTileSize, kGuestTileSize), c.width, adjust);
                // A new tile goes to the end, so its number equals the new count.
                EXPECT_EQ(editor.add(s, t.loaded, t.working), s.tileCount);
            }
            expectFreshIndex(s, "step");
            // One broken step would make the following ones fail as well, so the first failure
            // ends the test.
            if (HasFailure()) return;
        }
    }
}

TEST(TileSetEditor, RefusesWhatDoesNotFit) {
    Random rnd(3);
    MosaicState s = library(rnd, 10, 24);
    TileSetEditor editor;
    editor.attach(s);
    EXPECT_EQ(editor.add(s, Picture(20, 20), Picture(20, 20)), 0);  // not the tile size
    // Valid numbers are 1 to 10 here, so 0 and 11 are the nearest ones outside on either side.
    EXPECT_EQ(editor.remove(s, 0), 0);
    EXPECT_EQ(editor.remove(s, 11), 0);
    EXPECT_EQ(s.tileCount, 10);

    MosaicState full = library(rnd, kMaxTiles, 12);
    TileSetEditor fullEditor;
    fullEditor.attach(full);
    // The picture has the right size, so only the full set can be the reason for the refusal.
    EXPECT_EQ(fullEditor.add(full, Picture(12, 12), Picture(12, 12)), 0);
    EXPECT_EQ(full.tileCount, kMaxTiles);
}

// Which tiles the set holds: each tile's picture, as loaded.
std::multiset<std::vector<std::uint8_t>> tilesOf(const MosaicState& s) {
    // A multiset, because numbers may differ between two sets with the same tiles, and because the
    // small palette makes identical tiles likely, which must be counted and not merged.
    std::multiset<std::vector<std::uint8_t>> out;
    for (int n = 1; n <= s.tileCount; ++n) {
        const Picture t = cutRect(s.loadedSheet, tileCell(n, s.sheetSize, s.tileWidth, s.tileWidth));
        std::vector<std::uint8_t> bytes;
        // Copied row by row, three bytes a pixel, so that padding at the end of a row does not
        // enter the comparison.
        for (int y = 0; y < t.height(); ++y) bytes.insert(bytes.end(), t.row(y), t.row(y) + 3 * t.width());
        out.insert(bytes);
    }
    return out;
}

TEST(GuestTiles, KeepThePlacesAndTheCapacityAndGiveLibraryTilesBack) {
    struct Case {
        int libraryTiles, places;
    };
    // A small library with few places; a library that fills the set with guests pushing library tiles
    // out; one that exceeds what guests and library may hold together.
    const Case cases[] = {{20, 5}, {kMaxTiles - 3, 8}, {kMaxTiles, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.libraryTiles << " library tiles, " << c.places << " places");
        Random rnd(static_cast<std::uint32_t>(c.libraryTiles));
        MosaicState s = library(rnd, c.libraryTiles, 12);
        // Kept untouched as the source of the library tiles, since adding and removing guests
        // changes the sheet of s.
        const MosaicState original = s;
        GuestTiles guests;
        guests.attach(s, {}, c.places);
        std::vector<std::pair<std::uint64_t, Picture>> added;  // oldest first, all ever added
        std::vector<std::uint64_t> present;
        for (int step = 0; step < 40; ++step) {
            if (!present.empty() && rnd.next(4) == 0) {
                const std::uint64_t id = present[rnd.next(static_cast<int>(present.size()))];
                EXPECT_TRUE(guests.remove(s, id));
                present.erase(std::find(present.begin(), present.end(), id));
                EXPECT_EQ(guests.tileOf(id), 0);
            } else {
                // The step makes the id unique, so a guest that was removed is never added again
                // under the same id.
                const std::uint64_t id = 1000 + step;
                added.emplace_back(id, randomTile(rnd, kGuestTileSize, kGuestTileSize));
                const int n = guests.add(s, id, added.back().second);
                EXPECT_GT(n, 0);
                EXPECT_EQ(guests.newestTile(), n);
                present.push_back(id);
                // The model of the expected behaviour: with all places taken, the oldest guest
                // leaves for the new one.
                if (static_cast<int>(present.size()) > c.places) present.erase(present.begin());
            }
            ASSERT_EQ(std::vector<std::uint64_t>(guests.guests().begin(), guests.guests().end()), present);
            // Guests take precedence over library tiles at the capacity. With kMaxTiles - 3
            // library tiles, three guests fit beside them; eight guests leave kMaxTiles - 8, so
            // five library tiles are out until guests go.
            const int libraryIn = std::min(c.libraryTiles, kMaxTiles - static_cast<int>(present.size()));
            ASSERT_EQ(guests.libraryTilesInSet(), libraryIn);
            ASSERT_EQ(s.tileCount, libraryIn + static_cast<int>(present.size()));
            // The set holds library tiles 1..libraryIn and the present guests, each where tileOf says.
            std::multiset<std::vector<std::uint8_t>> expected;
            // Only what tilesOf reads is filled in: tile size, sheet size, sheet and count. This
            // state has no index and cannot make a mosaic.
            MosaicState want;
            want.tileWidth = want.tileHeight = 12;
            want.sheetSize = s.sheetSize;
            want.loadedSheet = Picture(s.loadedSheet.width(), s.loadedSheet.height());
            want.tileCount = libraryIn;
            copyRect(original.loadedSheet,
                     {0, 0, original.loadedSheet.width(), original.loadedSheet.height()}, want.loadedSheet, 0,
                     0);
            for (std::uint64_t id : present) {
                const auto it =
                    std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == id; });
                // Merged anew from the guest's original picture, so a tile damaged by earlier
                // moves would show.
                const Picture tile = mergedTile(it->second, 12, {}).loaded;
                const int n = guests.tileOf(id);
                ASSERT_GT(n, 0);
                EXPECT_EQ(cutRect(s.loadedSheet, tileCell(n, s.sheetSize, 12, 12)), tile);
                // The model puts the guests after the library tiles, oldest first. The real set
                // may number them otherwise, hence the comparison below without regard to order.
                ++want.tileCount;
                const Rect cell = tileCell(want.tileCount, want.sheetSize, 12, 12);
                copyRect(tile, {0, 0, 12, 12}, want.loadedSheet, cell.x, cell.y);
            }
            EXPECT_EQ(tilesOf(s), tilesOf(want));
            expectFreshIndex(s, "guest step");
            if (HasFailure()) return;
        }
    }
}

TEST(GuestTiles, AssignKeepsWhatStaysAndTakesTheNewestPlaces) {
    Random rnd(11);
    MosaicState s = library(rnd, 50, 16);
    // The state's tiles and the guests' adjustment below must agree: turned anticlockwise, crop
    // value 20.
    recreateTiles(s, true, false, 20);
    GuestTiles guests;
    guests.attach(s, {true, false, 20}, 3);
    std::vector<Picture> pictures;
    for (int i = 0; i < 5; ++i) pictures.push_back(randomTile(rnd, kGuestTileSize, kGuestTileSize));
    // Two guests for three places: 50 + 2 = 52 tiles.
    guests.assign(s, {{1, &pictures[0]}, {2, &pictures[1]}});
    EXPECT_EQ(s.tileCount, 52);
    const int two = guests.tileOf(2);
    // Four are wanted for three places. The list runs from oldest to newest, so 2 falls out
    // although it was there before, and 3, 4 and 5 remain: 53 tiles.
    guests.assign(s, {{2, &pictures[1]}, {3, &pictures[2]}, {4, &pictures[3]}, {5, &pictures[4]}});
    EXPECT_EQ(std::vector<std::uint64_t>(guests.guests().begin(), guests.guests().end()),
              (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(guests.tileOf(1), 0);
    EXPECT_EQ(guests.tileOf(2), 0);
    EXPECT_NE(two, 0);
    EXPECT_EQ(s.tileCount, 53);
    // Merged as the library's working tiles are: rotated anticlockwise, then cropped.
    const MergedTile t = mergedTile(pictures[4], 16, {true, false, 20});
    EXPECT_EQ(s.tileHeight, croppedTileHeight(16, 20));
    EXPECT_EQ(cutRect(s.tileSheet, tileCell(guests.tileOf(5), s.sheetSize, 16, s.tileHeight)), t.working);
    expectFreshIndex(s, "assigned");
    // An empty list takes out all guests and must leave exactly the 50 library tiles.
    guests.assign(s, {});
    EXPECT_EQ(s.tileCount, 50);
    expectFreshIndex(s, "emptied");
}

TEST(GuestTiles, MergedTileFollowsTheLibrarysGeometry) {
    Picture guest(kGuestTileSize, kGuestTileSize, Bgr{0, 0, 0});
    fillRect(guest, {0, 0, 30, 60}, Bgr{255, 255, 255});  // white left half
    const MergedTile plain = mergedTile(guest, 24, {});
    EXPECT_EQ(plain.loaded.width(), 24);
    // The pixels tested lie at the outer columns, far from the edge between white and black, where
    // scaling may blend the two.
    EXPECT_EQ(plain.loaded.pixel(0, 12), (Bgr{255, 255, 255}));
    EXPECT_EQ(plain.loaded.pixel(23, 12), (Bgr{0, 0, 0}));
    EXPECT_EQ(plain.working, plain.loaded);
    // Clockwise, the left half becomes the top half.
    const MergedTile turned = mergedTile(guest, 24, {true, true, 0});
    EXPECT_EQ(turned.working.pixel(12, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(turned.working.pixel(12, 23), (Bgr{0, 0, 0}));
    // Turning affects the working tile only; the loaded one stays as it was, since the index is
    // built from it.
    EXPECT_EQ(turned.loaded, plain.loaded);
    const MergedTile cropped = mergedTile(guest, 24, {false, true, 50});
    EXPECT_EQ(cropped.working.height(), 16);
    // A crop value of 50 leaves 16 of 24 rows. The 8 rows lost are split evenly, so the cut starts
    // at y = 4.
    EXPECT_EQ(cropped.working, cutRect(plain.loaded, {0, 4, 24, 16}));
    // A picture of another size: its centred square.
    Picture wide(120, 60, Bgr{0, 0, 255});
    fillRect(wide, {30, 0, 60, 60}, Bgr{0, 255, 0});
    // The green square spans x from 30 to 89. A single red pixel taken in from the sides would
    // break the equality.
    EXPECT_EQ(mergedTile(wide, 12, {}).loaded, Picture(12, 12, Bgr{0, 255, 0}));
}

TEST(GuestTiles, GuestsGoneTheMosaicIsTheLibrarysBitForBit) {
    // The same frame through the library as loaded, and through the same library after guests came and
    // went (its sheets widened for them): the same output and the same random draws.
    Random rnd(21);
    const MosaicState original = library(rnd, 200, 24);
    Picture frame(640, 360);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y,
                           Bgr{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 2),
                               static_cast<std::uint8_t>((x * y) & 0xff)});
    for (const bool detail : {false, true}) {
        SCOPED_TRACE(detail);
        // Both states are copies of one original, so any difference in the pictures comes from the
        // guests' visit.
        MosaicState plain = original, visited = original;
        GuestTiles guests;
        guests.attach(visited, {});
        for (std::uint64_t id = 1; id <= 5; ++id)
            guests.add(visited, id, randomTile(rnd, kGuestTileSize, kGuestTileSize));
        // Removed in the order they were added, so that last tiles have to move into freed places
        // on the way back to the library.
        for (std::uint64_t id = 1; id <= 5; ++id) guests.remove(visited, id);
        MosaicParams p;
        p.detail = detail;
        p.distance = 6;
        Picture a, b;
        setMosaicValues(plain, 40, a);
        setMosaicValues(visited, 40, b);
        // The frame replaces the pictures sized by setMosaicValues; createMosaic then turns each
        // into its mosaic in place.
        a = frame;
        b = frame;
        ASSERT_TRUE(createMosaic(plain, a, p));
        ASSERT_TRUE(createMosaic(visited, b, p));
        EXPECT_EQ(a, b);
    }
}

TEST(ShowNewGuests, TheNewestTileIsDrawnInTheNearestCell) {
    // A library of grey tiles; the frame a grey ramp; one red guest that no cell would choose.
    MosaicState s;
    const int count = 30, size = sheetSizeFor(count), tw = 12;
    Picture sheet(size * tw, size * tw);
    for (int n = 1; n <= count; ++n) {
        // Greys from 8 to 240 in steps of 8; with more than 31 tiles the value would wrap around
        // in its byte.
        const auto v = static_cast<std::uint8_t>(n * 8);
        fillRect(sheet, tileCell(n, size, tw, tw), Bgr{v, v, v});
    }
    installTileSheet(s, std::move(sheet), tw, count, size);
    s.videoRatio = 4.0f / 3.0f;
    // The state is carried from one round to the next, while the guests object is made anew.
    for (const int across : {12, 16}) {
        SCOPED_TRACE(across);
        Picture output;
        setMosaicValues(s, across, output);
        GuestTiles guests;
        guests.attach(s, {});
        Picture red(kGuestTileSize, kGuestTileSize, Bgr{20, 20, 230});
        const int n = guests.add(s, 1, red);
        // Already of the mosaic's size, so each cell sees its part of the ramp without scaling.
        Picture frame(s.geometry.mosaicWidth, s.geometry.mosaicHeight);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const auto v = static_cast<std::uint8_t>(x * 255 / frame.width());
                frame.setPixel(x, y, Bgr{v, v, v});
            }
        MosaicParams p;
        p.smooth = false;
        output = frame;
        ASSERT_TRUE(createMosaic(s, output, p));
        // The drawing step is only put to the test if no cell shows the guest yet.
        ASSERT_EQ(std::count(s.cellTiles.begin(), s.cellTiles.end(), n), 0);
        const Picture before = output;
        const int cell = showTileInBestCell(s, output, n);
        ASSERT_GE(cell, 0);
        // The nearest cell: the one whose grey tile is closest to the guest's mean colour.
        const auto distance = [&](int t) {
            // Sum of the differences per channel. Against the guest's 20, 20, 230 a grey of 24 is
            // 4 + 4 + 206 = 214 away and one of 80 is 60 + 60 + 150 = 270, so dark cells are the
            // nearest.
            return std::abs(s.index.red[t] - s.index.red[n]) + std::abs(s.index.green[t] - s.index.green[n]) +
                   std::abs(s.index.blue[t] - s.index.blue[n]);
        };
        for (const int t : s.cellTiles) EXPECT_GE(distance(t), distance(s.cellTiles[cell]));
        // Cells are counted row by row from 0: with 12 across, cell 13 is the second of the second
        // row.
        const int x = cell % s.geometry.tilesX, y = cell / s.geometry.tilesX;
        const Rect r{x * tw, y * tw, tw, tw};
        EXPECT_EQ(cutRect(output, r),
                  Picture(tw, tw, cutRect(s.tileSheet, tileCell(n, s.sheetSize, tw, tw)).pixel(0, 0)));
        // Every other pixel as the mosaic made it.
        Picture restored = output;
        // Putting the old cell back must give the old picture; any pixel drawn outside the cell
        // would remain as a difference.
        copyRect(before, r, restored, r.x, r.y);
        EXPECT_EQ(restored, before);
        // A cell that shows it already: nothing drawn.
        s.cellTiles[0] = n;
        // The picture without the guest is used on purpose: cell 0 is only marked as showing it,
        // so any drawing would be seen.
        Picture again = before;
        EXPECT_EQ(showTileInBestCell(s, again, n), 0);
        EXPECT_EQ(again, before);
        // Number 35 is beyond the set, which holds 30 greys and at most one guest more per round;
        // the answer is -1, as 0 is a valid cell.
        EXPECT_EQ(showTileInBestCell(s, again, count + 5), -1);
    }
}

}  // namespace
}  // namespace vorlind
