// Picture operations and the three resamplings.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "mosaic/picture.h"
#include "mosaic/random.h"
#include "mosaic/resample.h"
#include "mosaic/rounding.h"

namespace vorlind {
namespace {

Picture noise(int w, int h, std::uint32_t seed) {
    Picture p(w, h);
    Random rnd(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y,
                       {static_cast<std::uint8_t>(rnd.next(256)), static_cast<std::uint8_t>(rnd.next(256)),
                        static_cast<std::uint8_t>(rnd.next(256))});
    return p;
}

TEST(Picture, RowsArePaddedToFourBytesAndPaddingIsIgnoredByEquality) {
    Picture a(5, 3, {1, 2, 3});
    EXPECT_EQ(a.stride(), 16u);
    Picture b = a;
    b.row(1)[15] = 99;  // padding byte
    EXPECT_EQ(a, b);
    b.setPixel(4, 2, {1, 2, 4});
    EXPECT_FALSE(a == b);
}

TEST(Picture, CopiesAreWholeAndIndependentWhateverTheTargetHeld) {
    const Picture src = noise(37, 23, 7);
    struct Case {
        const char* name;
        Picture target;
    };
    Case cases[] = {
        {"empty", Picture()},
        {"smaller", noise(5, 4, 2)},
        {"same size", noise(37, 23, 3)},
        {"larger", noise(90, 70, 4)},
    };
    for (Case& c : cases) {
        c.target = src;
        EXPECT_EQ(c.target, src) << c.name;
        EXPECT_EQ(c.target.stride(), src.stride()) << c.name;
        Picture source = src;
        c.target = source;
        source.setPixel(36, 22, {0, 0, 0});
        source.setPixel(0, 0, {0, 0, 0});
        EXPECT_EQ(c.target, src) << c.name << ": the copy follows its source";
    }
    Picture made(src);
    EXPECT_EQ(made, src);
    const Picture& alias = made;
    made = alias;
    EXPECT_EQ(made, src) << "copied onto itself";
    made = Picture();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(made.byteSize(), 0u);
    Picture fromEmpty(made);
    EXPECT_TRUE(fromEmpty.empty());
}

TEST(Picture, SharedPixelsAreReadByEveryCopyAndChangedByNone) {
    const Picture original = noise(37, 23, 11);
    const Picture shared = Picture::shared(original);
    ASSERT_TRUE(shared.isShared());
    ASSERT_EQ(shared, original);
    ASSERT_EQ(shared.byteSize(), original.byteSize());
    struct Case {
        const char* name;
        void (*change)(Picture&);
    };
    const Case cases[] = {
        {"pixel set",
         [](Picture& p) {
             p.setPixel(3, 4, {1, 2, 3});
         }},
        {"row written", [](Picture& p) { p.row(22)[0] ^= 0xff; }},
        {"data written", [](Picture& p) { p.data()[p.byteSize() / 2] ^= 0xff; }},
        {"grey fill",
         [](Picture& p) {
             p.fill({9, 9, 9});
         }},
        {"colour fill",
         [](Picture& p) {
             p.fill({1, 2, 3});
         }},
        {"mirrored", [](Picture& p) { mirrorHorizontal(p); }},
        {"reshaped to its size and painted",
         [](Picture& p) {
             p.reshape(p.width(), p.height());
             for (int y = 0; y < p.height(); ++y) std::memset(p.row(y), y, p.stride());
         }},
        {"reset", [](Picture& p) { p.reset(37, 23); }},
        {"grown", [](Picture& p) { p.resizeKeep(40, 30); }},
        {"given a plain picture", [](Picture& p) { p = noise(37, 23, 12); }},
    };
    for (const Case& c : cases) {
        Picture copy = shared;
        EXPECT_TRUE(copy.isShared()) << c.name;
        EXPECT_EQ(std::as_const(copy).data(), shared.data()) << c.name << ": a copy takes no memory";
        Picture moved = std::move(copy);
        EXPECT_EQ(std::as_const(moved).data(), shared.data()) << c.name;
        Picture expected = original;
        c.change(expected);
        c.change(moved);
        EXPECT_EQ(moved, expected) << c.name;
        EXPECT_FALSE(moved.isShared()) << c.name;
        EXPECT_EQ(shared, original) << c.name << ": the shared pixels changed";
    }
    Picture assigned = noise(5, 5, 1);
    assigned = shared;
    EXPECT_EQ(std::as_const(assigned).data(), shared.data());
    Picture plain = original;
    plain = assigned;
    plain.setPixel(0, 0, {7, 7, 7});
    EXPECT_EQ(shared, original);
    const Picture again = Picture::shared(shared);
    EXPECT_EQ(again.data(), shared.data()) << "shared again";
}

TEST(Picture, CopyRectClipsToBothPictures) {
    const Picture src = noise(6, 5, 1);
    Picture dst(4, 4, {9, 9, 9});
    // Source rectangle partly outside the source, destination partly outside the destination.
    copyRect(src, {4, 3, 4, 4}, dst, 2, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int sx = x - 2 + 4, sy = y - 1 + 3;
            const bool copied = x >= 2 && y >= 1 && sx < 6 && sy < 5;
            EXPECT_EQ(dst.pixel(x, y), (copied ? src.pixel(sx, sy) : Bgr{9, 9, 9})) << x << "," << y;
        }
    // Negative destination offsets clip too.
    Picture d2(3, 3);
    copyRect(src, {0, 0, 6, 5}, d2, -2, -1);
    EXPECT_EQ(d2.pixel(0, 0), src.pixel(2, 1));
    EXPECT_EQ(d2.pixel(2, 2), src.pixel(4, 3));
}

TEST(Picture, CutRectReadsOutsideAsBlack) {
    const Picture src(4, 4, {50, 60, 70});
    const Picture cut = cutRect(src, {2, 2, 4, 4});
    ASSERT_EQ(cut.width(), 4);
    EXPECT_EQ(cut.pixel(1, 1), (Bgr{50, 60, 70}));
    EXPECT_EQ(cut.pixel(2, 1), (Bgr{}));
    EXPECT_EQ(cut.pixel(1, 3), (Bgr{}));
}

TEST(Picture, MirrorsAndCrop) {
    const Picture src = noise(7, 4, 2);
    Picture h = src, v = src;
    mirrorHorizontal(h);
    mirrorVertical(v);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(h.pixel(x, y), src.pixel(6 - x, y));
            EXPECT_EQ(v.pixel(x, y), src.pixel(x, 3 - y));
        }
    mirrorHorizontal(h);
    EXPECT_EQ(h, src);

