// Conversion of captured buffers (YUV 4:2:2, 24-bit RGB, motion JPEG) to BGR pictures.
#include "pipeline/camera/frame_convert.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

#include "jpeg_test_frames.h"
#include "pipeline/camera/format_names.h"

namespace vorlind::camera {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::withoutHuffmanTables;

// Feeds hand-made buffers to FrameConverter and checks the BGR pictures that come out, or the
// refusal and its error text. raw() wraps the bytes as a captured frame, group422() lays out
// packed YUV, and makeJpeg() encodes a small two-coloured picture as input for the JPEG tests.
// Tests that use one converter for several frames also show that a refused frame does not spoil
// the next.
constexpr std::uint32_t kYuyv = fourcc('Y', 'U', 'Y', 'V');
constexpr std::uint32_t kUyvy = fourcc('U', 'Y', 'V', 'Y');
constexpr std::uint32_t kYvyu = fourcc('Y', 'V', 'Y', 'U');
constexpr std::uint32_t kRgb24 = fourcc('R', 'G', 'B', '3');
constexpr std::uint32_t kBgr24 = fourcc('B', 'G', 'R', '3');
constexpr std::uint32_t kMjpg = fourcc('M', 'J', 'P', 'G');

// The frame only points into data, which has to live until convert() has returned. A bpl of 0
// means rows without padding.
RawFrame raw(std::uint32_t format, int w, int h, std::size_t bpl, const Bytes& data) {
    return {format, w, h, bpl, std::span<const std::uint8_t>(data)};
}

// One 4-byte group (two pixels) of the given packed 4:2:2 layout.
Bytes group422(std::uint32_t format, std::uint8_t y0, std::uint8_t u, std::uint8_t y1, std::uint8_t v) {
    if (format == kUyvy) return {u, y0, v, y1};
    if (format == kYvyu) return {y0, v, y1, u};
    return {y0, u, y1, v};
}

// Within two levels per channel: the vectorised conversion rounds its coefficients to fewer bits.
::testing::AssertionResult within2(Bgr actual, Bgr expected) {
    const auto d = [](int a, int b) { return std::abs(a - b); };
    if (d(actual.b, expected.b) <= 2 && d(actual.g, expected.g) <= 2 && d(actual.r, expected.r) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got BGR " << int(actual.b) << "," << int(actual.g) << "," << int(actual.r) << ", expected "
           << int(expected.b) << "," << int(expected.g) << "," << int(expected.r);
}

TEST(FrameConvert, Yuv422Colours) {
    // Studio-range BT.601: black, white, grey, the primaries. Each group's second pixel has Y = 16
    // with the same chroma, so a swap of Y0 and Y1 or of U and V shows.
    const struct {
        std::uint8_t y, u, v;
        // In the second pixel only the chroma part is left, since Y = 16 adds nothing. For red
        // that is 1.596 * (240 - 128), about 179, with green and blue cut off at 0.
        Bgr first, second;
    } colours[] = {
        {16, 128, 128, {0, 0, 0}, {0, 0, 0}},        {235, 128, 128, {255, 255, 255}, {0, 0, 0}},
        {126, 128, 128, {128, 128, 128}, {0, 0, 0}}, {81, 90, 240, {0, 0, 255}, {0, 0, 179}},
        {145, 54, 34, {1, 255, 0}, {0, 105, 0}},     {41, 240, 110, {255, 0, 0}, {226, 0, 0}},
    };
    FrameConverter converter;
    for (std::uint32_t format : {kYuyv, kUyvy, kYvyu}) {
        for (const auto& c : colours) {
            const Bytes data = group422(format, c.y, c.u, 16, c.v);
            const auto picture = converter.convert(raw(format, 2, 1, 0, data));
            ASSERT_TRUE(picture) << converter.lastError();
            ASSERT_EQ(picture->width(), 2);
            EXPECT_TRUE(within2(picture->pixel(0, 0), c.first)) << subtypeName(format) << " Y=" << int(c.y);
            EXPECT_TRUE(within2(picture->pixel(1, 0), c.second)) << subtypeName(format) << " Y=" << int(c.y);
        }
    }
}

TEST(FrameConvert, WideRowsConvertEveryPixel) {
    // Widths that end inside and outside the vectorised loop, rows 12 bytes longer than needed: even
    // pixels white, odd ones black, whatever the position.
    for (std::uint32_t format : {kYuyv, kUyvy, kYvyu}) {
        // Odd widths end in the middle of a group, and a width of 1 uses half of its only group.
        for (int width : {1, 7, 16, 33, 641}) {
            const int height = 3;
            // Pixels come in pairs of 4 bytes, so an odd width is rounded up: width 7 takes 4
            // groups, 16 bytes, and 28 with the padding.
            const std::size_t bpl = static_cast<std::size_t>(width + 1) / 2 * 4 + 12;
            Bytes data(bpl * height, 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < (width + 1) / 2; ++x) {
                    const Bytes g = group422(format, 235, 128, 16, 128);
                    std::copy(g.begin(), g.end(),
                              data.begin() + static_cast<std::ptrdiff_t>(bpl * y + x * 4));
                }
            FrameConverter converter;
            const auto picture = converter.convert(raw(format, width, height, bpl, data));
            ASSERT_TRUE(picture) << converter.lastError();
            // Counted instead of checked one by one, so a broken loop gives one failure per
            // picture and not up to 641 * 3 = 1923 of them.
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    wrong += !within2(picture->pixel(x, y), x % 2 ? Bgr{0, 0, 0} : Bgr{255, 255, 255});
            EXPECT_EQ(wrong, 0) << subtypeName(format) << " width " << width;
        }
    }
}

TEST(FrameConvert, RowsFollowBytesPerLine) {
    // 2 x 2 YUYV with 4 bytes of padding per row: row 0 white, row 1 black.
    const Bytes data = {235, 128, 235, 128, 9, 9, 9, 9, 16, 128, 16, 128, 9, 9, 9, 9};
    FrameConverter converter;
    // A row needs 4 bytes but takes 8. Were the line length ignored, the second row would be read
    // from the 9s, whose chroma is far from the neutral 128 and would not give black.
    const auto picture = converter.convert(raw(kYuyv, 2, 2, 8, data));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixel(1, 0), (Bgr{255, 255, 255}));
    EXPECT_EQ(picture->pixel(0, 1), (Bgr{0, 0, 0}));
}

TEST(FrameConvert, OddWidthUsesTheLastGroupsFirstPixel) {
    // 3 x 1: two groups, the last pixel of the second group lies outside the picture.
    const Bytes data = {16, 128, 16, 128, 235, 128, 16, 128};
    FrameConverter converter;
    const auto picture = converter.convert(raw(kYuyv, 3, 1, 0, data));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixel(2, 0), (Bgr{255, 255, 255}));
}

