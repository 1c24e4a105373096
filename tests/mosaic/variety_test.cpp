// Tile variety: the repeat distance and the use limit, in matched and random tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <vector>

#include "mosaic/matcher.h"
#include "mosaic/resample.h"
#include "mosaic/variety.h"

namespace vorlind {
namespace {

constexpr int kSide = 4;

// n uniform tiles of distinct colours (n fills at most the sheet's cells, so every tile is drawn), crowded
// into `levels` brightness levels so that flat areas compete for the same few tiles.
std::vector<Bgr> distinctColours(int n, std::uint32_t seed) {
    Random rnd(seed);
    std::set<std::tuple<int, int, int>> seen;
    std::vector<Bgr> out;
    while (static_cast<int>(out.size()) < n) {
        const int g = 100 + rnd.next(40), b = rnd.next(256), r = rnd.next(256);
        if (seen.insert({b, g, r}).second)
            out.push_back(
                {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r)});
    }
    return out;
}

MosaicState stateWith(const std::vector<Bgr>& colours, int across) {
    MosaicState s;
    createWorkBitmaps(s);
    const int n = static_cast<int>(colours.size()), size = sheetSizeFor(n);
    Picture sheet(size * kSide, size * kSide, {255, 0, 255});
    for (int t = 1; t <= n; ++t) fillRect(sheet, tileCell(t, size, kSide, kSide), colours[t - 1]);
    installTileSheet(s, sheet, kSide, n, size);
    Picture out(kSide * across, kSide * across);
    setMosaicValues(s, across, out);
    return s;
}

// A frame of a few large flat areas and some noisy cells: the case that repeats tiles.
Picture flatFrame(const MosaicState& s, std::uint32_t seed) {
    Picture p(s.geometry.mosaicWidth, s.geometry.mosaicHeight, {90, 120, 150});
    Random rnd(seed);
    fillRect(p, {0, 0, p.width() / 2, p.height() / 3}, {200, 130, 60});
    for (int i = 0; i < 6; ++i) {
        const Bgr c{static_cast<std::uint8_t>(rnd.next(256)), static_cast<std::uint8_t>(rnd.next(256)),
                    static_cast<std::uint8_t>(rnd.next(256))};
        fillRect(p, {rnd.next(p.width()), rnd.next(p.height()), 3 * kSide, 2 * kSide}, c);
    }
    return p;
}

// The tile on each cell, read back from the composed mosaic by its colour (0: not a tile).
std::vector<int> tilesShown(const MosaicState& s, const std::vector<Bgr>& colours, const Picture& mosaic) {
    std::map<std::tuple<int, int, int>, int> byColour;
    for (int t = 1; t <= static_cast<int>(colours.size()); ++t)
        byColour[{colours[t - 1].b, colours[t - 1].g, colours[t - 1].r}] = t;
    std::vector<int> tiles;
    for (int y = 0; y < s.geometry.tilesY; ++y)
        for (int x = 0; x < s.geometry.tilesX; ++x) {
            const Bgr c = mosaic.pixel(x * kSide + 1, y * kSide + 1);
            const auto it = byColour.find({c.b, c.g, c.r});
            tiles.push_back(it == byColour.end() ? 0 : it->second);
        }
    return tiles;
}

// Every rule broken on the grid, as text; empty when both hold.
std::string brokenRules(const std::vector<int>& tiles, int tilesX, VarietyRules rules) {
    std::string broken;
    std::map<int, int> uses;
    for (std::size_t c = 0; c < tiles.size(); ++c) {
        if (tiles[c] == 0) broken += " empty cell " + std::to_string(c);
        ++uses[tiles[c]];
        for (std::size_t o = 0; o < c; ++o) {
            const int dx = std::abs(static_cast<int>(c % tilesX) - static_cast<int>(o % tilesX));
            const int dy = std::abs(static_cast<int>(c / tilesX) - static_cast<int>(o / tilesX));
            if (tiles[o] == tiles[c] && std::max(dx, dy) <= rules.repeatDistance)
                broken += " tile " + std::to_string(tiles[c]) + " at " + std::to_string(o) + " and " +
                          std::to_string(c);
        }
    }
    if (rules.maxUses > 0)
        for (auto [t, n] : uses)
            if (n > rules.maxUses) broken += " tile " + std::to_string(t) + " used " + std::to_string(n);
    return broken;
}

struct Case {
    int tiles, across, distance, repeat, maxUses;
    bool detail, random, smooth;
};

// Libraries large enough that the rules can always hold: (2d + 1)^2 - 1 neighbours plus the tiles
// used up leave a tile for every cell.
const Case kFeasible[] = {
    {196, 12, 4, 1, 0, false, false, true}, {196, 12, 4, 3, 0, false, false, false},
    {196, 12, 0, 2, 2, false, false, true}, {289, 16, 20, 0, 1, false, false, true},
    {250, 12, 4, 0, 1, true, false, true},  {289, 12, 4, 2, 3, true, false, true},
    {144, 12, 1, 1, 4, false, false, true}, {196, 12, 4, 4, 0, false, true, true},
    {196, 12, 4, 0, 2, false, true, true},  {400, 12, 4, 10, 0, false, false, true},
};

TEST(Variety, EveryCellObeysBothRulesOverRandomFramesAndLibraries) {
    for (const Case& c : kFeasible) {
        for (const auto [seed, order] : {std::pair{1u, kDefaultFillOrder}, std::pair{2u, kDefaultFillOrder},
                                         std::pair{3u, kDefaultFillOrder}, std::pair{4u, FillOrder::Assigned},
                                         std::pair{5u, FillOrder::Assigned}}) {
            const std::vector<Bgr> colours = distinctColours(c.tiles, seed);
            MosaicState s = stateWith(colours, c.across);
            s.random.seed(seed);
            MosaicParams p;
            p.distance = c.distance;
            p.repeatDistance = c.repeat;
            p.maxUses = c.maxUses;
            p.detail = c.detail;
            p.randomTiles = c.random;
            p.smooth = c.smooth;
            p.fillOrder = order;
            Picture out = flatFrame(s, seed);
            ASSERT_TRUE(createMosaic(s, out, p));
            const Picture& shown = c.random ? out : s.mosaicBitmap;
            const auto tiles = tilesShown(s, colours, shown);
            EXPECT_EQ(brokenRules(tiles, s.geometry.tilesX, p.rules()), "")
                << c.tiles << " tiles, d " << c.repeat << ", k " << c.maxUses << ", seed " << seed
                << ", order " << static_cast<int>(order);
        }
    }
}

// Without a rule a flat frame repeats its tiles: the checker sees it, so the case above is not empty.
TEST(Variety, WithoutRulesAFlatFrameRepeatsTiles) {
    const std::vector<Bgr> colours = distinctColours(196, 1);
    MosaicState s = stateWith(colours, 12);
    Picture out = flatFrame(s, 1);
    ASSERT_TRUE(createMosaic(s, out, MosaicParams{}));
    EXPECT_NE(brokenRules(tilesShown(s, colours, s.mosaicBitmap), 12, {1, 1}), "");
}

// Under a use limit the default order takes a tile not yet used before it repeats one nearly as near:
// more distinct tiles than the plain scattered order. Without a limit, or without a penalty, it fills
// exactly as the scattered order.
TEST(Variety, TheDefaultOrderPrefersUnusedTilesUnderAUseLimit) {
    const std::vector<Bgr> colours = distinctColours(400, 7);
    const auto distinct = [&](const MosaicParams& p, Picture* shown = nullptr) {
        MosaicState s = stateWith(colours, 16);
        s.random.seed(3);
        Picture out = flatFrame(s, 3);
        EXPECT_TRUE(createMosaic(s, out, p));
        if (shown) *shown = s.mosaicBitmap;
        const auto tiles = tilesShown(s, colours, s.mosaicBitmap);
        EXPECT_EQ(brokenRules(tiles, 16, p.rules()), "");
        return std::set<int>(tiles.begin(), tiles.end()).size();
    };
    struct Case {
        int repeat, maxUses, penalty;
        bool detail, more;  // more: more distinct tiles than scattered, else the same mosaic
    };
    const Case cases[] = {{0, 20, kUsePenalty, false, true}, {0, 20, kUsePenalty, true, true},
                          {1, 8, kUsePenalty, false, true},  {2, 0, kUsePenalty, false, false},
                          {0, 20, 0, false, false},          {2, 0, kUsePenalty, true, false}};
    for (const Case& c : cases) {
        MosaicParams p;
        p.repeatDistance = c.repeat;
        p.maxUses = c.maxUses;
        p.detail = c.detail;
        p.usePenalty = c.penalty;
        MosaicParams plain = p;
        plain.fillOrder = FillOrder::Scattered;
        Picture a, b;
        const auto penalised = distinct(p, &a), scattered = distinct(plain, &b);
        if (c.more)
            EXPECT_GT(penalised, scattered)
                << "d " << c.repeat << " k " << c.maxUses << " detail " << c.detail;
        else
            EXPECT_TRUE(a == b) << "d " << c.repeat << " k " << c.maxUses << " penalty " << c.penalty;
    }
}

// Libraries too small for the rules: every cell still takes a tile, and the use limit spreads the uses
// evenly (the fewest-used tile first) once every tile is used up.
TEST(Variety, TinyLibrariesStillFillEveryCellEvenly) {
    struct Tiny {
        int tiles, repeat, maxUses;
        bool random;
    };
    const Tiny cases[] = {{1, 1, 0, false}, {1, 0, 1, false}, {1, 3, 2, true}, {3, 1, 0, false},
                          {4, 2, 1, false}, {7, 0, 2, false}, {7, 0, 3, true}, {20, 4, 1, false}};
    for (const Tiny& c : cases) {
        const std::vector<Bgr> colours = distinctColours(c.tiles, 4);
        MosaicState s = stateWith(colours, 12);
        MosaicParams p;
        p.repeatDistance = c.repeat;
        p.maxUses = c.maxUses;
        p.randomTiles = c.random;
        Picture out = flatFrame(s, 4);
        ASSERT_TRUE(createMosaic(s, out, p));
        const auto tiles = tilesShown(s, colours, c.random ? out : s.mosaicBitmap);
        std::map<int, int> uses;
        for (int t : tiles) ++uses[t];
        EXPECT_EQ(uses.count(0), 0u) << c.tiles << " tiles: a cell without a tile";
        if (c.maxUses > 0) {
            const auto [lo, hi] = std::minmax_element(uses.begin(), uses.end(),
                                                      [](auto a, auto b) { return a.second < b.second; });
            EXPECT_EQ(static_cast<int>(uses.size()), c.tiles) << c.tiles << " tiles: every tile used";
            EXPECT_LE(hi->second - lo->second, 1) << c.tiles << " tiles, k " << c.maxUses;
        }
    }
}

// When every tile is forbidden the one whose nearest use is farthest away is taken. Three tiles, d = 2,
// row by row: the first row is forced into a cycle of three; the first cell of the second row has all
// three within reach and takes the one of the third cell above, the farthest.
TEST(Variety, NoAllowedTileTakesTheFarthestUse) {
    const std::vector<Bgr> colours = distinctColours(3, 5);
    MosaicState s = stateWith(colours, 12);
    MosaicParams p;
    p.repeatDistance = 2;
    p.fillOrder = FillOrder::Rows;
    Picture out = flatFrame(s, 5);
    ASSERT_TRUE(createMosaic(s, out, p));
    const auto tiles = tilesShown(s, colours, s.mosaicBitmap);
    EXPECT_EQ(std::set<int>(tiles.begin(), tiles.begin() + 3).size(), 3u);
    for (int x = 3; x < 12; ++x) EXPECT_EQ(tiles[x], tiles[x - 3]) << x;
    EXPECT_EQ(tiles[12], tiles[2]);
}

// The fallback tile, searched ring by ring from the farthest cells inward, against its definition
// over every tile: fewest uses, then the farthest nearest use, then the smallest key, then the number.
// Grids from sparse to full, with few and many uses per tile, some tiles unused.
TEST(TileUses, LeastUsedIsFewestUsesThenFarthestUseThenKey) {
    struct Grid {
        int tilesX, tilesY, tiles, placements;
    };
    const Grid grids[] = {{1, 1, 1, 1},         {7, 5, 3, 30},       {12, 9, 40, 60},  {12, 9, 40, 200},
                          {60, 45, 1297, 2600}, {60, 45, 300, 2700}, {20, 30, 8, 500}, {33, 4, 90, 40}};
    for (const Grid& g : grids) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            Random rnd(seed);
            TileUses uses(g.tilesX, g.tilesY, g.tiles, {1, 1});
            const int cells = g.tilesX * g.tilesY;
            // Tiles drawn from a part of the library first, so that uses are uneven.
            for (int i = 0; i < g.placements; ++i)
                uses.place(rnd.next(cells), 1 + rnd.next(i % 3 == 0 ? g.tiles : std::max(1, g.tiles / 2)));
            const auto key = [&](int t) { return (t * 37 + static_cast<int>(seed)) % 7; };
            for (int q = 0; q < 12; ++q) {
                const int cell = rnd.next(cells);
                int want = 0;
                for (int t = 1; t <= g.tiles; ++t) {
                    if (want == 0) {
                        want = t;
                        continue;
                    }
                    const auto rank = [&](int u) {
                        return std::tuple(uses.uses(u), -uses.nearestUse(cell, u), key(u), u);
                    };
                    if (rank(t) < rank(want)) want = t;
                }
                EXPECT_EQ(uses.leastUsed(cell, key), want)
                    << g.tilesX << "x" << g.tilesY << ", " << g.tiles << " tiles, seed " << seed;
                // Placing it moves it out of the least used; the next query sees that.
                uses.place(cell, want);
            }
        }
    }
}