    Picture c = src;
    crop(c, {5, 1, 10, 2});  // clipped to 2 x 2
    ASSERT_EQ(c.width(), 2);
    ASSERT_EQ(c.height(), 2);
    EXPECT_EQ(c.pixel(1, 1), src.pixel(6, 2));
}

TEST(Picture, OrientationsTurnAndMirrorAsExifSaysWithEveryPixelKept) {
    // Which stored corner each corner of the upright picture shows (0 top-left, 1 top-right,
    // 2 bottom-left, 3 bottom-right), and the value that undoes it.
    struct Case {
        int orientation;
        int topLeft, topRight, bottomLeft, bottomRight;
        int inverse;
    };
    const Case cases[] = {
        {1, 0, 1, 2, 3, 1}, {2, 1, 0, 3, 2, 2}, {3, 3, 2, 1, 0, 3}, {4, 2, 3, 0, 1, 4},
        {5, 0, 2, 1, 3, 5}, {6, 2, 0, 3, 1, 8}, {7, 3, 1, 2, 0, 7}, {8, 1, 3, 0, 2, 6},
    };
    // Odd sides beyond one block of the transpose's loop.
    const Picture src = noise(37, 70, 5);
    const Bgr corners[] = {src.pixel(0, 0), src.pixel(36, 0), src.pixel(0, 69), src.pixel(36, 69)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Picture up = orientedPicture(src, c.orientation);
        const bool turned = c.orientation >= 5;
        ASSERT_EQ(up.width(), turned ? 70 : 37);
        ASSERT_EQ(up.height(), turned ? 37 : 70);
        const int r = up.width() - 1, b = up.height() - 1;
        EXPECT_EQ(up.pixel(0, 0), corners[c.topLeft]);
        EXPECT_EQ(up.pixel(r, 0), corners[c.topRight]);
        EXPECT_EQ(up.pixel(0, b), corners[c.bottomLeft]);
        EXPECT_EQ(up.pixel(r, b), corners[c.bottomRight]);
        EXPECT_EQ(orientedPicture(up, c.inverse), src);
    }
    // Values outside 1..8 leave the picture as it is.
    for (int o : {0, 9, -1}) EXPECT_EQ(orientedPicture(src, o), src) << o;
}

TEST(Picture, ResizeKeepKeepsTopLeft) {
    const Picture src = noise(5, 5, 3);
    Picture p = src;
    p.resizeKeep(3, 6);
    EXPECT_EQ(p.pixel(2, 4), src.pixel(2, 4));
    EXPECT_EQ(p.pixel(0, 5), (Bgr{}));
}

using Resampler = Picture (*)(const Picture&, int, int);

TEST(Resample, OwnSizeIsIdentityAndConstantStaysConstant) {
    const Picture src = noise(13, 9, 4);
    const Picture flat(13, 9, {10, 128, 250});
    const Resampler all[] = {&resampleNearest,
                             [](const Picture& p, int w, int h) { return resampleFastLinear(p, w, h); },
                             &resampleBicubic};
    for (Resampler f : all) {
        EXPECT_EQ(f(src, 13, 9), src);
        for (auto [w, h] : {std::pair{5, 4}, std::pair{30, 17}, std::pair{1, 1}, std::pair{13, 40}}) {
            const Picture out = f(flat, w, h);
            ASSERT_EQ(out.width(), w);
            ASSERT_EQ(out.height(), h);
            EXPECT_EQ(out, Picture(w, h, {10, 128, 250})) << w << "x" << h;
        }
        EXPECT_TRUE(f(src, 0, 5).empty());
    }
}

TEST(Resample, NearestTakesTruncatedSourcePosition) {
    const Picture src = noise(10, 7, 5);
    const Picture out = resampleNearest(src, 3, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(out.pixel(x, y), src.pixel(x * 10 / 3, y * 7 / 4));
}

// The reduction rule written out plainly: rows first, then columns; box i runs from i*S div D to
// min(i+1, D-1)*S div D, truncated mean.
Picture boxReference(const Picture& src, int w, int h) {
    auto box = [](int i, int s, int d) { return std::pair{i * s / d, std::min(i + 1, d - 1) * s / d}; };
    Picture mid(w, src.height());
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < w; ++x) {
            auto [a, b] = box(x, src.width(), w);
            int s[3] = {0, 0, 0};
            for (int i = a; i <= b; ++i) {
                const Bgr c = src.pixel(i, y);
                s[0] += c.b, s[1] += c.g, s[2] += c.r;
            }
            const int n = b - a + 1;
            mid.setPixel(x, y, {std::uint8_t(s[0] / n), std::uint8_t(s[1] / n), std::uint8_t(s[2] / n)});
        }
    Picture out(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            auto [a, b] = box(y, src.height(), h);
            int s[3] = {0, 0, 0};
            for (int i = a; i <= b; ++i) {
                const Bgr c = mid.pixel(x, i);
                s[0] += c.b, s[1] += c.g, s[2] += c.r;
            }
            const int n = b - a + 1;
            out.setPixel(x, y, {std::uint8_t(s[0] / n), std::uint8_t(s[1] / n), std::uint8_t(s[2] / n)});
        }
    return out;
}

TEST(Resample, FastLinearReductionAveragesSharedBoxes) {
    struct Case {
        int sw, sh, w, h;
    };
    for (const Case c : {Case{864, 648, 36, 27}, Case{100, 70, 7, 5}, Case{5, 5, 1, 1}, Case{50, 9, 49, 2}}) {
        const Picture src = noise(c.sw, c.sh, 6);
        EXPECT_EQ(resampleFastLinear(src, c.w, c.h), boxReference(src, c.w, c.h)) << c.sw << "->" << c.w;
        EXPECT_EQ(resampleFastLinear(src, c.w, c.h, 2), boxReference(src, c.w, c.h)) << "two threads";
    }
    // A hand case: 4 pixels to 2. Boxes are [0, 2] and [2, 2].
    Picture row(4, 1);
    const std::uint8_t v[4] = {10, 20, 31, 200};
    for (int x = 0; x < 4; ++x) row.setPixel(x, 0, {v[x], v[x], v[x]});
    const Picture out = resampleFastLinear(row, 2, 1);
    EXPECT_EQ(out.pixel(0, 0).b, 20);  // (10 + 20 + 31) div 3
    EXPECT_EQ(out.pixel(1, 0).b, 31);
}

// Rows made one at a time equal the whole reduction: boxes of 11, 24 and 33 pixels (and one more), box
// lengths that differ along the row, boxes shorter than 11 or longer than 2741 and 4095 pixels, a one-box
// row, and white, the largest sums (2741 white pixels fill the 21 bits a channel's sum is kept in). Pictures
// 1440 and 264 wide end their last row at the picture's last byte.
TEST(Resample, FastLinearRowsEqualTheWholeReduction) {
    struct Case {
        int sw, sh, w, h;
        bool white = false;
    };
    const Case cases[] = {{1440, 75, 60, 3},     {1440, 50, 60, 2, true}, {264, 24, 24, 1},
                          {263, 30, 24, 2},      {265, 30, 24, 2},        {792, 99, 24, 3},
                          {100, 40, 9, 4},       {100, 9, 10, 1},         {8200, 3, 2, 1, true},
                          {5480, 2, 2, 1, true}, {5482, 2, 2, 1, true},   {64, 8, 1, 1}};
    for (const Case& c : cases) {
        const Picture src = c.white ? Picture(c.sw, c.sh, {255, 255, 255}) : noise(c.sw, c.sh, 8);
        const Picture whole = boxReference(src, c.w, c.h);
        const FastLinearRows rows(src, c.w, c.h);
        Picture made(c.w, c.h);
        for (int y = 0; y < c.h; ++y) rows.row(y, made.row(y));
        EXPECT_EQ(made, whole) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
    }
}

// A nearest-pixel view, enlarging or reducing, mirrored or not, of a whole picture or of an area of it,
// shows what resampleNearest of that picture or area (and the mirrors) make, and its rows reduce as
// that picture's do: boxes that repeat a source column or row.
TEST(Resample, NearestViewsShowAndReduceAsTheirPicture) {
    struct Case {
        int sw, sh, vw, vh, w, h;
        bool mirrorH, mirrorV;
        Rect area;  // empty: the whole picture
    };
    const Case cases[] = {{960, 720, 1440, 1080, 60, 45, false, false, {}},
                          {960, 720, 1440, 1080, 36, 27, true, true, {}},
                          {157, 121, 240, 180, 30, 22, true, false, {}},
                          {333, 250, 240, 180, 30, 22, false, true, {}},
                          {99, 61, 865, 487, 97, 60, false, false, {}},
                          {64, 48, 64, 48, 63, 47, false, false, {}},
                          {1280, 720, 1440, 1080, 60, 45, false, false, {160, 0, 960, 720}},
                          {1280, 720, 1440, 1080, 60, 45, true, true, {160, 0, 960, 720}},
                          {200, 300, 240, 180, 30, 22, false, true, {0, 75, 200, 150}},
                          {157, 121, 97, 60, 13, 9, true, false, {3, 5, 101, 77}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " as " + std::to_string(c.vw) + "x" +
                     std::to_string(c.vh) + " -> " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     (c.area.w > 0 ? " from an area" : ""));
        const Picture src = noise(c.sw, c.sh, 3);
        Picture shown = resampleNearest(c.area.w > 0 ? cutRect(src, c.area) : src, c.vw, c.vh);
        if (c.mirrorH) mirrorHorizontal(shown);
        if (c.mirrorV) mirrorVertical(shown);
        const NearestView view = c.area.w > 0 ? NearestView(src, c.area, c.vw, c.vh, c.mirrorH, c.mirrorV)
                                              : NearestView(src, c.vw, c.vh, c.mirrorH, c.mirrorV);
        Picture rendered;
        view.render(rendered);
        EXPECT_EQ(rendered, shown);
        const FastLinearRows rows(view, c.w, c.h);
        Picture made(c.w, c.h);
        for (int y = 0; y < c.h; ++y) rows.row(y, made.row(y));
        EXPECT_EQ(made, resampleFastLinear(shown, c.w, c.h));
    }
}

TEST(Resample, FastLinearEnlargementInterpolatesEndToEnd) {
    Picture row(2, 1);
    row.setPixel(0, 0, {0, 0, 0});
    row.setPixel(1, 0, {100, 255, 3});
    const Picture out = resampleFastLinear(row, 5, 1);
    // Positions 0, 0.25, 0.5, 0.75, 1 between the two pixels; halves to even.
    const int expectB[5] = {0, 25, 50, 75, 100};
    const int expectG[5] = {0, 64, 128, 191, 255};  // 63.75, 127.5, 191.25
    const int expectR[5] = {0, 1, 2, 2, 3};         // 0.75, 1.5, 2.25
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(out.pixel(x, 0).b, expectB[x]) << x;
        EXPECT_EQ(out.pixel(x, 0).g, expectG[x]) << x;
        EXPECT_EQ(out.pixel(x, 0).r, expectR[x]) << x;
    }
}