TEST(FrameConvert, Rgb24InBothByteOrders) {
    // 2 x 2 with one byte of padding a row.
    const Bytes rgb = {10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120, 0};
    FrameConverter converter;
    const auto fromRgb = converter.convert(raw(kRgb24, 2, 2, 7, rgb));
    ASSERT_TRUE(fromRgb);
    EXPECT_EQ(fromRgb->pixel(0, 0), (Bgr{30, 20, 10}));
    EXPECT_EQ(fromRgb->pixel(1, 1), (Bgr{120, 110, 100}));
    const auto fromBgr = converter.convert(raw(kBgr24, 2, 2, 7, rgb));
    ASSERT_TRUE(fromBgr);
    EXPECT_EQ(fromBgr->pixel(0, 0), (Bgr{10, 20, 30}));
    EXPECT_EQ(fromBgr->pixel(1, 1), (Bgr{100, 110, 120}));
}

TEST(FrameConvert, RefusesShortBuffersAndBadSizes) {
    // 16 bytes, exactly two rows of four YUYV pixels. With 9 bytes a line the second row would end
    // at 9 + 8 = 17, one byte past the data; with 6 a line is shorter than the 8 bytes of a row.
    const Bytes twoRows(2 * 8, 128);
    const struct {
        const char* label;
        RawFrame frame;
    } cases[] = {
        {"third row missing", raw(kYuyv, 4, 3, 8, twoRows)},
        {"last row short", raw(kYuyv, 4, 2, 9, twoRows)},
        {"line shorter than a row", raw(kYuyv, 4, 2, 6, twoRows)},
        {"rgb rows missing", raw(kRgb24, 4, 2, 0, Bytes(23, 0))},
        {"zero width", raw(kYuyv, 0, 2, 0, twoRows)},
        {"negative height", raw(kRgb24, 2, -1, 0, twoRows)},
        {"huge", raw(kRgb24, 1 << 20, 1, 0, twoRows)},
        {"unknown format", raw(fourcc('N', 'V', '1', '2'), 2, 2, 0, twoRows)},
    };
    // The same converter goes through all the refusals and must still accept the good frame at the
    // end.
    FrameConverter converter;
    for (const auto& c : cases) {
        EXPECT_FALSE(converter.convert(c.frame)) << c.label;
        EXPECT_FALSE(converter.lastError().empty()) << c.label;
    }
    // Exactly enough is enough: the last row needs no padding.
    EXPECT_TRUE(converter.convert(raw(kYuyv, 4, 2, 9, Bytes(9 + 8, 128))));
}

