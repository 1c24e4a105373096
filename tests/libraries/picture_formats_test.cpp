// HEIF (HEIC, AVIF), WebP and TIFF reading: against ImageMagick's reading of the same files, reduced
// decoding, and damaged or oversized files refused with a clear message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/builder.h"
#include "libraries/picture_io.h"
#include "test_support.h"

namespace vorlind {
namespace {

std::string fixture(const std::string& name) {
    return std::string(VORLIND_SOURCE_DIR) + "/tests/libraries/fixtures/" + name;
}

struct Difference {
    int worst = 0;
    double mean = 0;
};

Difference compare(const Picture& a, const Picture& b) {
    Difference d;
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x) {
            const int e = std::abs(a.row(y)[x] - b.row(y)[x]);
            d.worst = std::max(d.worst, e);
            total += e;
        }
    d.mean = total / (a.width() * a.height() * 3.0);
    return d;
}

// Every fixture against ImageMagick's reading of it, composed onto black and turned as the file says
// (see fixtures/README.md). Lossy files are decoded by the same libraries, so they agree closely too; for
// HEIC and AVIF ImageMagick turns the colour planes into RGB on its own, so single pixels at sharp colour
// edges differ more. libtiff cuts a palette's 16-bit colours to 8 bits where ImageMagick rounds.
TEST(PictureFormats, ReadAsImageMagickReadsThem) {
    struct Case {
        const char* file;
        int worst;    // largest difference of one channel
        double mean;  // mean difference over all channels
    };
    const Case cases[] = {
        {"formats-photo.heic", 20, 1.0}, {"formats-photo.avif", 20, 1.0},   {"formats-photo.webp", 3, 1.0},
        {"formats-alpha.webp", 1, 0.5},  {"formats-animated.webp", 1, 0.5}, {"formats-photo.tif", 0, 0},
        {"formats-16bit.tif", 1, 0.5},   {"formats-cmyk.tif", 2, 1.0},      {"formats-palette.tif", 1, 0.5},
        {"formats-alpha.tif", 1, 0.5},   {"formats-strips.tif", 0, 0},      {"formats-tiled.tif", 0, 0},
        {"formats-orient5.tif", 0, 0},   {"formats-orient6.tif", 0, 0},     {"formats-orient3.tif", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Picture expected = readPictureFile(fixture(std::string(c.file) + ".im.png"));
        const Picture got = readPictureFile(fixture(c.file));
        ASSERT_EQ(got.width(), expected.width());
        ASSERT_EQ(got.height(), expected.height());
        const Difference d = compare(got, expected);
        EXPECT_LE(d.worst, c.worst) << "mean " << d.mean;
        EXPECT_LE(d.mean, c.mean);
    }
}

// The mean of each f x f block of `p`; partial blocks at the right and bottom are the mean of what they hold.
Picture blockMeans(const Picture& p, int f) {
    Picture out((p.width() + f - 1) / f, (p.height() + f - 1) / f);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            int sum[3] = {}, n = 0;
            for (int j = f * y; j < std::min(p.height(), f * y + f); ++j)
                for (int i = f * x; i < std::min(p.width(), f * x + f); ++i, ++n) {
                    const Bgr c = p.pixel(i, j);
                    sum[0] += c.b, sum[1] += c.g, sum[2] += c.r;
                }
            out.setPixel(x, y,
                         {static_cast<std::uint8_t>((sum[0] + n / 2) / n),
                          static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                          static_cast<std::uint8_t>((sum[2] + n / 2) / n)});
        }
    return out;
}

// A picture that only has to become a tile: the mean of blocks as for PNG (WebP scales while decoding,
// with its own filter, so it only comes close), and full size when the short side is short already. A
// TIFF stored top-down is read in bands, which here begin inside its strips (3 rows) or tiles (16 x 16).
TEST(PictureFormats, ReducedDecodingKeepsTheShortSide) {
    for (const char* file : {"formats-photo.heic", "formats-photo.avif", "formats-photo.webp",
                             "formats-alpha.webp", "formats-animated.webp", "formats-photo.tif",
                             "formats-strips.tif", "formats-tiled.tif", "formats-orient6.tif"}) {
        const auto bytes = test::fileBytes(fixture(file));
        const Picture full = decodePicture(bytes);
        const bool scaledByDecoder =
            std::strstr(file, ".webp") != nullptr && std::strstr(file, "animated") == nullptr;
        // 48 x 32 (or 32 x 48) wanted at a short side of 8: a factor of 4; of 10: 3, with partial blocks.
        for (const auto& [minShortSide, f] : {std::pair{8, 4}, {10, 3}}) {
            SCOPED_TRACE(std::string(file) + " factor " + std::to_string(f));
            const Picture reduced = decodePictureReduced(bytes, minShortSide);
            const Picture means = blockMeans(full, f);
            ASSERT_EQ(reduced.width(), means.width());
            ASSERT_EQ(reduced.height(), means.height());
            const Difference d = compare(reduced, means);
            // libwebp spreads the rows evenly over the output rows, not in blocks of whole rows: fine
            // detail differs, the picture as a whole not.
            EXPECT_LE(d.worst, scaledByDecoder ? 64 : 0) << "mean " << d.mean;
            EXPECT_LE(d.mean, scaledByDecoder ? 6.0 : 0.0);
        }
        EXPECT_EQ(decodePictureReduced(bytes, 40).width(), full.width()) << file;
    }
}

// The 32-bit big-endian number at `at`.
void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The HEIC fixture with every picture size box (ispe) claiming w x h.
std::vector<std::uint8_t> heifClaiming(std::uint32_t w, std::uint32_t h) {
    auto b = test::fileBytes(fixture("formats-photo.heic"));
    int found = 0;
    for (std::size_t at = 0; at + 16 <= b.size(); ++at)
        if (std::memcmp(&b[at], "ispe", 4) == 0) {
            putBe32(b, at + 8, w);
            putBe32(b, at + 12, h);
            ++found;
        }
    EXPECT_GT(found, 0);
    return b;
}

// The lossless WebP fixture whose header claims 16384 x 16384, the format's largest.
std::vector<std::uint8_t> webpClaimingTheLargest() {
    auto b = test::fileBytes(fixture("formats-alpha.webp"));
    EXPECT_EQ(std::memcmp(&b[12], "VP8L", 4), 0);
    const std::uint32_t bits =
        (b[21] | (b[22] << 8) | (b[23] << 16) | (static_cast<std::uint32_t>(b[24]) << 24));
    const std::uint32_t claimed = (bits & ~0x0FFFFFFFu) | 16383u | (16383u << 14);
    for (int i = 0; i < 4; ++i) b[21 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    return b;
}

// A little-endian TIFF of one 8-bit grey strip whose header claims w x h.
std::vector<std::uint8_t> tiffClaiming(std::uint16_t w, std::uint16_t h) {
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint16_t tags[][2] = {{256, w}, {257, h}, {258, 8}, {259, 1}, {262, 1},
                                     {273, 0}, {277, 1}, {278, h}, {279, 16}};
    const auto put16 = [&](std::uint32_t v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(std::size(tags));
    const std::uint32_t data = 8 + 2 + 12 * std::size(tags) + 4;
    for (const auto& [tag, value] : tags) {
        put16(tag);
        put16(3);  // SHORT
        put32(1);
        put32(tag == 273 ? data : value);
    }
    put32(0);
    b.resize(b.size() + 16, 0x80);
    return b;
}

std::vector<std::uint8_t> cut(const char* file) {
    auto b = test::fileBytes(fixture(file));
    b.resize(b.size() * 2 / 3);
    return b;
}

std::vector<std::uint8_t> junkAfter(std::vector<std::uint8_t> head) {
    for (int i = 0; i < 200; ++i) head.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return head;
}

TEST(PictureFormats, DamagedAndOversizedFilesAreRefusedWithAClearMessage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"heic claims 100000 x 100000", heifClaiming(100000, 100000), "too large"},
        {"heic claims 20000 x 20000", heifClaiming(20000, 20000), "too large"},
        {"webp claims 16384 x 16384", webpClaimingTheLargest(), "too large"},
        {"tiff claims 60000 x 60000", tiffClaiming(60000, 60000), "too large"},
        {"tiff claims 20000 x 20000", tiffClaiming(20000, 20000), "too large"},
        {"heic cut short", cut("formats-photo.heic"), "damaged HEIF picture"},
        {"avif cut short", cut("formats-photo.avif"), "damaged AVIF picture"},
        {"webp cut short", cut("formats-photo.webp"), "damaged WebP picture"},
        {"lossless webp cut short", cut("formats-alpha.webp"), "damaged WebP picture"},
        {"tiff cut short", cut("formats-photo.tif"), "damaged TIFF picture"},
        {"tiff pixels cut short",
         [] {
             auto b = tiffClaiming(64, 64);
             b.resize(b.size() - 8);
             return b;
         }(),
         "damaged TIFF picture"},
        {"heic brand and junk", junkAfter({0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}),
         "HEIF picture"},
        {"webp header and junk", junkAfter({'R', 'I', 'F', 'F', 0, 1, 0, 0, 'W', 'E', 'B', 'P'}),
         "damaged WebP picture"},
        {"tiff header and junk", junkAfter({'M', 'M', 0, 42, 0, 0, 0, 8}), "TIFF picture"},
    };
    // 20000 x 20000 is within the sides allowed but not the pixels.
    const DecodeLimits limits{.maxSide = 32768, .maxPixels = 100'000'000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int minShortSide : {0, 8}) {
            try {
                decodePictureReduced(c.bytes, minShortSide, limits);
                ADD_FAILURE() << "decoded";
            } catch (const PictureError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    }
}

// The size check comes before the decoder's buffers: the reserve hook never hears of a refused picture,
// and hears of an accepted one's before its pixels are taken.
TEST(PictureFormats, LimitsAndTheReserveHookApplyToEveryFormat) {
    for (const char* file : {"formats-photo.heic", "formats-photo.avif", "formats-photo.webp",
                             "formats-animated.webp", "formats-photo.tif"}) {
        SCOPED_TRACE(file);
        const auto bytes = test::fileBytes(fixture(file));
        std::int64_t reserved = 0;
        const auto count = [&](std::int64_t n) { reserved += n; };
        for (const DecodeLimits& tight : {DecodeLimits{.maxSide = 40, .maxPixels = 10000, .reserve = count},
                                          DecodeLimits{.maxSide = 1000, .maxPixels = 1000, .reserve = count}})
            EXPECT_THROW(decodePicture(bytes, tight), PictureError);
        EXPECT_EQ(reserved, 0);
        decodePicture(bytes, DecodeLimits{.reserve = count});
        EXPECT_GE(reserved, 48 * 32 * 3);
    }
}

TEST(PictureFormats, RecognisedByContentAndByExtension) {
    const std::pair<const char*, PictureFormat> files[] = {
        {"formats-photo.heic", PictureFormat::heif},
        {"formats-photo.avif", PictureFormat::heif},
        {"formats-photo.webp", PictureFormat::webp},
        {"formats-photo.tif", PictureFormat::tiff},
    };
    for (const auto& [file, format] : files) EXPECT_EQ(sniffFile(fixture(file)), format) << file;
    const std::vector<std::uint8_t> bigTiff = {'M', 'M', 0, 43},
                                    riffWave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                                    mp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    EXPECT_EQ(sniffFormat(bigTiff), PictureFormat::tiff);
    EXPECT_EQ(sniffFormat(riffWave), PictureFormat::unknown);
    EXPECT_EQ(sniffFormat(mp4), PictureFormat::unknown);

    const std::pair<const char*, PictureFormat> names[] = {
        {"a.HEIC", PictureFormat::heif},   {"b.heif", PictureFormat::heif},
        {"c.Avif", PictureFormat::heif},   {"d.webp", PictureFormat::webp},
        {"e.TIF", PictureFormat::tiff},    {"f.tiff", PictureFormat::tiff},
        {"g.hei", PictureFormat::unknown}, {"h.tiff.gif", PictureFormat::unknown},
    };
    for (const auto& [name, format] : names) EXPECT_EQ(formatForExtension(name), format) << name;
    // Read, not written.
    test::TempDir dir;
    EXPECT_THROW(writePictureFile(dir / "out.webp", Picture(4, 4)), PictureError);
    EXPECT_TRUE(test::folderEntries(dir.str()).empty());
}

// A phone's folder: every format becomes its tile.
TEST(PictureFormats, TheBuilderTakesEveryFormat) {
    test::TempDir dir;
    for (const char* file :
         {"formats-photo.heic", "formats-photo.avif", "formats-photo.webp", "formats-photo.tif"}) {
        const std::string name = std::string("p-") + (std::strchr(file, '.') + 1) + std::strchr(file, '.');
        test::writeBytes(dir / name, test::fileBytes(fixture(file)));
    }
    const std::vector<std::string> pictures = collectPictures(dir.str());
    ASSERT_EQ(pictures.size(), 4u);
    const SheetBuild b = buildSheet(pictures, 16);
    EXPECT_EQ(b.unreadable, 0) << (b.unreadableFiles.empty() ? "" : b.unreadableFiles.front());
    const int s = b.description.size;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(pictures[k]);
        const Picture tile = pictureTile(readPictureFile(pictures[k]), 16);
        Picture cell(16, 16);
        for (int y = 0; y < 16; ++y)
            std::memcpy(cell.row(y), b.sheet.row((k % s) * 16 + y) + (k / s) * 16 * 3, 16 * 3);
        EXPECT_LE(compare(cell, tile).mean, 3.0);
    }
}

}  // namespace
}  // namespace vorlind
