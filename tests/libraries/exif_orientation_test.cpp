// EXIF orientation: decoded JPEGs come upright as ImageMagick's -auto-orient turns them, full size and
// reduced, baseline and progressive; damaged EXIF data never matters beyond the orientation itself.
#include "libraries/exif_orientation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "exif_fixture.h"
#include "libraries/builder.h"
#include "libraries/picture_io.h"
#include "test_support.h"

namespace vorlind {
namespace {

constexpr Bgr kTopLeft{30, 30, 220}, kTopRight{220, 40, 40}, kBottomLeft{40, 210, 40},
    kBottomRight{230, 230, 230};

// Four flat quadrants of distinct colours (each of the eight orientations gives another layout), on
// whole 16-pixel blocks so that JPEG keeps them flat.
Picture quadrants(int w, int h) {
    Picture p(w, h, kTopLeft);
    fillRect(p, {w / 2, 0, w - w / 2, h / 2}, kTopRight);
    fillRect(p, {0, h / 2, w / 2, h - h / 2}, kBottomLeft);
    fillRect(p, {w / 2, h / 2, w - w / 2, h - h / 2}, kBottomRight);
    return p;
}

int maxDifference(const Picture& a, const Picture& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x) worst = std::max(worst, std::abs(a.row(y)[x] - b.row(y)[x]));
    return worst;
}

struct Oriented {
    std::vector<std::uint8_t> jpeg;  // with the EXIF segment
    Picture upright;                 // ImageMagick's decode of it, turned upright
};

// `plain` (a JPEG without EXIF) given orientation `o`, and ImageMagick's upright decode of it.
Oriented orientedByImageMagick(const test::TempDir& dir, const std::vector<std::uint8_t>& plain, int o,
                               bool bigEndian) {
    Oriented r{test::withExifOrientation(plain, o, bigEndian), {}};
    const std::string in = dir / "in.jpg", out = dir / "upright.bmp";
    test::writeBytes(in, r.jpeg);
    const std::string command =
        "convert " + test::shellQuote(in) + " -auto-orient BMP3:" + test::shellQuote(out) + " 2>&1";
    std::string said;
    EXPECT_EQ(test::runCommand(command, &said), 0) << command << ": " << said;
    r.upright = readPictureFile(out);
    return r;
}

TEST(ExifOrientation, DecodesUprightAsImageMagickDoes) {
    test::TempDir dir;
    // Baseline by our encoder; progressive by ImageMagick's (its 1/8 decode takes the first scans only).
    const std::vector<std::uint8_t> baseline = encodeJpeg(quadrants(128, 64), 95);
    test::writeBytes(dir / "q.bmp", encodeBmp(quadrants(128, 64)));
    ASSERT_EQ(test::runCommand("convert " + test::shellQuote(dir / "q.bmp") +
                               " -interlace JPEG -quality 95 " + test::shellQuote(dir / "p.jpg")),
              0);
    const std::vector<std::uint8_t> progressive = test::fileBytes(dir / "p.jpg");
    for (const bool isProgressive : {false, true})
        for (int o = 1; o <= 8; ++o)
            for (const bool bigEndian : {false, true}) {
                SCOPED_TRACE("orientation " + std::to_string(o) + (bigEndian ? " MM" : " II") +
                             (isProgressive ? " progressive" : " baseline"));
                const Oriented c =
                    orientedByImageMagick(dir, isProgressive ? progressive : baseline, o, bigEndian);
                EXPECT_EQ(jpegExifOrientation(c.jpeg), o);
                ASSERT_EQ(c.upright.width(), o >= 5 ? 64 : 128);
                const Picture full = decodePicture(c.jpeg);
                ASSERT_EQ(full.width(), c.upright.width());
                ASSERT_EQ(full.height(), c.upright.height());
                EXPECT_LE(maxDifference(full, c.upright), 8);

                // At 1/8 scale: the same layout, each quadrant's middle the colour ImageMagick shows there.
                const Picture small = decodePictureReduced(c.jpeg, 8);
                ASSERT_EQ(small.width(), c.upright.width() / 8);
                ASSERT_EQ(small.height(), c.upright.height() / 8);
                for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
                    const Bgr want = c.upright.pixel(c.upright.width() * fx / 4, c.upright.height() * fy / 4);
                    const Bgr got = small.pixel(small.width() * fx / 4, small.height() * fy / 4);
                    EXPECT_LE(std::abs(got.b - want.b) + std::abs(got.g - want.g) + std::abs(got.r - want.r),
                              24)
                        << fx << "," << fy;
                }
            }
}