// The assignment against every assignment of small instances: as many cells as can be given a tile,
// and the least total distance (with the dearer further uses) for the cells it gives one. Lists of one
// to three tiles.
TEST(AssignTiles, FindsTheLeastTotalDistanceWithinTheCapacities) {
    // The greedy way fails here: the first cell takes tile 1 and leaves the second cell tile 2 at 100.
    CellCandidates two{2, {2, 2}, {1, 2, 1, 2}, {0, 1, 1, 100}};
    EXPECT_EQ(assignTiles(two, {0, 1, 1}, {0, 1}, {3, 1000}), (std::vector<int>{2, 1}));
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        Random rnd(seed);
        const int cells = 2 + rnd.next(7), tiles = 1 + rnd.next(5);
        CellCandidates cand;
        cand.perCell = 3;
        cand.count.assign(cells, 0);
        cand.tile.assign(cells * 3, 0);
        cand.cost.assign(cells * 3, 0);
        cand.usePenalty = seed % 3 == 0 ? 0 : rnd.next(8);
        cand.penaltySteps = rnd.next(3);  // 0: each further use dearer still; 1, 2: up to so many steps
        for (int c = 0; c < cells; ++c) {
            std::vector<int> ts(tiles);
            std::iota(ts.begin(), ts.end(), 1);
            const int n = 1 + rnd.next(std::min(3, tiles));
            for (int i = 0; i < n; ++i) {
                std::swap(ts[i], ts[i + rnd.next(tiles - i)]);
                cand.tile[c * 3 + i] = ts[i];
                cand.cost[c * 3 + i] = rnd.next(20);
            }
            cand.count[c] = n;
        }
        std::vector<int> capacity(tiles + 1, 0);
        for (int t = 1; t <= tiles; ++t) capacity[t] = rnd.next(4);
        std::vector<int> order(cells);
        std::iota(order.begin(), order.end(), 0);
        std::reverse(order.begin(), order.end());
        // Costs in units finer than 1 / cells, and leaving a cell out dearer than any total: exact.
        const std::vector<int> got = assignTiles(cand, capacity, order, {cells + 1, 1000});
        // Every way: each cell one of its candidates or none; the cheapest of those that give a tile to
        // the same cells as above.
        int bestCount = -1, bestCost = -1;
        std::vector<int> used(tiles + 1, 0);
        const auto extra = [&](int u) {  // what the u-th use of a tile adds
            return (cand.penaltySteps > 0 ? std::min(u - 1, cand.penaltySteps) : u - 1) * cand.usePenalty;
        };
        const std::function<void(int, int, int, bool)> all = [&](int c, int count, int cost, bool same) {
            if (c == cells) {
                bestCount = std::max(bestCount, count);
                if (same && (bestCost < 0 || cost < bestCost)) bestCost = cost;
                return;
            }
            all(c + 1, count, cost, same && got[c] == 0);
            for (int i = 0; i < cand.count[c]; ++i) {
                const int t = cand.tile[c * 3 + i];
                if (used[t] >= capacity[t]) continue;
                ++used[t];
                all(c + 1, count + 1, cost + cand.cost[c * 3 + i] + extra(used[t]), same && got[c] != 0);
                --used[t];
            }
        };
        all(0, 0, 0, true);
        int count = 0, cost = 0;
        std::fill(used.begin(), used.end(), 0);
        for (int c = 0; c < cells; ++c) {
            if (got[c] == 0) continue;
            ++count, ++used[got[c]];
            bool listed = false;
            for (int i = 0; i < cand.count[c]; ++i)
                if (cand.tile[c * 3 + i] == got[c]) cost += cand.cost[c * 3 + i], listed = true;
            EXPECT_TRUE(listed) << "seed " << seed << ": cell " << c << " took a tile it does not list";
        }
        for (int t = 1; t <= tiles; ++t) {
            EXPECT_LE(used[t], capacity[t]) << "seed " << seed;
            for (int u = 1; u <= used[t]; ++u) cost += extra(u);
        }
        EXPECT_EQ(count, bestCount) << "seed " << seed;
        EXPECT_EQ(cost, bestCost) << "seed " << seed;
    }
}

