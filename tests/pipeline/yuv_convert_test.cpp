// The BGR to full-range YUV 4:4:4 conversion of MJPEG recordings against the matrix in double precision.
#include "pipeline/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mosaic/random.h"

namespace vorlind {
namespace {

int expected(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

TEST(YuvConvert, MatchesTheJpegMatrixOnEveryKindOfPixel) {
    // Odd width so rows have padding; the corners of the colour cube, greys and random colours.
    Picture p(37, 9);
    Random rnd(5);
    std::vector<Bgr> colours;
    for (int c = 0; c < 8; ++c)
        colours.push_back({std::uint8_t(c & 1 ? 255 : 0), std::uint8_t(c & 2 ? 255 : 0), std::uint8_t(c & 4 ? 255 : 0)});
    for (int g = 0; g < 256; g += 15) colours.push_back({std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)});
    while (colours.size() < 37 * 9)
        colours.push_back({std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256))});
    for (int i = 0; i < 37 * 9; ++i) p.setPixel(i % 37, i / 37, colours[i]);

    const int strides[3] = {40, 48, 64};
    std::vector<std::uint8_t> y(40 * 9, 7), u(48 * 9, 7), v(64 * 9, 7);
    std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    bgrToYuv444Full(p, planes, strides);

    for (int i = 0; i < 37 * 9; ++i) {
        const int x = i % 37, row = i / 37;
        const Bgr c = colours[i];
        const double ly = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        const int gotY = y[row * 40 + x], gotU = u[row * 48 + x], gotV = v[row * 64 + x];
        EXPECT_NEAR(gotY, expected(ly), 1) << i;
        EXPECT_NEAR(gotU, expected(128 + 0.564 * (c.b - ly)), 1) << i;
        EXPECT_NEAR(gotV, expected(128 + 0.713 * (c.r - ly)), 1) << i;
        if (c.r == c.g && c.g == c.b) {  // greys exactly: no tint in a recording of a grey picture
            EXPECT_EQ(gotY, c.r) << i;
            EXPECT_EQ(gotU, 128) << i;
            EXPECT_EQ(gotV, 128) << i;
        }
    }
    // Pure blue and pure red saturate at 255 instead of wrapping round to 0.
    EXPECT_EQ(u[1], 255);  // colour 1: blue only
    EXPECT_EQ(v[4], 255);  // colour 4: red only
    // Nothing is written past the picture's width.
    EXPECT_EQ(y[37], 7);
    EXPECT_EQ(v[63], 7);
}

}  // namespace
}  // namespace vorlind
