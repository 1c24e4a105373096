// Picture files whose headers promise what their data cannot hold: each is refused with a clear error
// before the decoder allocates for it, so memory hardly grows. A top-down BMP (negative height) is an
// ordinary BMP and is read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "libraries/picture_io.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace vorlind {
namespace {

using test::put16;
using test::put32;

void putBe32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.at(at + i) = (x >> (24 - 8 * i)) & 0xFF;
}

// A PNG chunk: length, type, data, CRC of type and data.
void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    std::vector<std::uint8_t> length(4);
    putBe32(length, 0, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), length.begin(), length.end());
    png.insert(png.end(), body.begin(), body.end());
    std::vector<std::uint8_t> crc(4);
    putBe32(crc, 0, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    png.insert(png.end(), crc.begin(), crc.end());
}

// An 8-bit RGB PNG of w x h whose only IDAT holds the deflated first `rows` rows (no IEND when cut).
std::vector<std::uint8_t> craftPng(std::uint32_t w, std::uint32_t h, std::uint32_t rows, bool complete) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr(13, 0);
    putBe32(ihdr, 0, w);
    putBe32(ihdr, 4, h);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    appendChunk(png, "IHDR", ihdr);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(rows) * (1 + 3 * static_cast<std::size_t>(w)), 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> idat(size);
    compress(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    idat.resize(size);
    appendChunk(png, "IDAT", idat);
    if (complete) appendChunk(png, "IEND", {});
    return png;
}

// A small JPEG with the size in its frame header replaced.
std::vector<std::uint8_t> jpegClaiming(int w, int h) {
    auto jpeg = encodeJpeg(test::patterned(16, 16));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // baseline frame header
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(w);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// An 8 x 8 24-bit BMP with the given size fields (the pixel data stays 8 x 8).
std::vector<std::uint8_t> bmpClaiming(std::int32_t w, std::int32_t h) {
    auto bmp = encodeBmp(test::patterned(8, 8));
    put32(bmp, 18, static_cast<std::uint32_t>(w));
    put32(bmp, 22, static_cast<std::uint32_t>(h));
    return bmp;
}

struct Crafted {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
    friend void PrintTo(const Crafted& c, std::ostream* out) { *out << c.name; }
};

std::vector<Crafted> craftedCases() {
    auto dataOffsetPastEnd = encodeBmp(test::patterned(8, 8));
    put32(dataOffsetPastEnd, 10, 0x7FFFFFF0);
    auto coreHeader = encodeBmp(test::patterned(8, 8));  // 12-byte header: 16-bit sizes
    put32(coreHeader, 14, 12);
    put16(coreHeader, 18, 30000);
    put16(coreHeader, 20, 3000);
    put16(coreHeader, 22, 1);
    put16(coreHeader, 24, 24);
    return {
        {"png_1000000_square", craftPng(1000000, 1000000, 1, true), "too large"},
        {"png_within_limits_data_cut_short", craftPng(9000, 9000, 2, false), "cut short"},
        {"png_within_limits_too_little_data", craftPng(9000, 9000, 2, true), "cut short"},
        // Beyond what the JPEG library itself reads; it refuses the header.
        {"jpeg_65535_square", jpegClaiming(65535, 65535), "damaged JPEG picture"},
        {"jpeg_40000_square", jpegClaiming(40000, 40000), "too large"},
        {"jpeg_wide_beyond_the_side_limit", jpegClaiming(40000, 16), "too large"},
        {"bmp_32768_by_32769", bmpClaiming(32768, 32769), "too large"},
        {"bmp_height_most_negative", bmpClaiming(8, INT32_MIN), "too large"},
        {"bmp_top_down_past_the_end", bmpClaiming(8000, -8000), "cut short"},
        {"bmp_within_limits_past_the_end", bmpClaiming(10000, 9000), "cut short"},
        {"bmp_data_offset_past_the_end", dataOffsetPastEnd, "cut short"},
        {"bmp_core_header_past_the_end", coreHeader, "cut short"},
    };
}

class CraftedPicture : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedPicture, IsRefusedBeforeAllocating) {
    const Crafted& c = GetParam();
    for (const int reduced : {0, 48}) {  // full decoding, and the builder's reduced decoding
        SCOPED_TRACE(reduced);
        const long long grown = test::peakGrowth([&] {
            try {
                decodePictureReduced(c.bytes, reduced);
            } catch (const PictureError& e) {
                if (std::string(e.what()).find(c.message) != std::string::npos) return;
                std::fprintf(stderr, "refused as: %s\n", e.what());
            }
            ::_exit(2);
        });
        ASSERT_GE(grown, 0) << "not refused with \"" << c.message << "\"";
        EXPECT_LT(grown, 50LL << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, CraftedPicture, ::testing::ValuesIn(craftedCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CraftedPicture, ATopDownBmpIsReadRowsFirstToLast) {
    const Picture p = test::patterned(5, 4);
    auto bmp = encodeBmp(p);
    // The same rows in the other order, and the height negated.
    std::vector<std::uint8_t> topDown(bmp.begin(), bmp.begin() + 54);
    const std::size_t stride = Picture::strideFor(5);
    for (int y = 0; y < 4; ++y)
        topDown.insert(topDown.end(), bmp.begin() + static_cast<std::ptrdiff_t>(54 + (3 - y) * stride),
                       bmp.begin() + static_cast<std::ptrdiff_t>(54 + (4 - y) * stride));
    put32(topDown, 22, static_cast<std::uint32_t>(-4));
    EXPECT_EQ(decodePicture(topDown), p);
}

}  // namespace
}  // namespace vorlind
