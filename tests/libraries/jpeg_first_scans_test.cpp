// 1/8-scale decoding of progressive JPEG pictures from their first scans.
#include "libraries/jpeg_first_scans.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

#include "test_support.h"

namespace vorlind {
namespace {

// A smooth picture (as photographs mostly are), encoded by TurboJPEG, progressive or not.
std::vector<std::uint8_t> jpegOf(const Picture& p, bool progressive) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(tj, p.data(), p.width(), static_cast<int>(p.stride()), p.height(), TJPF_BGR,
                              &buf, &size, TJSAMP_420, 90, progressive ? TJFLAG_PROGRESSIVE : 0);
    std::vector<std::uint8_t> out(buf, buf + (r == 0 ? size : 0));
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

Picture smooth(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y,
                       Bgr{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                           static_cast<std::uint8_t>((x + y) * 127 / (w + h) + 64)});
    return p;
}

// The whole file decoded by TurboJPEG at 1/8 scale.
Picture fullEighth(const std::vector<std::uint8_t>& jpeg, int w, int h) {
    tjhandle tj = tjInitDecompress();
    Picture p((w + 7) / 8, (h + 7) / 8);
    tjDecompress2(tj, jpeg.data(), jpeg.size(), p.data(), p.width(), static_cast<int>(p.stride()), p.height(),
                  TJPF_BGR, 0);
    tjDestroy(tj);
    return p;
}

TEST(ProgressiveEighth, IsCloseToTheWholeFileDecodedAtThatScale) {
    const Picture src = smooth(803, 601);
    const auto jpeg = jpegOf(src, true);
    ASSERT_FALSE(jpeg.empty());
    const Picture fast = decodeProgressiveEighth(jpeg, {});
    const Picture full = fullEighth(jpeg, 803, 601);
    ASSERT_EQ(fast.width(), 101);
    ASSERT_EQ(fast.height(), 76);
    int worst = 0;
    long total = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width() * 3; ++x) {
            const int d = std::abs(fast.row(y)[x] - full.row(y)[x]);
            worst = std::max(worst, d);
            total += d;
        }
    // Only the lowest bits of the block means and the finest colour detail differ.
    EXPECT_LE(worst, 8);
    EXPECT_LT(static_cast<double>(total) / (full.width() * 3 * full.height()), 1.5);
    // The reduced decoder takes this path and gives the same picture.
    EXPECT_EQ(decodePictureReduced(jpeg, 70), fast);
}

TEST(ProgressiveEighth, LeavesBaselineFilesToTheNormalDecoder) {
    EXPECT_TRUE(decodeProgressiveEighth(jpegOf(smooth(64, 64), false), {}).empty());
}

TEST(ProgressiveEighth, DamagedAndOversizedFilesAreRefusedOrDecodedSafely) {
    auto jpeg = jpegOf(smooth(256, 256), true);
    EXPECT_THROW(decodeProgressiveEighth(jpeg, DecodeLimits{.maxSide = 100, .maxPixels = 1000000}),
                 PictureError);
    auto cut = jpeg;
    cut.resize(cut.size() / 10);
    EXPECT_EQ(decodeProgressiveEighth(cut, {}).width(), 32);  // data ending early still gives a picture
    EXPECT_THROW(decodeProgressiveEighth(std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 30), {}),
                 PictureError);
    EXPECT_THROW(decodeProgressiveEighth(std::vector<std::uint8_t>{'x', 'y'}, {}), PictureError);
}

// A progressive JPEG with `copies` more copies of its smallest AC scan (and the Huffman table before
// it), put before the first scan or before the end: a small file whose every scan passes over the whole
// picture. Decoders accept repeated scans, with a warning.
std::vector<std::uint8_t> withRepeatedScan(const std::vector<std::uint8_t>& jpeg, int copies, bool first) {
    struct Segment {
        std::uint8_t marker;
        std::size_t begin, end;  // an SOS segment's end takes in its scan data
    };
    std::vector<Segment> segments;
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9) break;
        std::size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (marker == 0xDA)
            while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 &&
                                              (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
                ++end;
        segments.push_back({marker, at, end});
        at = end;
    }
    std::size_t firstScan = 0, begin = 0, end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& g = segments[i];
        if (g.marker != 0xDA) continue;
        if (!firstScan) firstScan = i > 0 && segments[i - 1].marker == 0xC4 ? segments[i - 1].begin : g.begin;
        const std::uint8_t spectralStart = jpeg[g.begin + 5 + 2 * jpeg[g.begin + 4]];
        const std::size_t from = segments[i - 1].marker == 0xC4 ? segments[i - 1].begin : g.begin;
        if (spectralStart > 0 && (end == 0 || g.end - from < end - begin)) begin = from, end = g.end;
    }
    const std::size_t at = first ? firstScan : jpeg.size() - 2;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    for (int i = 0; i < copies; ++i) out.insert(out.end(), jpeg.begin() + begin, jpeg.begin() + end);
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

TEST(ScanLimit, ProgressiveJpegsWithTooManyScansAreRefusedByEveryDecoder) {
    const auto jpeg = jpegOf(Picture(512, 512, Bgr{90, 120, 150}), true);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        const char* name;
        int copies;
        bool first;    // the copies come before the block means are complete
        int reduceTo;  // 0: full size; else the shorter side wanted (64: the 1/8 scale of first scans)
        bool refused;
    };
    const Case cases[] = {
        {"2000 scans at the end, full size", 2000, false, 0, true},
        {"2000 scans at the end, reduced", 2000, false, 128, true},
        {"2000 scans first, 1/8 scale from the first scans", 2000, true, 64, true},
        {"2000 scans first, full size", 2000, true, 0, true},
        {"a few hundred scans, full size", 250, false, 0, false},
        {"a few hundred scans first, 1/8 scale", 250, true, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bomb = withRepeatedScan(jpeg, c.copies, c.first);
        ASSERT_GT(bomb.size(), jpeg.size() + static_cast<std::size_t>(c.copies) * 10);
        try {
            const Picture p = c.reduceTo ? decodePictureReduced(bomb, c.reduceTo) : decodePicture(bomb);
            EXPECT_FALSE(c.refused) << "decoded";
            EXPECT_EQ(p.pixel(p.width() / 2, p.height() / 2),
                      decodePictureReduced(jpeg, c.reduceTo).pixel(p.width() / 2, p.height() / 2));
        } catch (const PictureError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_NE(std::string(e.what()).find("more than 300 scans"), std::string::npos) << e.what();
        }
    }
    // The first-scans decoder counts on its own too.
    try {
        decodeProgressiveEighth(withRepeatedScan(jpeg, 2000, true), {});
        ADD_FAILURE() << "decoded";
    } catch (const PictureError& e) {
        EXPECT_NE(std::string(e.what()).find("more than 300 scans"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vorlind