// In coarse units the auction may stop short of the least total, but never by more than one unit a
// cell: the total, each cell left out counted at its cost, against the least over every assignment.
TEST(AssignTiles, CoarseUnitsStayWithinOneUnitACellOfTheLeast) {
    struct Case {
        int costScale, leaveOut;
    };
    for (const Case k : {Case{1, 6}, Case{1, 25}, Case{2, 12}, Case{1, 1000}}) {
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            Random rnd(seed * 7 + static_cast<std::uint32_t>(k.leaveOut));
            const int cells = 2 + rnd.next(7), tiles = 1 + rnd.next(4);
            CellCandidates cand;
            cand.perCell = 3;
            cand.count.assign(cells, 0);
            cand.tile.assign(cells * 3, 0);
            cand.cost.assign(cells * 3, 0);
            cand.usePenalty = rnd.next(6);
            cand.penaltySteps = rnd.next(3);
            for (int c = 0; c < cells; ++c) {
                std::vector<int> ts(tiles);
                std::iota(ts.begin(), ts.end(), 1);
                const int n = 1 + rnd.next(std::min(3, tiles));
                for (int i = 0; i < n; ++i) {
                    std::swap(ts[i], ts[i + rnd.next(tiles - i)]);
                    cand.tile[c * 3 + i] = ts[i];
                    cand.cost[c * 3 + i] = rnd.next(6);  // many ties: where the auction's bids are smallest
                }
                cand.count[c] = n;
            }
            std::vector<int> capacity(tiles + 1, 0);
            for (int t = 1; t <= tiles; ++t) capacity[t] = rnd.next(4);
            std::vector<int> order(cells);
            std::iota(order.begin(), order.end(), 0);
            const std::vector<int> got = assignTiles(cand, capacity, order, {k.costScale, k.leaveOut});
            std::vector<int> used(tiles + 1, 0);
            const auto extra = [&](int u) {
                return (cand.penaltySteps > 0 ? std::min(u - 1, cand.penaltySteps) : u - 1) * cand.usePenalty;
            };
            int least = -1;
            const std::function<void(int, int)> all = [&](int c, int cost) {
                if (c == cells) {
                    if (least < 0 || cost < least) least = cost;
                    return;
                }
                all(c + 1, cost + k.leaveOut);
                for (int i = 0; i < cand.count[c]; ++i) {
                    const int t = cand.tile[c * 3 + i];
                    if (used[t] >= capacity[t]) continue;
                    ++used[t];
                    all(c + 1, cost + cand.cost[c * 3 + i] + extra(used[t]));
                    --used[t];
                }
            };
            all(0, 0);
            int total = 0;
            for (int c = 0; c < cells; ++c) {
                if (got[c] == 0) {
                    total += k.leaveOut;
                    continue;
                }
                ++used[got[c]];
                int listed = -1;
                for (int i = 0; i < cand.count[c]; ++i)
                    if (cand.tile[c * 3 + i] == got[c]) listed = cand.cost[c * 3 + i];
                ASSERT_GE(listed, 0) << "seed " << seed << ": cell " << c << " took a tile it does not list";
                total += listed;
            }
            for (int t = 1; t <= tiles; ++t) {
                EXPECT_LE(used[t], capacity[t]) << "seed " << seed;
                for (int u = 1; u <= used[t]; ++u) total += extra(u);
            }
            EXPECT_GE(total, least) << "seed " << seed;
            // Within cells units of 1 / costScale.
            EXPECT_LE(total * k.costScale, least * k.costScale + cells)
                << "seed " << seed << " scale " << k.costScale << " leave " << k.leaveOut;
        }
    }
}