// Enlarging: linear between the two nearest source pixels at i * (S - 1) / (D - 1), rows first.
Picture linearReference(const Picture& src, int w, int h) {
    auto lerp = [](int a, int b, long num, long den) {
        return static_cast<std::uint8_t>(roundDiv(static_cast<std::int64_t>(a) * den + (b - a) * num, den));
    };
    Picture mid(w, src.height()), out(w, h);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < w; ++x) {
            const long pos = static_cast<long>(x) * (src.width() - 1);
            const int a = static_cast<int>(pos / (w - 1)), b = std::min(a + 1, src.width() - 1);
            const Bgr p = src.pixel(a, y), q = src.pixel(b, y);
            const long num = pos % (w - 1);
            mid.setPixel(
                x, y, {lerp(p.b, q.b, num, w - 1), lerp(p.g, q.g, num, w - 1), lerp(p.r, q.r, num, w - 1)});
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const long pos = static_cast<long>(y) * (src.height() - 1);
            const int a = static_cast<int>(pos / (h - 1)), b = std::min(a + 1, src.height() - 1);
            const Bgr p = mid.pixel(x, a), q = mid.pixel(x, b);
            const long num = pos % (h - 1);
            out.setPixel(
                x, y, {lerp(p.b, q.b, num, h - 1), lerp(p.g, q.g, num, h - 1), lerp(p.r, q.r, num, h - 1)});
        }
    return out;
}

