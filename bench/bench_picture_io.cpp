// Writing a 1440 x 1080 mosaic (60 tiles across of the built-in "Food" library, made from the logo
// photograph) as PNG and JPEG, with libpng's simplified writer at its defaults beside for comparison.
// The encoded size is reported as a counter.
#include <png.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "libraries/catalogue.h"
#include "libraries/picture_io.h"
#include "mosaic/resample.h"
#include "pipeline/dispatch.h"

namespace vorlind {
namespace {

const Picture& mosaicPicture() {
    static const Picture picture = [] {
        MosaicState s;
        createWorkBitmaps(s);
        LibraryCatalogue catalogue("", VORLIND_SOURCE_DIR "/resources", "");
        catalogue.loadLib(2, s);
        s.videoRatio = 4.0f / 3.0f;
        Picture out;
        setMosaicValues(s, 60, out);
        FrameDispatch d(s);
        d.cameraFrame(resampleBicubic(readPictureFile(VORLIND_SOURCE_DIR "/resources/logo.jpg"), 1440, 1080),
                      {});
        if (d.output().width() != 1440) std::abort();
        return d.output();
    }();
    return picture;
}

template <typename Encode>
void encode(benchmark::State& st, Encode e) {
    const Picture& p = mosaicPicture();
    std::size_t bytes = 0;
    for (auto _ : st) bytes = e(p).size();
    st.counters["KB"] = double(bytes) / 1024;
}

void BM_EncodePng(benchmark::State& st) {
    encode(st, [](const Picture& p) { return encodePng(p); });
}

// libpng's simplified writer at its defaults, asked twice (size, then bytes).
void BM_EncodePngSimplifiedDefaults(benchmark::State& st) {
    encode(st, [](const Picture& p) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(p.width());
        image.height = static_cast<png_uint_32>(p.height());
        image.format = PNG_FORMAT_BGR;
        png_alloc_size_t size = 0;
        const auto stride = static_cast<png_int_32>(p.stride());
        png_image_write_to_memory(&image, nullptr, &size, 0, p.data(), stride, nullptr);
        std::vector<std::uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, p.data(), stride, nullptr);
        out.resize(size);
        return out;
    });
}

void BM_EncodeJpeg(benchmark::State& st) {
    encode(st, [](const Picture& p) { return encodeJpeg(p); });
}

BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_EncodePngSimplifiedDefaults)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
}  // namespace vorlind

BENCHMARK_MAIN();