struct Frames {
    Picture out, mosaic;
    std::uint32_t random;
    bool operator==(const Frames&) const = default;
};

Frames runFrames(int threads, const MosaicParams& p, bool literal = false) {
    const std::vector<Bgr> colours = distinctColours(289, 9);
    MosaicState s = stateWith(colours, 20);
    s.workerThreads = threads;
    s.random.seed(17);
    Frames r;
    // Three frames, so that static motion keeps cells from the ones before.
    for (int f = 0; f < 3; ++f) {
        r.out = flatFrame(s, 20 + f);
        if (!(literal ? createMosaicLiteral(s, r.out, p) : createMosaic(s, r.out, p))) ADD_FAILURE() << f;
    }
    r.mosaic = s.mosaicBitmap;
    r.random = s.random.state();
    return r;
}

TEST(Variety, ResultDoesNotDependOnTheThreadCount) {
    for (FillOrder order : {FillOrder::Rows, FillOrder::Scattered, FillOrder::Clearest, FillOrder::BestFirst,
                            FillOrder::Assigned, FillOrder::Penalised}) {
        for (bool detail : {false, true}) {
            MosaicParams p;
            p.repeatDistance = 2;
            p.maxUses = 3;
            p.fillOrder = order;
            p.detail = detail;
            p.staticMotion = true;
            p.refresh = 25;
            const Frames one = runFrames(1, p);
            EXPECT_TRUE(runFrames(2, p) == one) << static_cast<int>(order) << " detail " << detail;
            EXPECT_TRUE(runFrames(15, p) == one) << static_cast<int>(order) << " detail " << detail;
            EXPECT_TRUE(runFrames(1, p, true) == one) << "literal path";
        }
    }
}

