// The burst picture under the pointer.
#include <gtest/gtest.h>

#include "mosaic/pointer_picture.h"
#include "mosaic/random.h"

namespace vorlind {
namespace {

TEST(PointerPicture, TheBurstCentreLiesUnderThePointerOnThePictureAsShown) {
    // The view letterboxes the picture with its aspect kept; the pointer is taken on the fitted picture.
    struct Case {
        const char* name;
        // Pointer and view size are in view pixels, the output size in picture pixels; the
        // expected placement is the burst's top-left corner and may be negative.
        int x, y, viewW, viewH, outW, outH;
        PointerPlacement expected;
    };
    // For 864 x 486 in 640 x 480 the scale is 640/864, so the picture is 360 high with bands of
    // 60: y = 420 gives (420 - 60) * 864 / 640 = 486, less half the burst, 180. An empty view
    // gives 0, 0 without that offset.
    const Case cases[] = {
        {"corner: the bottom-right quarter shows", 0, 0, 864, 648, 864, 648, {-180, -180}},
        {"view half as big", 432, 324, 432, 324, 864, 648, {864 - 180, 648 - 180}},
        {"16:9 in 640 x 480: top-left of the picture, below the band",
         0,
         60,
         640,
         480,
         864,
         486,
         {-180, -180}},
        {"16:9 in 640 x 480: bottom-right of the picture",
         640,
         420,
         640,
         480,
         864,
         486,
         {864 - 180, 486 - 180}},
        {"16:9 in 640 x 480: centre", 320, 240, 640, 480, 864, 486, {432 - 180, 243 - 180}},
        {"view twice as wide: bands left and right", 632, 100, 1728, 648, 864, 648, {200 - 180, 100 - 180}},
        {"no view", 10, 10, 0, 0, 864, 648, {0, 0}},
    };
    for (const Case& c : cases) {
        const PointerPlacement p = placeUnderPointer(c.x, c.y, c.viewW, c.viewH, c.outW, c.outH, 360, 360);
        EXPECT_EQ(p.left, c.expected.left) << c.name;
        EXPECT_EQ(p.top, c.expected.top) << c.name;
    }
}

TEST(PointerPicture, CornerShowsTheBottomRightQuarterOnWhite) {
    Picture burst(360, 360);
    Random rnd(1);
    // Green and red carry x and y modulo 256, which stay distinct across the 180 pixels compared
    // below, so a shifted copy cannot match.
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 360; ++x)
            burst.setPixel(x, y, {std::uint8_t(rnd.next(200)), std::uint8_t(x), std::uint8_t(y)});
    // A fill other than white shows that painting clears the old content.
    Picture out(864, 648, {1, 2, 3});
    paintPointerPicture(out, burst, 0, 0, 864, 648);
    EXPECT_EQ(cutRect(out, {0, 0, 180, 180}), cutRect(burst, {180, 180, 180, 180}));
    // First column right of the visible quarter.
    EXPECT_EQ(out.pixel(180, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(out.pixel(863, 647), (Bgr{255, 255, 255}));
}

}  // namespace
}  // namespace vorlind
