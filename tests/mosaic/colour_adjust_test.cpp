// Contrast, saturation, channel offsets and blending, on exact values.
#include <gtest/gtest.h>

#include "mosaic/colour_adjust.h"
#include "mosaic/random.h"
#include "mosaic/rounding.h"

namespace vorlind {
namespace {

// Bgr lists blue, green, red, so {0, 0, 100} is a pure red value. Two pixels are enough to set a
// channel's mean by hand.
Picture twoPixels(Bgr a, Bgr b) {
    Picture p(2, 1);
    p.setPixel(0, 0, a);
    p.setPixel(1, 0, b);
    return p;
}

TEST(ColourAdjust, ContrastAroundTheTruncatedMean) {
    // Red 100 and 201: mean 150 (150.5 truncated). Contrast 50: (v - 150) * 1.5 + 150.
    Picture p = twoPixels({0, 0, 100}, {0, 0, 201});
    // The saturation comes before the contrast in the arguments; 0 leaves it neutral. Pixel one
    // gives (100 - 150) * 1.5 + 150 = 75, pixel two (201 - 150) * 1.5 + 150 = 226.5.
    adjustContrastSaturation(p, 0, 50);
    EXPECT_EQ(p.pixel(0, 0).r, 75);
    EXPECT_EQ(p.pixel(1, 0).r, 226);  // 226.5 to even
    // Contrast 100 doubles the distance and clamps.
    Picture q = twoPixels({0, 0, 10}, {0, 0, 250});
    // The mean is 130, so doubling the distance gives -110 and 370, both outside a byte.
    adjustContrastSaturation(q, 0, 100);
    EXPECT_EQ(q.pixel(0, 0).r, 0);
    EXPECT_EQ(q.pixel(1, 0).r, 255);
}

TEST(ColourAdjust, SaturationAroundLuma) {
    struct Case {
        int saturation;
        Bgr in;
        Bgr out;
    };
    // R 200, G 100, B 50: Y = 60 + 59 + 5.5 = 124.5.
    const Case cases[] = {
        {-100, {50, 100, 200}, {124, 124, 124}},  // Y itself, to even
        {100, {50, 100, 200}, {0, 76, 255}},      // 2C - Y: -24.5, 75.5, 275.5
        {-50, {50, 100, 200}, {87, 112, 162}},    // (C + Y) / 2: 87.25, 112.25, 162.25
        {0, {50, 100, 200}, {50, 100, 200}},
    };
    // One pixel at contrast 0 leaves the saturation step by itself. The halves 124.5 and 75.5 go
    // to 124 and 76, which tells rounding to even from rounding always up or always down.
    for (const Case& c : cases) {
        Picture p(1, 1, c.in);
        adjustContrastSaturation(p, c.saturation, 0);
        EXPECT_EQ(p.pixel(0, 0), c.out) << c.saturation;
    }
}

TEST(ColourAdjust, ChannelsClamp) {
    Picture p = twoPixels({10, 128, 250}, {0, 0, 0});
    // Offsets are given as red, green, blue, the reverse of Bgr: blue 10 + 20 = 30, green 128 -
    // 100 = 28, red 250 + 100 clamped to 255.
    adjustChannels(p, 100, -100, 20);
    EXPECT_EQ(p.pixel(0, 0), (Bgr{30, 28, 255}));
    EXPECT_EQ(p.pixel(1, 0), (Bgr{20, 0, 100}));
}

TEST(ColourAdjust, BlendRoundsHalvesToEvenAndMissingFrameIsBlack) {
    Picture p = twoPixels({100, 101, 3}, {200, 200, 200});
    const Picture frame(1, 1, {201, 0, 4});  // smaller than the picture
    blendWithFrame(p, frame, 50);
    EXPECT_EQ(p.pixel(0, 0), (Bgr{150, 50, 4}));  // 150.5, 50.5, 3.5
    EXPECT_EQ(p.pixel(1, 0), (Bgr{100, 100, 100}));
    Picture q = twoPixels({1, 2, 3}, {4, 5, 6});
    const Picture before = q;
    // At 4 percent the step is skipped altogether. Had it run, the first blue would become 0.96 +
    // 8.04 = 9 instead of staying 1.
    blendWithFrame(q, frame, 4);
    EXPECT_EQ(q, before);
}

// The per-pixel loops use multiply-and-shift divisions; they must agree with exact rounding everywhere.
TEST(ColourAdjust, FastArithmeticAgreesWithExactRounding) {
    // Blue pairs x with y, and red pairs x ^ y with 255 - x, so each of these channels meets all
    // 65,536 combinations of picture and frame value in a single blend.
    Picture every(256, 256), frame(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            every.setPixel(x, y, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)});
            frame.setPixel(x, y, {std::uint8_t(y), std::uint8_t(x), std::uint8_t(255 - x)});
        }
    for (int percent : {5, 33, 50, 99, 100}) {
        Picture p = every;
        blendWithFrame(p, frame, percent);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const Bgr a = every.pixel(x, y), f = frame.pixel(x, y), out = p.pixel(x, y);
                ASSERT_EQ(out.b, roundDiv(a.b * (100 - percent) + f.b * percent, 100)) << percent;
                ASSERT_EQ(out.r, roundDiv(a.r * (100 - percent) + f.r * percent, 100)) << percent;
            }
    }
    for (int saturation : {-100, -37, 1, 50, 100}) {
        Picture p = every;
        adjustContrastSaturation(p, saturation, 0);
        // s is the weight of the colour's distance from luma, in percent: 0 leaves luma alone, 100
        // gives the colour back.
        const std::int64_t s = saturation + 100;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const Bgr a = every.pixel(x, y), out = p.pixel(x, y);
                // Luma is kept times 100 so that the reference stays in integers. For R 200, G
                // 100, B 50 it is 12450; at saturation 100 blue gives (1245000 + 200 * (5000 -
                // 12450)) / 10000 = -24.5, clamped to 0 after rounding.
                const std::int64_t y100 = 30 * a.r + 59 * a.g + 11 * a.b;
                ASSERT_EQ(out.g, clampByte(roundDiv(y100 * 100 + s * (100 * a.g - y100), 10000)))
                    << saturation;
                ASSERT_EQ(out.b, clampByte(roundDiv(y100 * 100 + s * (100 * a.b - y100), 10000)))
                    << saturation;
            }
    }
}

}  // namespace
}  // namespace vorlind
