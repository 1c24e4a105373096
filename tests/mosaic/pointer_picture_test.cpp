// The burst picture under the pointer.
#include <gtest/gtest.h>

#include "mosaic/pointer_picture.h"
#include "mosaic/random.h"

namespace vorlind {
namespace {

TEST(PointerPicture, PlacementPerAxis) {
    struct Case { int x, y, viewW, viewH, outW, outH; PointerPlacement expected; };
    const Case cases[] = {
        {0, 0, 864, 648, 864, 648, {-180, -180}},        // corner: the bottom-right quarter shows
        {200, 100, 1728, 648, 864, 648, {100 - 180, 100 - 180}},  // a view twice as wide: column 100
        {432, 324, 432, 324, 864, 648, {864 - 180, 648 - 180}},   // a view half as big
        {10, 10, 0, 0, 864, 648, {0, 0}},                // no view
    };
    for (const Case& c : cases) {
        const PointerPlacement p = placeUnderPointer(c.x, c.y, c.viewW, c.viewH, c.outW, c.outH, 360, 360);
        EXPECT_EQ(p.left, c.expected.left) << c.x << "," << c.y;
        EXPECT_EQ(p.top, c.expected.top) << c.x << "," << c.y;
    }
}

TEST(PointerPicture, CornerShowsTheBottomRightQuarterOnWhite) {
    Picture burst(360, 360);
    Random rnd(1);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 360; ++x) burst.setPixel(x, y, {std::uint8_t(rnd.next(200)), std::uint8_t(x), std::uint8_t(y)});
    Picture out(864, 648, {1, 2, 3});
    paintPointerPicture(out, burst, 0, 0, 864, 648);
    EXPECT_EQ(cutRect(out, {0, 0, 180, 180}), cutRect(burst, {180, 180, 180, 180}));
    EXPECT_EQ(out.pixel(180, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(out.pixel(863, 647), (Bgr{255, 255, 255}));
}

}  // namespace
}  // namespace vorlind