// Enlarging two rows to `height`: every output byte against the rounding rule, for the byte pairs of
// the two rows. The fast way holds for denominators below 2^16; 65536 takes the plain way.
TEST(Resample, FastLinearEnlargementRoundsEveryPairHalfToEven) {
    struct Case {
        bool allPairs;  // else a few extreme pairs
        int height;
    };
    const Case cases[] = {{true, 2}, {true, 3}, {true, 8}, {true, 541}, {false, 65536}, {false, 65537}};
    for (const Case& c : cases) {
        std::vector<std::pair<int, int>> pairs;
        if (c.allPairs) {
            for (int p = 0; p < 256; ++p)
                for (int q = 0; q < 256; ++q) pairs.push_back({p, q});
        } else {
            pairs = {{0, 255}, {255, 0}, {255, 255}, {1, 254}, {254, 1}, {128, 127}, {0, 1}, {3, 0}, {7, 8}};
        }
        while (pairs.size() % 3) pairs.push_back({0, 0});
        Picture src(static_cast<int>(pairs.size() / 3), 2);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            src.row(0)[i] = static_cast<std::uint8_t>(pairs[i].first);
            src.row(1)[i] = static_cast<std::uint8_t>(pairs[i].second);
        }
        const Picture out = resampleFastLinear(src, src.width(), c.height);
        const std::int64_t den = c.height - 1;
        for (int y = 0; y < c.height; ++y)
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const auto [p, q] = pairs[i];
                // Position y / den between the rows, the last row exactly on row 1.
                const std::int64_t expected = y == den ? q : roundDiv(p * den + (q - p) * y, den);
                ASSERT_EQ(out.row(y)[i], expected) << c.height << " row " << y << " pair " << p << "," << q;
            }
    }
}

