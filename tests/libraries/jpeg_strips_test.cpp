// JPEG encoding in strips: joined strips are the one-piece stream byte for byte, and decode to the
// pixels TurboJPEG's own encoder gives.
#include "libraries/jpeg_strips.h"

#include <gtest/gtest.h>

#include "libraries/picture_io.h"
#include "mosaic/random.h"
#include "test_support.h"

namespace vorlind {
namespace {

// Noise over a pattern: every block differs, as in a photograph, so the entropy coder has work.
Picture noisy(int w, int h, std::uint32_t seed) {
    Picture p = test::patterned(w, h, static_cast<int>(seed));
    Random rnd(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) p.row(y)[x] = static_cast<std::uint8_t>(p.row(y)[x] ^ rnd.next(64));
    return p;
}

TEST(JpegStrips, JoinedStripsAreTheOnePieceStream) {
    struct Case {
        int w, h, quality, strips;
    };
    const Case cases[] = {
        {64, 256, 90, 2},    // two whole strips
        {33, 300, 90, 2},    // a short last strip, odd width
        {100, 1080, 75, 4},  // more strips than two
        {17, 700, 97, 3},    // the accurate DCT, uneven strips
        {40, 129, 90, 2},    // one strip's worth of rows and one row: one piece
        {1441, 384, 90, 8},  // more strips asked for than the rows allow
    };
    for (const Case& c : cases) {
        const Picture p = noisy(c.w, c.h, static_cast<std::uint32_t>(c.w * 7 + c.h));
        const std::vector<std::uint8_t> whole = encodeJpegInStrips(p, c.quality, 1);
        const std::vector<std::uint8_t> joined = encodeJpegInStrips(p, c.quality, c.strips);
        EXPECT_EQ(joined, whole) << c.w << " x " << c.h << " in " << c.strips;
        const Picture back = decodePicture(joined);
        EXPECT_EQ(back.width(), c.w);
        EXPECT_EQ(back.height(), c.h);
    }
}

TEST(JpegStrips, DecodeToTurboJpegsPixels) {
    // Below two strips' height encodeJpeg takes TurboJPEG's encoder; restart markers change no pixel.
    for (const int quality : {50, 90, 97}) {
        const Picture p = noisy(150, 200, static_cast<std::uint32_t>(quality));
        const Picture turbo = decodePicture(encodeJpeg(p, quality));
        EXPECT_EQ(decodePicture(encodeJpegInStrips(p, quality, 2)), turbo) << quality;
    }
    // And encodeJpeg on a taller picture gives the same pixels from its strips.
    const Picture tall = noisy(90, 600, 5);
    const std::vector<std::uint8_t> bytes = encodeJpeg(tall, 90);
    EXPECT_EQ(decodePicture(bytes), decodePicture(encodeJpegInStrips(tall, 90, 1)));
}

TEST(JpegStrips, AnEmptyPictureIsRefused) {
    EXPECT_THROW(encodeJpegInStrips(Picture(), 90, 2), PictureError);
}

}  // namespace
}  // namespace vorlind