// A 16 x 8 JPEG, left half red, right half blue, 4:4:4.
Bytes makeJpeg() {
    // The colours are in BGR order, so {0, 0, 255} is red. Without chroma subsampling the edge at
    // x = 8, which is also a block border, stays sharp.
    Picture p(16, 8);
    fillRect(p, {0, 0, 8, 8}, {0, 0, 255});
    fillRect(p, {8, 0, 8, 8}, {255, 0, 0});
    tjhandle h = tjInitCompress();
    // A null pointer and a size of 0 let TurboJPEG allocate the output itself, so it has to be
    // freed with tjFree().
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(h, p.data(), 16, static_cast<int>(p.stride()), 8, TJPF_BGR, &out, &size,
                              TJSAMP_444, 95, 0);
    Bytes jpeg;
    // If the encoder fails the result stays empty, which callers can test for.
    if (r == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

// Wider than within2(), because JPEG is lossy even at quality 95.
bool near(Bgr a, Bgr b) {
    return std::abs(a.b - b.b) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.r - b.r) <= 8;
}

TEST(FrameConvert, MotionJpeg) {
    const Bytes jpeg = makeJpeg();
    ASSERT_FALSE(jpeg.empty());
    FrameConverter converter;
    // The frame takes the JPEG's own size, whatever the format said.
    const auto picture = converter.convert(raw(kMjpg, 640, 480, 0, jpeg));
    ASSERT_TRUE(picture) << converter.lastError();
    ASSERT_EQ(picture->width(), 16);
    ASSERT_EQ(picture->height(), 8);
    EXPECT_TRUE(near(picture->pixel(2, 4), {0, 0, 255}));
    EXPECT_TRUE(near(picture->pixel(13, 4), {255, 0, 0}));

    const Bytes bare = withoutHuffmanTables(jpeg);
    // Makes sure that tables were really taken out; otherwise the second decode would prove
    // nothing.
    ASSERT_LT(bare.size(), jpeg.size());
    const auto fromBare = converter.convert(raw(kMjpg, 16, 8, 0, bare));
    ASSERT_TRUE(fromBare) << converter.lastError();
    // Exact equality is right here: the same compressed data is decoded with the same standard
    // tables, which the converter has to supply when a frame lacks them.
    EXPECT_EQ(*fromBare, *picture);
}

TEST(FrameConvert, JpegPaddedAfterItsEndStillDecodes) {
    Bytes padded = makeJpeg();
    // The end marker is now followed by zeros, so the converter must not insist on finding it in
    // the last two bytes, although it refuses a frame that has none.
    padded.resize(padded.size() + 100, 0);
    FrameConverter converter;
    EXPECT_TRUE(converter.convert(raw(kMjpg, 16, 8, 0, padded))) << converter.lastError();
}

TEST(FrameConvert, JpegIsDecodedNoLargerThanWanted) {
    const Bytes jpeg = makeJpeg();  // 16 x 8
    const struct {
        // The smallest of whole, half, quarter and eighth that still covers the wanted size both
        // ways is used. For 9 x 4, half would be 8 x 4 and 8 is below 9, so the picture stays 16 x
        // 8. For 1 x 1, an eighth gives 2 x 1.
        int wantW, wantH;  // setWantedSize
        int w, h;          // the picture
    } cases[] = {
        {0, 0, 16, 8},    // full size
        {8, 4, 8, 4},     // one half
        {9, 4, 16, 8},    // one half is too small across: whole
        {4, 2, 4, 2},     // one quarter
        {1, 1, 2, 1},     // one eighth at the least
        {32, 16, 16, 8},  // never enlarged
    };
    FrameConverter converter;
    for (const auto& c : cases) {
        converter.setWantedSize(c.wantW, c.wantH);
        const auto picture = converter.convert(raw(kMjpg, 16, 8, 0, jpeg));
        ASSERT_TRUE(picture) << converter.lastError();
        EXPECT_EQ(picture->width(), c.w) << c.wantW << "x" << c.wantH;
        EXPECT_EQ(picture->height(), c.h) << c.wantW << "x" << c.wantH;
        // The two opposite corners keep their colours, so the picture was scaled as a whole and
        // not cropped.
        EXPECT_TRUE(near(picture->pixel(0, 0), {0, 0, 255})) << c.wantW << "x" << c.wantH;
        EXPECT_TRUE(near(picture->pixel(c.w - 1, c.h - 1), {255, 0, 0})) << c.wantW << "x" << c.wantH;
    }
    // Uncompressed frames come whole.
    converter.setWantedSize(2, 2);
    // 4 x 4 YUYV takes 4 * 4 * 2 = 32 bytes. The wanted 2 x 2 set just before has no effect on it.
    const auto yuv = converter.convert(raw(kYuyv, 4, 4, 0, Bytes(32, 128)));
    ASSERT_TRUE(yuv);
    EXPECT_EQ(yuv->width(), 4);
}

TEST(FrameConvert, DamagedJpegGivesNoPicture) {
    const Bytes jpeg = makeJpeg();
    // Long enough that the cuts of 20 and 40 bytes below fall where their labels say and stay
    // within the data.
    ASSERT_GT(jpeg.size(), 200u);

    Bytes huge = jpeg;  // the frame header claims 65535 x 65535
    // The search starts behind the two bytes of the start marker, and its limit keeps the writes
    // up to i + 8 inside the data.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // After the marker FF C0 come two bytes of length and one of precision, then the
            // height at +5 and +6 and the width at +7 and +8.
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    }
    Bytes noise(300);
    // A fixed formula gives the same bytes on each run. The first is 11, so the data does not even
    // begin with a JPEG start marker.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);

    // In the last two cases the header is whole and most of the picture is there. A JPEG decoder
    // may fill in the rest with a mere warning, but the converter has to give no picture at all.
    const struct {
        const char* label;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"header cut", Bytes(jpeg.begin(), jpeg.begin() + 20)},
        {"size too large", huge},
        {"noise", noise},
        {"cut before its end marker", Bytes(jpeg.begin(), jpeg.end() - 40)},
        {"cut inside its end marker", Bytes(jpeg.begin(), jpeg.end() - 1)},
    };
    FrameConverter converter;
    for (const auto& c : cases) {
        EXPECT_FALSE(converter.convert(raw(kMjpg, 16, 8, 0, c.data))) << c.label;
        EXPECT_FALSE(converter.lastError().empty()) << c.label;
        // The next, whole frame still decodes.
        EXPECT_TRUE(converter.convert(raw(kMjpg, 16, 8, 0, jpeg))) << "after " << c.label;
    }
}

}  // namespace
}  // namespace vorlind::camera
