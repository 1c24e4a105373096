/*
 * Reduces each tile of a sheet to a small grid of mean colours and measures how far a page cell's
 * grid is from a run of tiles. The builder writes one zero-padded record per tile in the index's
 * order, and the cell copier produces a record of the same shape. The scan compares such records
 * by their sum of absolute differences, so both sides must use the same grid side.
 */
#include "mosaic/tile_layout.h"

#include <emmintrin.h>

#include <algorithm>

#include "mosaic/distance_scan.h"
#include "mosaic/rounding.h"

namespace vorlind {

TileLayout buildTileLayout(const Picture& sheet, int tileWidth, int tileHeight, int sheetSize,
                           const TileIndex& ix, int side) {
    TileLayout l;
    if (ix.tileCount <= 0 || tileWidth <= 0 || tileHeight <= 0) return l;
    l.side = std::clamp(side, 2, 3);
    l.tileCount = ix.tileCount;
    l.stride = layoutStride(l.side);
    // Positions count from 1, so there is one extra record, and record 0 stays zero.
    l.samples.assign(static_cast<std::size_t>(ix.tileCount + 1) * l.stride, 0);
    const int s = l.side;
    for (int p = 1; p <= ix.tileCount; ++p) {
        const Rect cell = tileCell(ix.order[p], sheetSize, tileWidth, tileHeight);
        std::uint8_t* out = l.samples.data() + static_cast<std::size_t>(p) * l.stride;
        for (int j = 0; j < s; ++j) {
            // A height of 10 in three parts splits into 0-3, 3-6 and 6-10. The max keeps a box at
            // least one pixel high when the tile has fewer pixels than parts; boxes may then share
            // pixels.
            const int y0 = j * tileHeight / s, y1 = std::max(y0 + 1, (j + 1) * tileHeight / s);
            for (int i = 0; i < s; ++i) {
                const int x0 = i * tileWidth / s, x1 = std::max(x0 + 1, (i + 1) * tileWidth / s);
                // Pixels outside the sheet count as black: the box is clipped, its area is not.
                const int cx0 = std::max(cell.x + x0, 0), cx1 = std::min(cell.x + x1, sheet.width());
                const int cy0 = std::max(cell.y + y0, 0), cy1 = std::min(cell.y + y1, sheet.height());
                std::int64_t sum[3] = {0, 0, 0};
                for (int y = cy0; y < cy1; ++y) {
                    const std::uint8_t* px = sheet.row(y) + 3 * cx0;
                    std::uint32_t rowSum[3] = {0, 0, 0};
                    for (int x = cx0; x < cx1; ++x, px += 3)
                        for (int c = 0; c < 3; ++c) rowSum[c] += px[c];
                    for (int c = 0; c < 3; ++c) sum[c] += rowSum[c];
                }
                // The unclipped area: a box of value 200 lying half outside the sheet averages
                // 100.
                const std::int64_t n = static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
                for (int c = 0; c < 3; ++c)
                    out[3 * (j * s + i) + c] = static_cast<std::uint8_t>(roundDiv(sum[c], n));
            }
        }
    }
    return l;
}

void cellLayout(const Picture& samples, int x, int y, int side, std::uint8_t* out) {
    // Clears the padding as well, so it matches the zeros in the tile records and adds no
    // distance.
    std::fill_n(out, layoutStride(side), std::uint8_t{0});
    for (int j = 0; j < side; ++j)
        std::copy_n(samples.row(y * side + j) + 3 * x * side, 3 * side, out + 3 * j * side);
}

// Reads a full stride from `cell` and writes scanPadded(n) entries to `out`. Returns the smallest
// distance, or kScanFar when n is 0.
int layoutDistances(const TileLayout& layout, int first, int n, const std::uint8_t* cell, std::int16_t* out) {
    // Zero padding on both sides adds nothing; one SAD instruction sums 16 absolute byte differences.
    int m = kScanFar;
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell));
    if (layout.stride == 16) {
        for (int i = 0; i < n; ++i) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.at(first + i)));
            const __m128i sad = _mm_sad_epu8(t, c0);
            // The instruction leaves one sum per 8 bytes, in words 0 and 4. Twelve colour bytes
            // differ by at most 3060, and the 27 of the larger grid by 6885, so the total fits 16
            // bits.
            const int v = _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4);
            out[i] = static_cast<std::int16_t>(v);
            m = std::min(m, v);
        }
    } else {
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + 16));
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* t = layout.at(first + i);
            const __m128i sad =
                _mm_add_epi64(_mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)), c0),
                              _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16)), c1));
            const int v = _mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4);
            out[i] = static_cast<std::int16_t>(v);
            m = std::min(m, v);
        }
    }
    // The filler equals the minimum's starting value, so it cannot pass for a nearer tile.
    for (int i = n; i < scanPadded(n); ++i) out[i] = kScanFar;
    return m;
}

}  // namespace vorlind