// Static motion: a kept cell keeps its tile, and the cells that change keep away from it.
TEST(Variety, StaticMotionKeepsTilesAndTheRulesCountThem) {
    const std::vector<Bgr> colours = distinctColours(196, 11);
    MosaicState s = stateWith(colours, 12);
    MosaicParams p;
    p.repeatDistance = 2;
    p.maxUses = 1;
    p.staticMotion = true;
    p.refresh = 0;  // T = 40
    Picture first = flatFrame(s, 30);
    Picture out = first;
    ASSERT_TRUE(createMosaic(s, out, p));
    const auto before = tilesShown(s, colours, s.mosaicBitmap);
    // The right half changes much, the left half not at all.
    out = first;
    const int w = s.geometry.mosaicWidth;
    for (int y = 0; y < out.height(); ++y)
        for (int x = w / 2; x < w; ++x) {
            Bgr c = out.pixel(x, y);
            c.r = static_cast<std::uint8_t>(c.r ^ 0x80);
            out.setPixel(x, y, c);
        }
    ASSERT_TRUE(createMosaic(s, out, p));
    const auto after = tilesShown(s, colours, s.mosaicBitmap);
    for (std::size_t c = 0; c < after.size(); ++c)
        if (static_cast<int>(c % 12) < 5) EXPECT_EQ(after[c], before[c]) << "kept cell " << c;
    EXPECT_EQ(brokenRules(after, 12, p.rules()), "");
}

