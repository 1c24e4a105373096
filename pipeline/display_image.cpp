// DisplayImage: nearest-pixel scaling and conversion in one pass.
#include "pipeline/display_image.h"

#include <algorithm>
#include <cstddef>

#include "mosaic/worker_pool.h"

namespace vorlind {

// Source column offsets are worked out once and shared by the bands of rows, each of which writes
// its own part of the pixels. An empty picture resets the output, whatever size was asked for.
void makeDisplayImage(const Picture& picture, int width, int height, DisplayImage& out) {
    if (picture.empty()) {
        out = DisplayImage();
        return;
    }
    if (width <= 0 || height <= 0) {
        width = picture.width();
        height = picture.height();
    }
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<int> column(static_cast<std::size_t>(width));
    // Byte offsets into rows of three-byte pixels. Scaling 6 columns to 4, x = 3 reads column 3 *
    // 6 / 4 = 4, offset 12. The 64-bit product cannot overflow, and rounding down keeps the column
    // inside the row.
    for (int x = 0; x < width; ++x)
        column[static_cast<std::size_t>(x)] =
            3 * static_cast<int>(static_cast<std::int64_t>(x) * picture.width() / width);
    // Bands of rows on the worker pool: at 3840 x 2160 one thread alone would take most of a frame.
    constexpr int kBandRows = 64;
    // Rounded up for a short last band: height 100 gives 2 bands, the second ending at row 100.
    const int bands = (height + kBandRows - 1) / kBandRows;
    WorkerPool& pool = WorkerPool::shared();
    pool.parallelFor(bands, pool.threads(), [&](int band) {
        const int end = std::min(height, (band + 1) * kBandRows);
        for (int y = band * kBandRows; y < end; ++y) {
            const std::uint8_t* src =
                picture.row(static_cast<int>(static_cast<std::int64_t>(y) * picture.height() / height));
            std::uint32_t* dst =
                out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = src + column[static_cast<std::size_t>(x)];
                // Bytes 0x10, 0x20, 0x30 become 0xFF302010.
                dst[x] = 0xFF000000U | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
            }
        }
    });
}

}  // namespace vorlind
