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

__attribute__((target_clones("avx2", "default"))) void lumaRow(const std::uint8_t* __restrict bgr, int n,
                                                               std::uint8_t* __restrict y) {
    for (int i = 0; i < n; ++i)
        y[i] = static_cast<std::uint8_t>(
            (kYR * bgr[3 * i + 2] + kYG * bgr[3 * i + 1] + kYB * bgr[3 * i] + kHalf) >> 16);
}

// Cb and Cr of 2 x 2 pixel blocks of rows a and b, from the blocks' summed colours (the matrix is
// linear, so this is the mean of the four pixels' Cb and Cr). An odd last column counts twice.
__attribute__((target_clones("avx2", "default"))) void chromaRow(const std::uint8_t* __restrict a,
                                                                 const std::uint8_t* __restrict b, int n,
                                                                 std::uint8_t* __restrict u,
                                                                 std::uint8_t* __restrict v) {
    constexpr int kOffset4 = (128 << 18) + (1 << 17);
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i) {
        const int bs = a[6 * i] + a[6 * i + 3] + b[6 * i] + b[6 * i + 3];
        const int gs = a[6 * i + 1] + a[6 * i + 4] + b[6 * i + 1] + b[6 * i + 4];
        const int rs = a[6 * i + 2] + a[6 * i + 5] + b[6 * i + 2] + b[6 * i + 5];
        u[i] = static_cast<std::uint8_t>(std::min((kUR * rs + kUG * gs + kUB * bs + kOffset4) >> 18, 255));
        v[i] = static_cast<std::uint8_t>(std::min((kVR * rs + kVG * gs + kVB * bs + kOffset4) >> 18, 255));
    }
    if (n % 2 != 0) {
        const int last = 3 * (n - 1);
        const int bs = 2 * (a[last] + b[last]), gs = 2 * (a[last + 1] + b[last + 1]),
                  rs = 2 * (a[last + 2] + b[last + 2]);
        u[pairs] =
            static_cast<std::uint8_t>(std::min((kUR * rs + kUG * gs + kUB * bs + kOffset4) >> 18, 255));
        v[pairs] =
            static_cast<std::uint8_t>(std::min((kVR * rs + kVG * gs + kVB * bs + kOffset4) >> 18, 255));
    }
}

}  // namespace

void bgrToYuv420Full(const Picture& picture, int width, int height, std::uint8_t* const planes[3],
                     const int strides[3]) {
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* a = picture.row(row);
        const std::uint8_t* b = row + 1 < height ? picture.row(row + 1) : a;  // an odd last row counts twice
        lumaRow(a, width, planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0]);
        if (row + 1 < height)
            lumaRow(b, width, planes[0] + static_cast<std::ptrdiff_t>(row + 1) * strides[0]);
        chromaRow(a, b, width, planes[1] + static_cast<std::ptrdiff_t>(row / 2) * strides[1],
                  planes[2] + static_cast<std::ptrdiff_t>(row / 2) * strides[2]);
    }
}

void bgrToYuv444Full(const Picture& picture, std::uint8_t* const planes[3], const int strides[3]) {
    for (int row = 0; row < picture.height(); ++row)
        convertRow(picture.row(row), picture.width(),
                   planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0],
                   planes[1] + static_cast<std::ptrdiff_t>(row) * strides[1],
                   planes[2] + static_cast<std::ptrdiff_t>(row) * strides[2]);
}

}  // namespace vorlind
