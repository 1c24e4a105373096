// The BGR to full-range YUV conversions of MJPEG recordings against the matrix in double precision.
#include "pipeline/yuv_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mosaic/random.h"

namespace vorlind {
namespace {

int expected(double v) {
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

TEST(YuvConvert, MatchesTheJpegMatrixOnEveryKindOfPixel) {
    // Odd width so rows have padding; the corners of the colour cube, greys and random colours.
    Picture p(37, 9);
    Random rnd(5);
    std::vector<Bgr> colours;
    for (int c = 0; c < 8; ++c)
        colours.push_back(
            {std::uint8_t(c & 1 ? 255 : 0), std::uint8_t(c & 2 ? 255 : 0), std::uint8_t(c & 4 ? 255 : 0)});
    for (int g = 0; g < 256; g += 15) colours.push_back({std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)});
    while (colours.size() < 37 * 9)
        colours.push_back(
            {std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256))});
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

TEST(YuvConvert, HalfSizeChromaIsTheMeanOfEachBlockAndLevelsStayFullRange) {
    // Odd width and height: the last column and row have no partner and count alone. Only the top-left
    // 35 x 7 of the picture is converted.
    constexpr int kW = 35, kH = 7;
    Picture p(kW + 2, kH + 2, Bgr{255, 255, 255});
    Random rnd(9);
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x)
            p.setPixel(
                x, row,
                {std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256)), std::uint8_t(rnd.next(256))});
    p.setPixel(0, 0, {0, 0, 0});  // black and white keep 0 and 255: full range, not 16..235
    p.setPixel(1, 0, {255, 255, 255});

    const int strides[3] = {40, 24, 32};
    std::vector<std::uint8_t> y(40 * kH, 7), u(24 * 4, 7), v(32 * 4, 7);
    std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    bgrToYuv420Full(p, kW, kH, planes, strides);

    const auto luma = [](Bgr c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
    for (int row = 0; row < kH; ++row)
        for (int x = 0; x < kW; ++x)
            EXPECT_NEAR(y[row * 40 + x], expected(luma(p.pixel(x, row))), 1) << x << "," << row;
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 255);
    for (int cy = 0; cy < (kH + 1) / 2; ++cy)
        for (int cx = 0; cx < (kW + 1) / 2; ++cx) {
            double cb = 0, cr = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Bgr c = p.pixel(std::min(2 * cx + dx, kW - 1), std::min(2 * cy + dy, kH - 1));
                    cb += 128 + 0.564 * (c.b - luma(c));
                    cr += 128 + 0.713 * (c.r - luma(c));
                }
            EXPECT_NEAR(u[cy * 24 + cx], expected(cb / 4), 1) << cx << "," << cy;
            EXPECT_NEAR(v[cy * 32 + cx], expected(cr / 4), 1) << cx << "," << cy;
        }
    // Nothing is written past the converted width.
    EXPECT_EQ(y[kW], 7);
    EXPECT_EQ(u[(kW + 1) / 2], 7);
}

}  // namespace
}  // namespace vorlind
