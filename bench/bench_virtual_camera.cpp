// The output as a virtual camera: the CPU a 1440 x 1080 output picture costs to convert to YUYV and write.
//
// The device is a memory file: each frame is copied into the kernel by pwrite() at offset 0, as a
// loopback device copies a written frame into its buffer. Two cases:
// - ConvertAndWrite: one frame converted (and fitted into another device size) and written, on the
//   benchmark's thread; CPU time per frame.
// - Thread30fps: the real output at 30 frames per second for `range(0)` seconds, the pictures handed over
//   as the window does; `writer_cpu_ms` is the CPU of the output's own thread per frame written,
//   `submit_cpu_ms` what handing a picture over costs the caller. range(1) 0: the write copies nothing
//   (the conversion's share alone). range(2) 0: the caller hands over a plain picture, which is copied;
//   1: a shared picture, as the live session makes them, which is not.
// Medians and spread: --benchmark_repetitions=9 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "mosaic/picture.h"
#include "pipeline/camera/v4l2_output.h"

namespace {

using namespace vorlind;
using namespace vorlind::camera;

class MemoryFileDriver final : public V4l2OutputDriver {
  public:
    explicit MemoryFileDriver(bool copies = true) : copies_(copies) {}
    bool probe(const std::filesystem::path&, v4l2_capability&) override { return false; }
    int open(const char*, int) override { return ::memfd_create("virtual-camera", MFD_CLOEXEC); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int, unsigned long request, void* arg) override {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto& cap = *static_cast<v4l2_capability*>(arg);
                cap = {};
                cap.capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE;
                return 0;
            }
            case VIDIOC_S_FMT:
            case VIDIOC_S_PARM:
                return 0;  // taken as asked
            default:
                errno = EINVAL;
                return -1;
        }
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return copies_ ? ::pwrite(fd, data, size, 0) : static_cast<ssize_t>(size);
    }

  private:
    bool copies_;  // false: the frame is taken without a copy (the conversion's share alone)
};

// A picture with the detail of a mosaic: small tiles of varied colour with texture inside.
Picture mosaicLike(int width, int height) {
    Picture p(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = p.row(y);
        for (int x = 0; x < width; ++x) {
            const int tile = (x / 24) * 131 + (y / 24) * 71;
            row[3 * x] = static_cast<std::uint8_t>(tile * 3 + x % 24 * 2);
            row[3 * x + 1] = static_cast<std::uint8_t>(tile * 5 + y % 24 * 3);
            row[3 * x + 2] = static_cast<std::uint8_t>(tile * 7 + (x ^ y) % 17);
        }
    }
    return p;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double cpuSeconds(int who) {
    rusage use{};
    getrusage(who, &use);
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Output picture range(0) x range(1) into a device of range(2) x range(3).
void BM_ConvertAndWrite(benchmark::State& state) {
    const Picture picture = mosaicLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int w = static_cast<int>(state.range(2)), h = static_cast<int>(state.range(3));
    YuyvWriter writer(w, h, static_cast<std::size_t>(w) * 2);
    MemoryFileDriver driver;
    const int fd = driver.open("", 0);
    for (auto _ : state) {
        writer.convert(picture);
        if (driver.write(fd, writer.frame().data(), writer.frame().size()) < 0) state.SkipWithError("write");
    }
    driver.close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(writer.frame().size()));
}

void BM_Thread30fps(benchmark::State& state) {
    const auto picture = std::make_shared<const Picture>(mosaicLike(1440, 1080));
    MemoryFileDriver driver(state.range(1) != 0);
    const bool shared = state.range(2) != 0;
    const auto run = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const double callerBefore = cpuSeconds(RUSAGE_THREAD);
        VirtualCameraCounts counts;
        {
            VirtualCamera camera("memory", 1440, 1080, 30, driver);
            const auto start = std::chrono::steady_clock::now();
            auto next = start;
            while (next - start < run) {
                if (shared)
                    camera.submit(picture);
                else
                    camera.submit(*picture);
                next += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(next);
            }
            counts = camera.counts();
        }
        const double caller = cpuSeconds(RUSAGE_THREAD) - callerBefore;
        const double writer = cpuSeconds(RUSAGE_SELF) - processBefore - caller;
        const double frames = static_cast<double>(counts.written + counts.repeated);
        state.counters["writer_cpu_ms"] = frames > 0 ? writer * 1000 / frames : 0;
        state.counters["submit_cpu_ms"] = caller * 1000 / static_cast<double>(counts.submitted);
        state.counters["written"] = static_cast<double>(counts.written);
        state.counters["repeated"] = static_cast<double>(counts.repeated);
        state.counters["dropped"] = static_cast<double>(counts.dropped);
    }
}

}  // namespace

BENCHMARK(BM_ConvertAndWrite)
    ->Args({1440, 1080, 1440, 1080})
    ->Args({1440, 1080, 1280, 720})
    ->Args({1920, 1080, 1440, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thread30fps)
    ->Args({3, 1, 0})
    ->Args({3, 1, 1})
    ->Args({3, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
