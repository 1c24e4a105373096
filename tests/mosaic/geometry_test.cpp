// Mosaic geometry from tile size, tiles across and the video ratio.
#include <gtest/gtest.h>

#include "mosaic/geometry.h"
#include "mosaic/mosaic_state.h"

namespace vorlind {
namespace {

// Checks the mosaic's size arithmetic on worked cases: tile width times tiles across gives the
// width, the video ratio gives the height, and the height over the tile height gives the rows.
// Shape limits, their messages and the ratio choice are tested on plain values. The last test runs
// the same arithmetic on a mosaic state, together with the output picture it resizes.
struct GeometryCase {
    const char* name;
    int tileWidth, tileHeight, across;
    float ratio;
    MosaicGeometry expected;
};

TEST(Geometry, RoundsHalvesToEven) {
    // The 24x16 case gives 648 / 16 = 40.5, which goes down to the even 40, while 810 / 24 = 33.75
    // simply goes up to 34.
    const GeometryCase cases[] = {
        {"4:3", 24, 24, 36, 4.0f / 3.0f, {864, 648, 36, 27}},
        {"16:9, 486/24 = 20.25", 24, 24, 36, 16.0f / 9.0f, {864, 486, 36, 20}},
        {"16:10, 540/24 = 22.5 to even", 24, 24, 36, 1.6f, {864, 540, 36, 22}},
        {"60 across 16:9", 24, 24, 60, 16.0f / 9.0f, {1440, 810, 60, 34}},
        {"cropped tiles 24x16", 24, 16, 36, 4.0f / 3.0f, {864, 648, 36, 40}},
        {"12 across 60 px", 60, 60, 12, 4.0f / 3.0f, {720, 540, 12, 9}},
        {"a source ratio 640/480", 24, 24, 36, 640.0f / 480.0f, {864, 648, 36, 27}},
        {"no tiles", 0, 0, 36, 4.0f / 3.0f, {}},
        {"ratio 0", 24, 24, 36, 0.0f, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeGeometry(c.tileWidth, c.tileHeight, c.across, c.ratio), c.expected) << c.name;
}

TEST(Geometry, ShapesWithoutATileRowOrBeyondAnyScreenDoNotFit) {
    struct Case {
        int w, h;
        GeometryFit fit;
    };
    // At 864 pixels wide, 4000 x 2 is under half a pixel high and 5000 x 30 about 5 pixels, so
    // both round to no row. 1 x 5 needs 180 rows, past four per column. The last case would be
    // higher than an int can hold and must still come out as too tall.
    const Case cases[] = {
        {640, 480, GeometryFit::Fits},         {1, 4, GeometryFit::Fits},  // 36 x 144 rows: four per column
        {1, 5, GeometryFit::TooTall},          {2, 4000, GeometryFit::TooTall},
        {4000, 2, GeometryFit::TooWide},       {5000, 30, GeometryFit::TooWide},
        {1, 2147483647, GeometryFit::TooTall},
    };
    for (const Case& c : cases) {
        const float ratio = static_cast<float>(c.w) / static_cast<float>(c.h);
        EXPECT_EQ(geometryFit(computeGeometry(24, 24, 36, ratio)), c.fit) << c.w << " x " << c.h;
    }
    // 60 across with 16-pixel rows: 16,384 pixels high is the last height taken.
    EXPECT_EQ(geometryFit({1440, 16384, 60, 240}), GeometryFit::Fits);
    // 240 rows are exactly four per column, so the height alone decides here.
    EXPECT_EQ(geometryFit({1440, 16385, 60, 240}), GeometryFit::TooTall);
    // The empty geometry has no rows either, but it means that nothing is set yet, not that a
    // shape was refused.
    EXPECT_EQ(geometryFit({}), GeometryFit::Fits);
    EXPECT_EQ(unfitPictureText(4000, 2, GeometryFit::TooWide),
              "the picture is 4000 x 2: too wide for a mosaic");
    EXPECT_EQ(unfitPictureText(2, 4000, GeometryFit::TooTall),
              "the picture is 2 x 4000: too tall for a mosaic");
}

TEST(Geometry, RatioButtons) {
    // The fixed choices must ignore both the missing source size and the ratio in use.
    EXPECT_EQ(videoRatioFor(RatioChoice::R16x9, 0, 0, 1.0f), 16.0f / 9.0f);
    EXPECT_EQ(videoRatioFor(RatioChoice::R16x10, 0, 0, 1.0f), 1.6f);
    EXPECT_EQ(videoRatioFor(RatioChoice::R4x3, 0, 0, 1.0f), 4.0f / 3.0f);
    EXPECT_EQ(videoRatioFor(RatioChoice::Source, 1280, 720, 1.0f), 1280.0f / 720.0f);
    // Before any camera has run the ratio in use is kept.
    EXPECT_EQ(videoRatioFor(RatioChoice::Source, 0, 0, 1.6f), 1.6f);
}

TEST(MosaicState, SetMosaicValuesResizesOutputAndEmptiesPrevGrid) {
    MosaicState s;
    s.tileWidth = s.tileHeight = 24;
    s.videoRatio = 16.0f / 9.0f;
    Picture output(4, 2);
    output.setPixel(3, 1, {1, 2, 3});
    setMosaicValues(s, 36, output);
    EXPECT_EQ(s.geometry, (MosaicGeometry{864, 486, 36, 20}));
    ASSERT_EQ(output.width(), 864);
    ASSERT_EQ(output.height(), 486);
    EXPECT_EQ(output.pixel(863, 485), (Bgr{1, 2, 3}));  // nearest pixel of (3, 1)
    // No grid of the new geometry yet: the next static-motion frame draws every cell.
    EXPECT_TRUE(s.prevGrid.empty());
}

}  // namespace
}  // namespace vorlind
