// The output view: taking a new mosaic picture into the view and painting it fitted, per frame.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/image_view.h"

namespace {

vorlind::Picture testPicture(int w, int h) {
    vorlind::Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p.setPixel(x, y, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)});
    }
    return p;
}

// Conversion of the BGR picture into the painted image.
void BM_PictureToImage(benchmark::State& state) {
    const vorlind::Picture p = testPicture(int(state.range(0)), int(state.range(1)));
    QImage image;
    for (auto _ : state) {
        vorlind::pictureToImage(p, image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PictureToImage)->Args({864, 648})->Args({1440, 1080});

// A whole frame: refresh and paint into a view of the main window's output size.
void BM_RefreshAndPaint(benchmark::State& state) {
    vorlind::ImageView view;
    view.resize(int(state.range(2)), int(state.range(3)));
    view.setPicture(testPicture(int(state.range(0)), int(state.range(1))));
    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.refresh();
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefreshAndPaint)->Args({864, 648, 690, 523})->Args({1440, 1080, 1920, 1080});

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
