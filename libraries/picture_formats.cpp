// What the decoders of the further formats share: recognising them by their first bytes, and the
// reduction of a picture decoded whole.
#include <algorithm>
#include <cstring>
#include <vector>

#include "libraries/picture_formats.h"

namespace vorlind {

// Shrinks decoded pictures by a whole factor and recognises three container formats from their
// first bytes. A decoder passes its picture's size to reductionFactor and the result to
// reduceByBlocks: 4000 x 3000 with a short side of 200 gives 3000 / 200 = 15. The format tests
// check the length before they look at a byte, so short or empty input is simply not recognised.
int reductionFactor(int w, int h, int minShortSide) {
    if (minShortSide <= 0) return 1;
    return std::max(1, std::min(w, h) / minShortSide);
}

Picture reduceByBlocks(Picture full, int f) {
    if (f <= 1) return full;
    const int w = full.width(), h = full.height();
    // Rounded up so that edge pixels are kept: a width of 10 with f = 4 gives 3 blocks, the last 2
    // pixels wide.
    const int ow = (w + f - 1) / f, oh = (h + f - 1) / f;
    Picture out;  // every pixel is written below
    out.reshape(ow, oh);
    // One row of blocks is summed at a time, so the sums are cleared for each output row.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = oy * f, rows = std::min(f, h - y0);
        for (int y = y0; y < y0 + rows; ++y) {
            const std::uint8_t* src = full.row(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) sums[static_cast<std::size_t>(x / f) * 3 + c] += src[x * 3 + c];
        }
        std::uint8_t* dst = out.row(oy);
        for (int ox = 0; ox < ow; ++ox) {
            // Counts the pixels the block really holds, so edge blocks are not darkened; adding n
            // / 2 rounds the mean.
            const auto n = static_cast<std::uint32_t>(std::min(f, w - ox * f) * rows);
            for (int c = 0; c < 3; ++c)
                dst[ox * 3 + c] =
                    static_cast<std::uint8_t>((sums[static_cast<std::size_t>(ox) * 3 + c] + n / 2) / n);
        }
    }
    return out;
}

// Only the major brand at offset 8 is compared, not the compatible brands after it.
bool isHeif(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                              "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
    return std::any_of(std::begin(kBrands), std::end(kBrands),
                       [&](const char* brand) { return std::memcmp(b.data() + 8, brand, 4) == 0; });
}

bool isWebp(std::span<const std::uint8_t> b) {
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
           std::memcmp(b.data() + 8, "WEBP", 4) == 0;
}

bool isTiff(std::span<const std::uint8_t> b) {
    if (b.size() < 4) return false;
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

}  // namespace vorlind
