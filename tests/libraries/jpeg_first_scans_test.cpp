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
    EXPECT_THROW(decodeProgressiveEighth(jpeg, DecodeLimits{100, 1000000}), PictureError);
    auto cut = jpeg;
    cut.resize(cut.size() / 10);
    EXPECT_EQ(decodeProgressiveEighth(cut, {}).width(), 32);  // data ending early still gives a picture
    EXPECT_THROW(decodeProgressiveEighth(std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 30), {}),
                 PictureError);
    EXPECT_THROW(decodeProgressiveEighth(std::vector<std::uint8_t>{'x', 'y'}, {}), PictureError);
}

}  // namespace
}  // namespace vorlind
