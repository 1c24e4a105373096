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

}  // namespace

void adjustContrastSaturation(Picture& p, int saturation, int contrast) {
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
            for (int v = 0; v < 256; ++v)
                lut[c][v] = clampByte(roundDiv((v - m) * (100 + contrast) + m * 100, 100));
        }
        applyLuts(p, lut[0], lut[1], lut[2]);
    }
    if (saturation != 0) {
        const std::int32_t s = saturation + 100;
        const int w = p.width();
        for (int y = 0; y < p.height(); ++y) {
            std::uint8_t* q = p.row(y);
            for (int x = 0; x < w; ++x, q += 3) {
                // Y * 100 = 30 R + 59 G + 11 B; C' = Round((100 Y + s (100 C - 100 Y)) / 10000) with s in percent.
                const std::int32_t y100 = 30 * q[2] + 59 * q[1] + 11 * q[0];
                for (int c = 0; c < 3; ++c) {
                    const std::int32_t num = y100 * (100 - s) + 100 * s * q[c];
                    const std::uint32_t v = num < 0 ? 0u : roundDivPositive(static_cast<std::uint32_t>(num), 10000);
                    q[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
                }
            }
        }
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

void blendWithFrame(Picture& p, const Picture& frame, int percent) {
    if (percent < 5) return;
    const std::uint32_t keep = static_cast<std::uint32_t>(100 - percent), mix = static_cast<std::uint32_t>(percent);
    const int bytes = 3 * p.width();
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* q = p.row(y);
        // Bytes with a frame pixel under them, then the rest, which blends with black.
        const int covered = y < frame.height() ? 3 * std::min(p.width(), frame.width()) : 0;
        const std::uint8_t* f = covered > 0 ? frame.row(y) : nullptr;
        for (int i = 0; i < covered; ++i) q[i] = static_cast<std::uint8_t>(roundDivPositive(q[i] * keep + f[i] * mix, 100));
        for (int i = covered; i < bytes; ++i) q[i] = static_cast<std::uint8_t>(roundDivPositive(q[i] * keep, 100));
    }
}

}  // namespace vorlind
