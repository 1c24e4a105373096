// Fidelity of mosaics to their source pictures, and the pictures the measurement needs.
//
//   fidelity ssim SOURCE MOSAIC TILES_X TILES_Y
//       structural similarity of luminance: both pictures reduced by area averaging to 4 x 4 samples
//       per tile, mean SSIM over 7 x 7 windows
//   fidelity cut INPUT OUTPUT WIDTH HEIGHT
//       the middle of INPUT at the ratio WIDTH : HEIGHT, scaled to WIDTH x HEIGHT
//   fidelity tiles OUT_FOLDER COUNT SEED PICTURE...
//       COUNT square crops of random place and size from the pictures, 64 x 64, as PNG files
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "libraries/picture_io.h"
#include "mosaic/random.h"
#include "mosaic/resample.h"

namespace vorlind {
namespace {

// Luminance reduced to w x h by area averaging (fractional boxes).
std::vector<double> lumaReduced(const Picture& p, int w, int h) {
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

double ssim(const std::vector<double>& a, const std::vector<double>& b, int w, int h) {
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

int usage() {
    std::fprintf(stderr,
                 "usage: fidelity ssim SOURCE MOSAIC TILES_X TILES_Y | cut IN OUT W H | tiles DIR N SEED "
                 "PICTURE...\n");
    return 2;
}

int run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "ssim" && argc == 6) {
        const int w = 4 * std::stoi(argv[4]), h = 4 * std::stoi(argv[5]);
        const double s = ssim(lumaReduced(readPictureFile(argv[2]), w, h),
                              lumaReduced(readPictureFile(argv[3]), w, h), w, h);
        std::printf("%.4f\n", s);
        return 0;
    }
    if (mode == "cut" && argc == 6) {
        const Picture in = readPictureFile(argv[2]);
        const int w = std::stoi(argv[4]), h = std::stoi(argv[5]);
        // The largest middle area of ratio w : h.
        int cw = in.width(), ch = static_cast<int>(std::lround(static_cast<double>(cw) * h / w));
        if (ch > in.height())
            ch = in.height(), cw = static_cast<int>(std::lround(static_cast<double>(ch) * w / h));
        const Picture area = cutRect(in, {(in.width() - cw) / 2, (in.height() - ch) / 2, cw, ch});
        writePictureFile(argv[3], resampleFastLinear(area, w, h));
        return 0;
    }
    if (mode == "tiles" && argc >= 6) {
        const std::filesystem::path dir = argv[2];
        std::filesystem::create_directories(dir);
        const int count = std::stoi(argv[3]);
        Random rnd(static_cast<std::uint32_t>(std::stoul(argv[4])));
        std::vector<Picture> pictures;
        for (int i = 5; i < argc; ++i) pictures.push_back(readPictureFile(argv[i]));
        for (int n = 0; n < count; ++n) {
            const Picture& p =
                pictures[static_cast<std::size_t>(rnd.next(static_cast<int>(pictures.size())))];
            const int shortSide = std::min(p.width(), p.height());
            const int side = std::max(16, shortSide / 20 + rnd.next(std::max(1, shortSide / 3)));
            const int x = rnd.next(std::max(1, p.width() - side)),
                      y = rnd.next(std::max(1, p.height() - side));
            char name[32];
            std::snprintf(name, sizeof name, "tile%04d.png", n);
            writePictureFile((dir / name).string(),
                             resampleFastLinear(cutRect(p, {x, y, side, side}), 64, 64));
        }
        return 0;
    }
    return usage();
}

}  // namespace
}  // namespace vorlind

int main(int argc, char** argv) {
    try {
        return vorlind::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