// The rules change nothing while both are off, and nothing at all when they cannot matter.
TEST(Variety, RulesOffLeaveTheFrameAndTheDraws) {
    MosaicParams off;
    MosaicParams alsoOff;
    alsoOff.fillOrder = FillOrder::Clearest;
    EXPECT_TRUE(runFrames(2, off) == runFrames(2, alsoOff));
}

TEST(FillOrder, EveryCellOnceAndRowsInOrder) {
    for (FillOrder order : {FillOrder::Rows, FillOrder::Scattered, FillOrder::Clearest}) {
        for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{60, 45}}) {
            std::vector<int> clarity(static_cast<std::size_t>(w) * h);
            for (std::size_t i = 0; i < clarity.size(); ++i) clarity[i] = static_cast<int>(i * 7919 % 13);
            std::vector<int> cells = fillOrder(w, h, order, clarity);
            if (order == FillOrder::Rows) {
                for (int i = 0; i < w * h; ++i) EXPECT_EQ(cells[i], i);
            }
            if (order == FillOrder::Clearest)
                for (std::size_t i = 1; i < cells.size(); ++i)
                    EXPECT_LE(clarity[cells[i - 1]], clarity[cells[i]]);
            std::sort(cells.begin(), cells.end());
            for (int i = 0; i < w * h; ++i) ASSERT_EQ(cells[i], i);
        }
    }
    // The scattered order visits all four quarters of the grid within its first four cells.
    const std::vector<int> cells = fillOrder(8, 8, FillOrder::Scattered);
    std::set<int> quarters;
    for (int i = 0; i < 4; ++i) quarters.insert((cells[i] % 8 >= 4) + 2 * (cells[i] / 8 >= 4));
    EXPECT_EQ(quarters.size(), 4u);
}

}  // namespace
}  // namespace vorlind
