// The layout index and detail matching.
#include <gtest/gtest.h>

#include <vector>

#include "mosaic/matcher.h"

namespace vorlind {
namespace {

constexpr std::uint8_t kDark = 20, kLight = 220, kGrey = 120;

// A tile of side T: flat grey, or dark on one half and light on the other.
enum class Face { Flat, DarkLeft, DarkRight };

void paintTile(Picture& p, Rect at, Face f) {
    for (int y = 0; y < at.h; ++y)
        for (int x = 0; x < at.w; ++x) {
            const bool left = x < at.w / 2;
            const std::uint8_t v = f == Face::Flat ? kGrey : (left == (f == Face::DarkLeft) ? kDark : kLight);
            p.setPixel(at.x + x, at.y + y, {v, v, v});
        }
}

MosaicState stateOf(const std::vector<Face>& faces, int side) {
    MosaicState s;
    createWorkBitmaps(s);
    const int count = static_cast<int>(faces.size()), size = sheetSizeFor(count);
    Picture sheet(size * side, size * side);
    for (int n = 1; n <= count; ++n) paintTile(sheet, tileCell(n, size, side, side), faces[n - 1]);
    installTileSheet(s, std::move(sheet), side, count, size);
    return s;
}

// Sample (i, j) of the tile at the position of tile number n, as one grey value (all channels equal).
int sampleOf(const MosaicState& s, int n, int i, int j) {
    for (int p = 1; p <= s.index.tileCount; ++p)
        if (s.index.order[p] == n) {
            const std::uint8_t* l = s.layout.at(p) + 3 * (j * s.layout.side + i);
            EXPECT_EQ(l[0], l[1]);
            EXPECT_EQ(l[1], l[2]);
            return l[0];
        }
    ADD_FAILURE() << "tile " << n << " not in the order";
    return -1;
}

TEST(TileLayout, HalvesFollowRotationAndCrop) {
    // A 12-pixel tile dark left, light right; its 3 x 3 layout has a mixed middle column (4..7: two
    // dark, two light pixels). Rotation turns the columns into rows; the crop keeps rows 2..9 of 12.
    struct Case {
        const char* name;
        bool rotate, clockwise;
        int aspect;
        std::vector<std::vector<int>> rows;  // expected samples [j][i]
    };
    const int mid = (kDark + kLight) / 2;
    const std::vector<Case> cases = {
        {"as loaded", false, false, 0, {{kDark, mid, kLight}, {kDark, mid, kLight}, {kDark, mid, kLight}}},
        {"clockwise", true, true, 0, {{kDark, kDark, kDark}, {mid, mid, mid}, {kLight, kLight, kLight}}},
        {"anticlockwise", true, false, 0, {{kLight, kLight, kLight}, {mid, mid, mid}, {kDark, kDark, kDark}}},
        // Clockwise, then rows 2..9: boxes of rows 0..1 (dark), 2..4 (4 dark 2 light: (4*20+2*220)/6 = 86.67
        // -> 87), 5..7.
        {"clockwise, cut to 12 x 8",
         true,
         true,
         50,
         {{kDark, kDark, kDark}, {87, 87, 87}, {kLight, kLight, kLight}}},
    };
    for (const Case& c : cases) {
        MosaicState s = stateOf({Face::DarkLeft, Face::Flat}, 12);
        const TileIndex before = s.index;
        recreateTiles(s, c.rotate, c.clockwise, c.aspect);
        ASSERT_TRUE(s.layout.fits(s.index)) << c.name;
        ASSERT_EQ(s.layout.side, 3);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(sampleOf(s, 1, i, j), c.rows[j][i]) << c.name << " sample " << i << "," << j;
                EXPECT_EQ(sampleOf(s, 2, i, j), kGrey) << c.name;
            }
        // The mean index stays that of the loaded tiles.
        EXPECT_EQ(s.index.red, before.red) << c.name;
        EXPECT_EQ(s.index.order, before.order) << c.name;
    }
}

TEST(TileLayout, TwoByTwoAndCellsBeyondTheSheet) {
    // Two tiles declared on a 1 x 1 sheet: the second lies below the sheet and measures black.
    Picture sheet(10, 10);
    paintTile(sheet, {0, 0, 10, 10}, Face::DarkRight);
    TileIndex ix = buildTileIndex(sheet, 10, 10, 2, 1);
    const TileLayout l = buildTileLayout(sheet, 10, 10, 1, ix, 2);
    ASSERT_EQ(l.side, 2);
    ASSERT_EQ(l.stride, 16);
    for (int p = 1; p <= 2; ++p) {
        const std::uint8_t* s = l.at(p);
        const bool real = ix.order[p] == 1;
        EXPECT_EQ(s[0], real ? kLight : 0) << p;
        EXPECT_EQ(s[3], real ? kDark : 0) << p;
        EXPECT_EQ(s[6], real ? kLight : 0) << p;
        EXPECT_EQ(s[9], real ? kDark : 0) << p;
        for (int b = 12; b < 16; ++b) EXPECT_EQ(s[b], 0) << "padding " << p;
    }
}

// A frame whose cells show the faces by (x + y) mod 3, at the mosaic size of 12 tiles across.
struct EdgeScene {
    MosaicState s;
    Picture frame;
    std::vector<Face> cellFaces;
};

EdgeScene edgeScene() {
    const std::vector<Face> faces = {Face::Flat, Face::DarkLeft, Face::DarkRight};
    EdgeScene e{stateOf(faces, 12), {}, {}};
    Picture out(1, 1);
    setMosaicValues(e.s, 12, out);
    e.frame = Picture(out.width(), out.height());
    for (int y = 0; y < e.s.geometry.tilesY; ++y)
        for (int x = 0; x < e.s.geometry.tilesX; ++x) {
            e.cellFaces.push_back(faces[(x + y) % 3]);
            paintTile(e.frame, {12 * x, 12 * y, 12, 12}, e.cellFaces.back());
        }
    return e;
}

TEST(DetailMatching, ACellWithAnEdgePicksTheTileWithThatEdge) {
    // All three tiles have the same mean: by mean colour alone the edge cells cannot be told apart.
    for (const bool smooth : {true, false})
        for (const bool literal : {false, true}) {
            EdgeScene e = edgeScene();
            ASSERT_EQ(e.s.index.red[1], e.s.index.red[2]);
            ASSERT_EQ(e.s.index.red[2], e.s.index.red[3]);
            MosaicParams p;
            p.detail = true;
            p.smooth = smooth;
            p.distance = 0;
            Picture out = e.frame;
            ASSERT_TRUE(literal ? createMosaicLiteral(e.s, out, p) : createMosaic(e.s, out, p));
            // The mosaic at tile resolution shows the frame again, cell for cell.
            EXPECT_EQ(e.s.mosaicBitmap, e.frame) << "smooth " << smooth << " literal " << literal;
        }
}

TEST(DetailMatching, WithoutALayoutItMatchesByMean) {
    EdgeScene plain = edgeScene(), bare = edgeScene();
    bare.s.layout = {};
    MosaicParams p;
    Picture a = plain.frame, b = bare.frame;
    ASSERT_TRUE(createMosaic(plain.s, a, p));
    p.detail = true;
    ASSERT_TRUE(createMosaic(bare.s, b, p));
    EXPECT_EQ(a, b);
}

// A picture of uniform blocks, colours on `levels` steps (few steps: many ties). As a sheet of
// 8-pixel tiles with 4-pixel blocks, each tile has four blocks of its own.
Picture blocks(int w, int h, int block, int levels, std::uint32_t seed) {
    Picture p(w, h);
    Random rnd(seed);
    const int step = 256 / levels;
    auto v = [&] { return static_cast<std::uint8_t>(rnd.next(levels) * step + step / 2); };
    for (int y = 0; y < h; y += block)
        for (int x = 0; x < w; x += block) {
            const std::uint8_t b = v(), g = v(), r = v();
            fillRect(p, {x, y, block, block}, {b, g, r});
        }
    return p;
}

TEST(DetailMatching, ResultDoesNotDependOnThreadsOrOnTheFastPath) {
    for (const int levels : {4, 256}) {
        auto run = [&](int threads, bool literal) {
            MosaicState s;
            createWorkBitmaps(s);
            const int size = sheetSizeFor(1297);
            installTileSheet(s, blocks(8 * size, 8 * size, 4, levels, 5), 8, 1297, size);
            Picture out(1, 1);
            setMosaicValues(s, 60, out);
            const Picture frame = blocks(out.width(), out.height(), 3, levels, 6);
            s.workerThreads = threads;
            s.random.seed(99);
            MosaicParams p;
            p.detail = true;
            p.distance = 6;
            Picture result = frame;
            EXPECT_TRUE(literal ? createMosaicLiteral(s, result, p) : createMosaic(s, result, p));
            return std::pair{result, s.random.state()};
        };
        const auto reference = run(1, true);
        for (int threads : {1, 2}) {
            const auto r = run(threads, false);
            EXPECT_EQ(r.first, reference.first) << "levels " << levels << " threads " << threads;
            EXPECT_EQ(r.second, reference.second) << "levels " << levels << " threads " << threads;
        }
    }
}

}  // namespace
}  // namespace vorlind
