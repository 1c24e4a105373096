#include "mosaic/colour_adjust.h"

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
        const std::int64_t s = saturation + 100;
        const int w = p.width();
        for (int y = 0; y < p.height(); ++y) {
            std::uint8_t* q = p.row(y);
            for (int x = 0; x < w; ++x, q += 3) {
                // Y * 100 = 30 R + 59 G + 11 B; C' = Round((100 Y + s (100 C - 100 Y)) / 10000) with s in percent.
                const std::int64_t y100 = 30 * q[2] + 59 * q[1] + 11 * q[0];
                for (int c = 0; c < 3; ++c)
                    q[c] = clampByte(roundDiv(y100 * 100 + s * (100 * q[c] - y100), 10000));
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
    const int keep = 100 - percent;
    const int w = p.width();
    for (int y = 0; y < p.height(); ++y) {
        std::uint8_t* q = p.row(y);
        const bool rowInFrame = y < frame.height();
        const std::uint8_t* f = rowInFrame ? frame.row(y) : nullptr;
        for (int x = 0; x < w; ++x, q += 3) {
            const bool in = rowInFrame && x < frame.width();
            for (int c = 0; c < 3; ++c) {
                const int fv = in ? f[3 * x + c] : 0;
                q[c] = static_cast<std::uint8_t>(roundDiv(q[c] * keep + fv * percent, 100));
            }
        }
    }
}

}  // namespace vorlind