TEST(ExifOrientation, BuilderTilesComeUpright) {
    // A portrait photo stored sideways (orientation 6): its tile is the tile of the upright picture.
    test::TempDir dir;
    const Oriented c = orientedByImageMagick(dir, encodeJpeg(quadrants(128, 64), 95), 6, false);
    test::writeBytes(dir / "phone.jpg", c.jpeg);
    const SheetBuild b = buildSheet({dir / "phone.jpg"}, 16, nullptr, 1);
    ASSERT_EQ(b.description.count, 1);
    const Picture expected = pictureTile(c.upright, 16);
    EXPECT_LE(maxDifference(cutRect(b.sheet, {0, 0, 16, 16}), expected), 24);
    // Turned clockwise, the stored bottom-left quadrant (green) is the top-left one.
    EXPECT_GT(b.sheet.pixel(3, 3).g, 150);
    EXPECT_LT(b.sheet.pixel(3, 3).r, 100);
}

TEST(ExifOrientation, DamagedExifGivesOrientationOneAndReadsNothingOutside) {
    const std::vector<std::uint8_t> good = test::exifOrientationBlock(6);
    const auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> t = good;
        std::copy(bytes.begin(), bytes.end(), t.begin() + static_cast<std::ptrdiff_t>(at));
        return t;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> tiff;
        int orientation;
    };
    const Case cases[] = {
        {"as made", good, 6},
        {"big-endian", test::exifOrientationBlock(8, true), 8},
        {"empty", {}, 1},
        {"header only", {good.begin(), good.begin() + 8}, 1},
        {"cut inside the entry", {good.begin(), good.begin() + 19}, 1},
        {"cut after the value", {good.begin(), good.begin() + 22}, 6},
        {"no byte order", with(0, {'X', 'Y'}), 1},
        {"mixed byte order", with(0, {'I', 'M'}), 1},
        {"not 42", with(2, {43, 0}), 1},
        {"IFD past the end", with(4, {0xF0, 0xFF, 0xFF, 0xFF}), 1},
        {"IFD at the last byte", with(4, {25, 0, 0, 0}), 1},
        {"IFD pointing at the header", with(4, {0, 0, 0, 0}), 1},
        {"entry count far beyond the data", with(8, {0xFF, 0xFF}), 6},
        {"no entries", with(8, {0, 0}), 1},
        {"another tag", with(10, {0x13, 0x01}), 1},
        {"value 0", with(18, {0, 0}), 1},
        {"value 9", with(18, {9, 0}), 1},
        {"value as LONG", with(12, {4, 0}), 6},
        {"value as ASCII", with(12, {2, 0}), 1},
        {"count 0", with(14, {0, 0, 0, 0}), 1},
    };
    for (const Case& c : cases) {
        // Copied into a buffer of its own size, so that a read past it is caught by the sanitizers.
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.tiff.size() + 1]);
        std::copy(c.tiff.begin(), c.tiff.end(), exact.get());
        EXPECT_EQ(exifOrientation({exact.get(), c.tiff.size()}), c.orientation) << c.what;
    }
}

TEST(ExifOrientation, OnlyAnExifSegmentBeforeTheScanCounts) {
    const std::vector<std::uint8_t> plain = encodeJpeg(quadrants(32, 16), 90);
    EXPECT_EQ(jpegExifOrientation(plain), 1);
    // An APP1 of another kind (XMP) does not count; the EXIF one after it does.
    std::vector<std::uint8_t> xmp = {'h', 't', 't', 'p', 0};
    std::vector<std::uint8_t> both = test::withExifOrientation(plain, 3);
    both.insert(both.begin() + 2, {0xFF, 0xE1, 0, std::uint8_t(2 + xmp.size())});
    both.insert(both.begin() + 6, xmp.begin(), xmp.end());
    EXPECT_EQ(jpegExifOrientation(both), 3);
    EXPECT_EQ(decodePicture(both).width(), 32);
    // A segment length running past the end stops the walk: no orientation, no read beyond.
    std::vector<std::uint8_t> cut = test::withExifOrientation(plain, 6);
    cut.resize(20);
    EXPECT_EQ(jpegExifOrientation(cut), 1);
}

}  // namespace
}  // namespace vorlind