TEST(Resample, FastLinearEnlargesBothAxesAndReusesTheTarget) {
    const Picture src = noise(7, 5, 12);
    EXPECT_EQ(resampleFastLinear(src, 30, 21), linearReference(src, 30, 21));
    EXPECT_EQ(resampleFastLinear(src, 30, 21, 2), linearReference(src, 30, 21));
    // Into a picture of the right size: same result, same memory; of another size: resized.
    Picture out(30, 21, {1, 1, 1});
    const std::uint8_t* memory = out.data();
    resampleFastLinearInto(src, 30, 21, out);
    EXPECT_EQ(out, linearReference(src, 30, 21));
    EXPECT_EQ(out.data(), memory);
    const Picture big = noise(90, 60, 13);
    resampleFastLinearInto(big, 30, 20, out);  // a reduction into the same picture object
    EXPECT_EQ(out, boxReference(big, 30, 20));
    resampleNearestInto(big, 90, 60, out);
    EXPECT_EQ(out, big);
}

TEST(Resample, FastLinearOfAnAreaEqualsTheCutArea) {
    const Picture src = noise(61, 43, 14);
    struct Case {
        Rect area;
        int w, h;
    };
    for (const Case c : {Case{{9, 0, 43, 43}, 24, 24},   // centred square of a wide picture
                         Case{{0, 5, 61, 33}, 12, 7},    // a band over the full width
                         Case{{20, 11, 30, 30}, 5, 40},  // reduce one axis, enlarge the other
                         Case{{0, 0, 61, 43}, 10, 10},   // the whole picture
                         Case{{3, 4, 12, 9}, 12, 3},     // same width: no row pass
                         Case{{58, 40, 3, 3}, 2, 2}}) {  // at the far corner, where reads end with the memory
        EXPECT_EQ(resampleFastLinearArea(src, c.area, c.w, c.h),
                  resampleFastLinear(cutRect(src, c.area), c.w, c.h))
            << c.area.x << "," << c.area.y << " " << c.area.w << "x" << c.area.h;
    }
}

