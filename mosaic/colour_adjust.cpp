/*
 * Finishes a picture in place: contrast, saturation, channel offsets and a blend with a second
 * picture. Contrast and offsets depend only on a byte's value and channel, so they become
 * 256-entry tables that one pass applies. Saturation and blending combine several bytes and run
 * row by row in integer arithmetic. Pixels are three bytes in the order blue, green, red, and
 * nothing is kept between calls.
 */
#include "mosaic/colour_adjust.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "mosaic/rounding.h"

namespace vorlind {

namespace {

using Lut = std::array<std::uint8_t, 256>;

void applyLuts(Picture& p, const Lut& lb, const Lut& lg, const Lut& lr) {
    const int w = p.width();
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* q = p.row(y);
        for (int x = 0; x < w; ++x, q += 3) {
            q[0] = lb[q[0]];
            q[1] = lg[q[1]];
            q[2] = lr[q[2]];
        }
    }
}

// Y * 100 = 30 R + 59 G + 11 B; C' = Round((100 Y + s (100 C - 100 Y)) / 10000) with s in percent.
__attribute__((target_clones("avx2", "default"))) void saturateRow(std::uint8_t* __restrict q, int width,
                                                                   std::int32_t s) {
    for (int x = 0; x < width; ++x, q += 3) {
        // Taken before the inner loop overwrites the pixel, since all three channels need the old
        // luma. With s = 150 and a pixel of red 10 alone, y100 is 300: red gives num 135000, a tie
        // at 13.5 that goes to the even 14, while green and blue give -15000 and end at 0.
        const std::int32_t y100 = 30 * q[2] + 59 * q[1] + 11 * q[0];
        for (int c = 0; c < 3; ++c) {
            const std::int32_t num = y100 * (100 - s) + 100 * s * q[c];
            // 0 <= n < 2^23, and n * ceil(2^45 / 10000) >> 45 is n div 10000 there.
            const std::uint32_t n = num < 0 ? 0u : static_cast<std::uint32_t>(num);
            const auto d = static_cast<std::uint32_t>((n * std::uint64_t{3518437209}) >> 45);
            const std::uint32_t twice = 2 * (n - 10000 * d);
            const std::uint32_t v = d + (twice > 10000u ? 1u : twice == 10000u ? (d & 1u) : 0u);
            q[c] = static_cast<std::uint8_t>(num < 0 ? 0u : v > 255u ? 255u : v);
        }
    }
}

}  // namespace

void adjustContrastSaturation(Picture& p, int saturation, int contrast) {
    // An empty picture would make n zero and the mean a division by zero.
    if (p.empty()) return;
    if (contrast > 0) {
        std::int64_t sum[3] = {0, 0, 0};
        for (int y = 0; y < p.height(); ++y) {
            const std::uint8_t* q = p.row(y);
            for (int x = 0; x < p.width(); ++x, q += 3) {
                sum[0] += q[0];
                sum[1] += q[1];
                sum[2] += q[2];
            }
        }
        const std::int64_t n = static_cast<std::int64_t>(p.width()) * p.height();
        Lut lut[3];
        for (int c = 0; c < 3; ++c) {
            const std::int64_t m = sum[c] / n;
            // The formula is scaled by 100 to stay in integers. With m = 100 and contrast 50, v =
            // 120 becomes 13000 / 100 = 130, and v = 20 becomes -20, which clamps to 0.
            for (int v = 0; v < 256; ++v)
                lut[c][v] = clampByte(roundDiv((v - m) * (100 + contrast) + m * 100, 100));
        }
        applyLuts(p, lut[0], lut[1], lut[2]);
    }
    if (saturation != 0) {
        // Works on the contrast step's result. At saturation -100 s is 0, so each channel becomes
        // the luma: a grey pixel.
        const std::int32_t s = saturation + 100;
        for (int y = 0; y < p.height(); ++y) saturateRow(p.row(y), p.width(), s);
    }
}

void adjustChannels(Picture& p, int red, int green, int blue) {
    if (red == 0 && green == 0 && blue == 0) return;
    Lut lr, lg, lb;
    for (int v = 0; v < 256; ++v) {
        lr[v] = clampByte(v + red);
        lg[v] = clampByte(v + green);
        lb[v] = clampByte(v + blue);
    }
    applyLuts(p, lb, lg, lr);
}

namespace {

// Round(x / 100), halves to even, for 0 <= x <= 25500: x * 5243 >> 19 is x div 100 in that range.
inline std::uint32_t roundDiv100(std::uint32_t x) {
    // A doubled remainder of 100 is the tie: 250 gives q = 2 and stays 2, 350 gives q = 3 and goes
    // up to 4.
    const std::uint32_t q = (x * 5243u) >> 19, twice = 2 * (x - 100 * q);
    return q + (twice > 100u ? 1u : twice == 100u ? (q & 1u) : 0u);
}

// The per-byte loops are written for the vectoriser; 32-bit lane multiplies need more than the
// baseline instruction set, hence the clones.
__attribute__((target_clones("avx2", "default"))) void blendRow(std::uint8_t* __restrict q,
                                                                const std::uint8_t* __restrict f, int n,
                                                                std::uint32_t keep, std::uint32_t mix) {
    for (int i = 0; i < n; ++i) q[i] = static_cast<std::uint8_t>(roundDiv100(q[i] * keep + f[i] * mix));
}

__attribute__((target_clones("avx2", "default"))) void blendRowWithBlack(std::uint8_t* __restrict q, int n,
                                                                         std::uint32_t keep) {
    for (int i = 0; i < n; ++i) q[i] = static_cast<std::uint8_t>(roundDiv100(q[i] * keep));
}

}  // namespace

// keep and mix sum to 100, which holds the weighted sums within roundDiv100's 25500. That needs
// percent at most 100, as keep is unsigned and would wrap. frame must not be p itself, because
// blendRow's pointers are declared not to overlap.
void blendWithFrame(Picture& p, const Picture& frame, int percent) {
    if (percent < kLeastBlend) return;
    const std::uint32_t keep = static_cast<std::uint32_t>(100 - percent),
                        mix = static_cast<std::uint32_t>(percent);
    const int bytes = 3 * p.width();
    for (int y = 0; y < p.height(); ++y) {
        // Bytes with a frame pixel under them, then the rest, which blends with black.
        const int covered = y < frame.height() ? 3 * std::min(p.width(), frame.width()) : 0;
        if (covered > 0) blendRow(p.row(y), frame.row(y), covered, keep, mix);
        if (covered < bytes) blendRowWithBlack(p.row(y) + covered, bytes - covered, keep);
    }
}

}  // namespace vorlind
