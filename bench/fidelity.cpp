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

#include "bench/ssim.h"
#include "libraries/picture_io.h"
#include "mosaic/random.h"
#include "mosaic/resample.h"

namespace vorlind {
namespace {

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
