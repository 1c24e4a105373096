#include "pipeline/yuv_convert.h"

#include <algorithm>

namespace vorlind {

namespace {

// 16-bit fixed-point weights of the JPEG matrix; each row of weights sums to 65536 (Y) or 0 (Cb, Cr).
constexpr int kYR = 19595, kYG = 38470, kYB = 7471;
constexpr int kUR = -11059, kUG = -21709, kUB = 32768;
constexpr int kVR = 32768, kVG = -27439, kVB = -5329;
constexpr int kHalf = 1 << 15, kOffset = (128 << 16) + kHalf;

__attribute__((target_clones("avx2", "default"))) void convertRow(const std::uint8_t* __restrict bgr, int n,
                                                                  std::uint8_t* __restrict y,
                                                                  std::uint8_t* __restrict u,
                                                                  std::uint8_t* __restrict v) {
    for (int i = 0; i < n; ++i) {
        const int b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
        // Nothing falls below 0; pure blue and pure red round up to 256 in Cb and Cr.
        y[i] = static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kHalf) >> 16);
        u[i] = static_cast<std::uint8_t>(std::min((kUR * r + kUG * g + kUB * b + kOffset) >> 16, 255));
        v[i] = static_cast<std::uint8_t>(std::min((kVR * r + kVG * g + kVB * b + kOffset) >> 16, 255));
    }
}

}  // namespace

void bgrToYuv444Full(const Picture& picture, std::uint8_t* const planes[3], const int strides[3]) {
    for (int row = 0; row < picture.height(); ++row)
        convertRow(picture.row(row), picture.width(), planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0],
                   planes[1] + static_cast<std::ptrdiff_t>(row) * strides[1],
                   planes[2] + static_cast<std::ptrdiff_t>(row) * strides[2]);
}

}  // namespace vorlind