TEST(Resample, FitCentredKeepsTheShapeOnBlack) {
    const Bgr white{255, 255, 255}, black{0, 0, 0};
    struct Case {
        int srcW, srcH;
        Rect picture;  // where the source lands in the 192 x 144 frame
    } cases[] = {
        {192, 144, {0, 0, 192, 144}},   // the frame's own size: unchanged
        {96, 72, {0, 0, 192, 144}},     // the same shape, enlarged
        {192, 108, {0, 18, 192, 108}},  // wider: bars above and below
        {64, 192, {72, 0, 48, 144}},    // taller: bars left and right
        {1, 500, {95, 0, 1, 144}},      // a needle still shows one column
    };
    for (const Case& c : cases) {
        const Picture out = fitCentred(Picture(c.srcW, c.srcH, white), 192, 144);
        ASSERT_EQ(out.width(), 192);
        ASSERT_EQ(out.height(), 144);
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 192; ++x) {
                const bool inside = x >= c.picture.x && x < c.picture.x + c.picture.w && y >= c.picture.y &&
                                    y < c.picture.y + c.picture.h;
                ASSERT_EQ(out.pixel(x, y), inside ? white : black)
                    << c.srcW << "x" << c.srcH << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(fitCentred(Picture(), 4, 3), Picture(4, 3, black));
    EXPECT_TRUE(fitCentred(Picture(4, 3, white), 0, 3).empty());
}

TEST(Resample, BicubicReproducesARampAndKeepsItMonotone) {
    Picture ramp(8, 1);
    for (int x = 0; x < 8; ++x)
        ramp.setPixel(x, 0, {std::uint8_t(30 * x), std::uint8_t(30 * x), std::uint8_t(30 * x)});
    const Picture up = resampleBicubic(ramp, 16, 1);
    for (int x = 1; x < 16; ++x) EXPECT_LE(up.pixel(x - 1, 0).g, up.pixel(x, 0).g) << x;
    // Away from the clamped edges a cubic reproduces a linear ramp: centre of output x is (x + 0.5) / 2 -
    // 0.5.
    for (int x = 4; x < 12; ++x) EXPECT_NEAR(up.pixel(x, 0).g, 30.0 * ((x + 0.5) / 2 - 0.5), 0.5001) << x;
}

}  // namespace
}  // namespace vorlind
