// Structural similarity of luminance, as the fidelity programs measure it: both pictures reduced by
// area averaging to a few samples per tile, mean SSIM over 7 x 7 windows.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

// Luminance reduced to w x h by area averaging (fractional boxes).
inline std::vector<double> lumaReduced(const Picture& p, int w, int h) {
    std::vector<double> luma(static_cast<std::size_t>(p.width()) * p.height());
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const Bgr c = p.pixel(x, y);
            luma[static_cast<std::size_t>(y) * p.width() + x] = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        }
    // Axis weights: source pixel i covers [i, i + 1) scaled to output units.
    auto reduceAxis = [](int from, int to) {
        std::vector<std::vector<std::pair<int, double>>> taps(to);
        const double scale = static_cast<double>(from) / to;
        for (int o = 0; o < to; ++o) {
            const double a = o * scale, b = (o + 1) * scale;
            for (int i = static_cast<int>(a); i < b && i < from; ++i) {
                const double cover = std::min<double>(b, i + 1) - std::max<double>(a, i);
                if (cover > 0) taps[o].push_back({i, cover / scale});
            }
        }
        return taps;
    };
    const auto tx = reduceAxis(p.width(), w), ty = reduceAxis(p.height(), h);
    std::vector<double> rows(static_cast<std::size_t>(w) * p.height()), out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (auto [i, wt] : tx[x]) s += wt * luma[static_cast<std::size_t>(y) * p.width() + i];
            rows[static_cast<std::size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (auto [i, wt] : ty[y]) s += wt * rows[static_cast<std::size_t>(i) * w + x];
            out[static_cast<std::size_t>(y) * w + x] = s;
        }
    return out;
}

inline double ssim(const std::vector<double>& a, const std::vector<double>& b, int w, int h) {
    constexpr int kWin = 7;
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    for (int y = 0; y + kWin <= h; ++y)
        for (int x = 0; x + kWin <= w; ++x) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < kWin; ++j)
                for (int i = 0; i < kWin; ++i) {
                    const double u = a[static_cast<std::size_t>(y + j) * w + x + i];
                    const double v = b[static_cast<std::size_t>(y + j) * w + x + i];
                    sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v;
                }
            const double n = kWin * kWin, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows > 0 ? total / windows : 0;
}

// SSIM of two pictures at 4 x 4 samples per tile of a tilesX x tilesY grid.
inline double tileSsim(const Picture& a, const Picture& b, int tilesX, int tilesY) {
    const int w = 4 * tilesX, h = 4 * tilesY;
    return ssim(lumaReduced(a, w, h), lumaReduced(b, w, h), w, h);
}

}  // namespace vorlind
