// Face detection for guest pictures: one camera frame (1280 x 720, searched on its 640-wide copy) with
// each frontal-face cascade of the system's OpenCV data, and the whole guest tile of a frame. Uses the
// photograph of scripts/fetch-face-pictures.sh, else a synthetic frame without a face.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "libraries/face_crop.h"
#include "libraries/picture_io.h"
#include "mosaic/resample.h"

namespace vorlind {
namespace {

const Picture& frame() {
    static const Picture p = [] {
        const std::string path = std::string(VORLIND_SOURCE_DIR) + "/build/face-pictures/footballer.jpg";
        if (std::filesystem::exists(path)) return resampleBicubic(readPictureFile(path), 1280, 720);
        Picture f(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                f.setPixel(x, y,
                           Bgr{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                               static_cast<std::uint8_t>((x ^ y) & 0xff)});
        return f;
    }();
    return p;
}

const char* const kCascades[] = {
    "haarcascades/haarcascade_frontalface_default.xml", "haarcascades/haarcascade_frontalface_alt.xml",
    "haarcascades/haarcascade_frontalface_alt2.xml",    "lbpcascades/lbpcascade_frontalface_improved.xml",
    "lbpcascades/lbpcascade_frontalface.xml",
};

// Arg 0: the cascade; Arg 1: the smallest face looked for on the 640-wide copy.
void BM_DetectFaces(benchmark::State& state) {
    const std::string folder = cascadeFolder();
    if (folder.empty()) {
        state.SkipWithError("no cascades (opencv-data)");
        return;
    }
    const std::string path = folder + "/" + kCascades[state.range(0)];
    FaceDetector detector(path);
    const FaceSearch search{static_cast<int>(state.range(1))};
    std::size_t faces = 0;
    for (auto _ : state) faces = detector.detect(frame(), search).size();
    state.SetLabel(kCascades[state.range(0)]);
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DetectFaces)->ArgsProduct({{0, 1, 2, 3, 4}, {24, 40, 80}})->Unit(benchmark::kMillisecond);

void BM_GuestTileOfFrame(benchmark::State& state) {
    FaceDetector detector;
    for (auto _ : state) benchmark::DoNotOptimize(guestTileOf(frame(), &detector).data());
}
BENCHMARK(BM_GuestTileOfFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorlind

BENCHMARK_MAIN();
