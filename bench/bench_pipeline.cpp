// The frame pipeline on a 1280 x 720, 30 fps clip of 300 frames: decoding, the mosaic of each frame
// (60 tiles across, 16:9), MJPEG recording, and all three end to end as camera frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_tiles.h"
#include "pipeline/dispatch.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"

namespace vorlind {
namespace {

// Times the stages of the video path one by one and then chained: VideoReader decodes,
// FrameDispatch turns each picture into an output picture, VideoRecorder writes the AVI file. The
// clip and its decoded frames are function-local statics, made on first use and shared by the
// benchmarks that ask for them. Work done before a state loop is not timed, so where a call stands
// decides what a benchmark measures.
constexpr int kFrames = 300;

// The clip, made once with the ffmpeg program in the temporary folder.
const std::string& clipPath() {
    static const std::string path = [] {
        // The process id in the folder name keeps two runs at the same time from writing over each
        // other's clip.
        const auto dir =
            std::filesystem::temp_directory_path() / ("vorlind-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "clip.avi").string();
        const std::string cmd =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
            std::to_string(kFrames) + " -c:v mpeg4 -q:v 4 '" + p + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(clipPath()).parent_path(), ec);
        });
        return p;
    }();
    return path;
}

const std::vector<Picture>& decodedFrames() {
    // All frames stay in memory, so the dispatch benchmarks can replay them without decoding
    // again.
    static const std::vector<Picture> frames = [] {
        std::vector<Picture> out;
        VideoReader r;
        r.open(clipPath());
        Picture p;
        std::int64_t ts = 0;
        while (r.read(p, ts)) out.push_back(p);
        return out;
    }();
    return frames;
}

const CodecInfo& mjpeg() {
    // at() checks its range, so an index that is not in the list throws instead of reading past
    // the end.
    return availableCodecs().at(findCodec("MJPG"));
}

std::string outputPath() {
    return std::filesystem::path(clipPath()).parent_path() / "out.avi";
}

void BM_Decode(benchmark::State& st) {
    for (auto _ : st) {
        VideoReader r;
        r.open(clipPath());
        Picture p;
        std::int64_t ts = 0;
        int n = 0;
        while (r.read(p, ts)) ++n;
        benchmark::DoNotOptimize(n);
    }
    // The library multiplies the value by the iterations and divides by the elapsed time: 2
    // iterations in 4 seconds give 300 * 2 / 4 = 150 fps.
    st.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// Every frame the way of a camera frame, with the given output type.
void dispatchFrames(benchmark::State& st, OutputType type) {
    // Fetched before the loop, so that neither ffmpeg nor the decoder is timed here.
    const auto& frames = decodedFrames();
    MosaicState s = benchState();
    FrameDispatch d(s);
    DispatchParams p;
    p.sourceRatio = false;
    p.videoRatio = 16.0f / 9.0f;
    p.outputType = type;
    for (auto _ : st)
        for (const auto& f : frames) d.cameraFrame(f, p);
    st.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Mosaic(benchmark::State& st) {
    dispatchFrames(st, OutputType::Mosaic);
}
// The same frames without the matcher: cut, scale and pixelate only.
void BM_DispatchWithoutMosaic(benchmark::State& st) {
    dispatchFrames(st, OutputType::Pixelated);
}

void BM_Encode(benchmark::State& st) {
    MosaicState s = benchState();
    FrameDispatch d(s);
    DispatchParams p;
    // One frame is processed ahead of the loop and its output recorded again and again, which
    // leaves only the recorder's work in the timing.
    d.cameraFrame(decodedFrames().front(), p);
    const Picture out = d.output();
    for (auto _ : st) {
        VideoRecorder rec;
        // Opening and closing are inside the loop, so starting and finishing the file count as
        // recording time.
        rec.open(outputPath(), mjpeg(), 30);
        for (int i = 0; i < kFrames; ++i) rec.addFrame(out);
        rec.close();
    }
    st.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EndToEnd(benchmark::State& st) {
    // Makes the clip before the timing starts, also when this benchmark is run alone.
    clipPath();
    for (auto _ : st) {
        // State and dispatcher are built anew in each iteration, so nothing carries over from the
        // previous pass, and their setup is part of the measured time.
        MosaicState s = benchState();
        FrameDispatch d(s);
        DispatchParams p;
        p.sourceRatio = false;
        p.videoRatio = 16.0f / 9.0f;
        VideoReader r;
        r.open(clipPath());
        VideoRecorder rec;
        rec.open(outputPath(), mjpeg(), 30);
        Picture frame;
        std::int64_t ts = 0;
        while (r.read(frame, ts)) d.cameraFrame(std::move(frame), p, &rec);
        rec.close();
    }
    st.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The iteration count is fixed instead of being chosen by the library, and rates use wall time
// rather than the main thread's CPU time.
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Mosaic)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DispatchWithoutMosaic)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace vorlind

BENCHMARK_MAIN();
