// The same camera frames through the two ways in: a 1920 x 1080 YUYV camera at 30 fps through V4L2
// (the camera tests' fake driver) and through PipeWire (a real daemon with the tests' camera node).
// Reports the CPU time per frame of the capture thread (buffer, conversion, hand-over), measured on that
// thread, in rounds that take turns, with medians and spread.
//
//   bench_camera_backends [--seconds S] [--rounds R]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_v4l2.h"
#include "pipeline/camera/pipewire_camera.h"
#include "pipeline/camera/v4l2_device.h"
#include "pipewire_session.h"

namespace {

using namespace vorlind;
using namespace vorlind::camera;
using namespace std::chrono_literals;

// This clock counts only the calling thread's CPU time, so it has to be read on the very thread
// being measured, and two readings can be subtracted only if both come from that thread.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Both values stay 0 when fewer than two frames arrive while measuring.
struct Round {
    double cpuPerFrameMs = 0;
    double fps = 0;
};

// Runs a started device for `seconds`, measuring its capture thread at the frames' hand-over.
Round measure(CaptureDevice& device, double seconds) {
    FrameMailbox mailbox;
    std::mutex mutex;
    // A negative firstCpu means that no frame has been measured yet.
    double firstCpu = -1, lastCpu = 0;
    int frames = 0;
    auto firstTime = std::chrono::steady_clock::now(), lastTime = firstTime;
    // Set by the calling thread and read in the wake callback, hence atomic. Frames handed over
    // before it turns true are left out of the figures.
    std::atomic<bool> measuring{false};
    mailbox.setWake([&] {
        if (!measuring) return;
        const double cpu = threadCpuMs();
        std::lock_guard lock(mutex);
        // The first measured frame only sets the baseline, so frames counts the intervals between
        // hand-overs: 151 calls give 150 frames, matching the span from firstCpu to lastCpu.
        if (firstCpu < 0) {
            firstCpu = cpu;
            firstTime = std::chrono::steady_clock::now();
        } else {
            lastCpu = cpu;
            lastTime = std::chrono::steady_clock::now();
            ++frames;
        }
    });
    device.start(mailbox, {});
    std::this_thread::sleep_for(1s);  // settle: the first frames set up buffers
    measuring = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The frame is thrown away; taking it keeps the mailbox emptied. Polling every 2 ms is far
        // shorter than the 33 ms between frames, and its cost stays out of the result because the
        // clock is per thread.
        mailbox.take();
        std::this_thread::sleep_for(2ms);
    }
    // The wake callback holds references to this function's locals, so the device must be stopped
    // before they go out of scope.
    device.stop();
    std::lock_guard lock(mutex);
    Round r;
    // Without a complete interval there is nothing to divide by, and the zeros of Round stand.
    if (frames > 0) {
        r.cpuPerFrameMs = (lastCpu - firstCpu) / frames;
        // The rate uses the time between the first and last measured frames, not the requested
        // seconds: 150 intervals over 5 s give 30 fps.
        r.fps = frames / std::chrono::duration<double>(lastTime - firstTime).count();
    }
    return r;
}

// Takes its own copy, so sorting leaves the caller's round order alone. For an even count the
// median is the upper of the two middle values: of four, the third smallest.
void report(const char* name, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-26s median %7.3f %s   min %7.3f   max %7.3f\n", name, v[v.size() / 2], unit, v.front(),
                v.back());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int rounds = 5;
    // Options are read as name and value pairs. The bound i + 1 < argc guarantees a value for each
    // name; a last name without one is ignored, as are unknown pairs.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    // Declared before the connection and the devices, so it is destroyed after them and the daemon
    // outlives its clients.
    test::PipeWireSession session;
    test::TempDir dev;
    fake::FakeV4l2 driver(dev.path());
    // A frame every 33333 microseconds is about 30 fps, matching the rate given to the PipeWire
    // camera below.
    const auto node =
        driver.plug(0, {"Bench camera", "usb-bench", {{V4L2_PIX_FMT_YUYV, 1920, 1080}}}, 33333us);
    session.startCamera({"--name", "Bench camera", "--width", "1920", "--height", "1080", "--rate", "30"});
    auto pipewire = PipeWireSystem::connect();
    std::optional<PipeWireNode> pwNode;
    // The node shows up some time after the camera is started, so the list is polled: up to 500
    // tries 20 ms apart, about 10 seconds in all.
    for (int i = 0; i < 500 && !pwNode; ++i) {
        for (const PipeWireNode& n : pipewire->nodes())
            if (n.name == "Bench camera") pwNode = n;
        if (!pwNode) std::this_thread::sleep_for(20ms);
    }
    if (!pwNode) {
        std::fprintf(stderr, "the PipeWire camera did not appear\n");
        return 1;
    }
    std::vector<double> v4l2Cpu, pwCpu, v4l2Fps, pwFps, ratio;
    for (int r = 0; r < rounds; ++r) {
        // Both devices are opened afresh in each round and measured one after the other, so a slow
        // change in the machine's load touches both ways alike.
        auto a = openV4l2Device(node, "Bench camera", driver);
        a->setFormat({V4L2_PIX_FMT_YUYV, 1920, 1080});
        const Round ra = measure(*a, seconds);
        auto b = pipewire->openNode(*pwNode);
        const Round rb = measure(*b, seconds);
        v4l2Cpu.push_back(ra.cpuPerFrameMs);
        pwCpu.push_back(rb.cpuPerFrameMs);
        v4l2Fps.push_back(ra.fps);
        pwFps.push_back(rb.fps);
        // Compared within the round, so the report shows the median of the ratios, not the ratio
        // of the medians. For example, 0.6 ms against 0.5 ms gives 1.2.
        ratio.push_back(rb.cpuPerFrameMs / ra.cpuPerFrameMs);
        std::printf("round %d: V4L2 %.3f ms/frame at %.1f fps, PipeWire %.3f ms/frame at %.1f fps\n", r + 1,
                    ra.cpuPerFrameMs, ra.fps, rb.cpuPerFrameMs, rb.fps);
    }
    std::printf("1920 x 1080 YUYV at 30 fps, capture thread CPU per frame, %d rounds of %.0f s:\n", rounds,
                seconds);
    report("V4L2 (fake driver)", v4l2Cpu, "ms");
    report("PipeWire", pwCpu, "ms");
    report("PipeWire / V4L2", ratio, "x ");
    report("V4L2 frames per second", v4l2Fps, "fps");
    report("PipeWire frames per second", pwFps, "fps");
    return 0;
}
