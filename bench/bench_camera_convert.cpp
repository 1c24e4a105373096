// Conversion of one captured 1920 x 1080 frame to a BGR picture, per pixel format; and motion JPEG
// frames of 1920 x 1080 and 3840 x 2160 with a restart marker after every MCU row, decoded whole and
// cut into strips at the markers (as many as the cores this process may use: pin it with taskset).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <vector>

#include "libraries/jpeg_strips.h"
#include "mosaic/picture.h"
#include "mosaic/random.h"
#include "pipeline/camera/format_names.h"
#include "pipeline/camera/frame_convert.h"

namespace {

using vorlind::camera::fourcc;
using vorlind::camera::FrameConverter;
using vorlind::camera::RawFrame;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    // The low byte of i * 7 repeats every 256 bytes, and the shifted term changes every 512, so
    // byte 0 is 0 while byte 512 is 1.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    return data;
}

// bytesPerPixel must agree with the format, since it alone sizes the buffer: 2 gives 4,147,200
// bytes, 3 gives 6,220,800.
void convertPacked(benchmark::State& state, std::uint32_t format, int bytesPerPixel) {
    const auto data = pattern(static_cast<std::size_t>(kWidth) * kHeight * bytesPerPixel);
    FrameConverter converter;
    for (auto _ : state) {
        auto picture = converter.convert(RawFrame{format, kWidth, kHeight, 0, data});
        // Keeps the compiler from dropping a conversion whose result nobody reads.
        benchmark::DoNotOptimize(picture);
    }
}

void BM_Yuyv(benchmark::State& state) {
    convertPacked(state, fourcc('Y', 'U', 'Y', 'V'), 2);
}
void BM_Rgb24(benchmark::State& state) {
    convertPacked(state, fourcc('R', 'G', 'B', '3'), 3);
}

// The frame decoded for a mosaic of state.range(0) x state.range(1) pixels (0 x 0: full size).
void BM_Mjpeg(benchmark::State& state) {
    // A smooth gradient, compressed as a webcam would (4:2:2, quality 80).
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Rows follow each other without padding, which the pitch of kWidth * 3 given to
            // tjCompress2 relies on.
            std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            p[0] = static_cast<std::uint8_t>(x / 5);
            p[1] = static_cast<std::uint8_t>(y / 3);
            p[2] = static_cast<std::uint8_t>((x + y) / 8);
        }
    tjhandle h = tjInitCompress();
    // Starting from null lets tjCompress2 allocate the buffer itself, so it has to be released
    // with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &out, &size, TJSAMP_422, 80, 0);
    // Copied before tjFree, cut to the compressed length that tjCompress2 stored in size.
    const std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);

    FrameConverter converter;
    // Set once ahead of the loop; the compression above is outside the timing too, so only convert
    // is measured.
    converter.setWantedSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        auto picture = converter.convert(RawFrame{fourcc('M', 'J', 'P', 'G'), kWidth, kHeight, 0, jpeg});
        benchmark::DoNotOptimize(picture);
    }
}

// state.range(0) x state.range(1), noisy gradient, 4:2:0 at quality 85; state.range(2) the most
// strips (1: whole).
void BM_MjpegRestartStrips(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    vorlind::Picture frame(w, h);
    vorlind::Random rnd(5);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x / 15 + rnd.next(9));
            row[3 * x + 1] = static_cast<std::uint8_t>(y / 9 + rnd.next(9));
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) / 24 + rnd.next(9));
        }
    }
    const std::vector<std::uint8_t> jpeg = vorlind::encodeJpegInStrips(frame, 85, 1);
    FrameConverter converter;
    converter.setJpegStrips(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        auto picture = converter.convert(RawFrame{fourcc('M', 'J', 'P', 'G'), w, h, 0, jpeg});
        benchmark::DoNotOptimize(picture);
    }
    state.counters["strips"] = converter.lastJpegStrips();
}

BENCHMARK(BM_Yuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg)->Args({0, 0})->Args({960, 540})->Args({480, 270})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MjpegRestartStrips)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
