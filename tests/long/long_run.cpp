// The long run: a very short video playing in a loop on its decode thread, every frame taken the way
// of a camera frame through the "Mosaic" output with static motion and recorded, as the program does
// without its window. It checks that
//   - every output picture made was recorded, and the file read back holds as many frames;
//   - resident memory grows by less than 5 MB from the end of the warm-up to the end;
//   - the number of open file descriptors is the same at every loop of the file.
// Usage: long_run [--frames N] [--loops L] (defaults 100000 frames and at least 1000 loops). Prints the
// figures as a table; exit status 0 when every check holds, 1 when one fails, 2 when it cannot run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "pipeline/dispatch.h"
#include "pipeline/marked_frames.h"
#include "pipeline/pipeline_fixtures.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"
#include "pipeline/video_source.h"

namespace vorlind {
namespace {

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int openDescriptors() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The owner's side of the source: the decode thread's wake-ups only set flags here.
struct Wakeups {
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;

    void attach(VideoFileSource& s) {
        s.frames().setWake([this] { ring(); });
        s.setEventWake([this] { ring(); });
    }
    void ring() {
        {
            std::lock_guard l(m);
            pending = true;
        }
        cv.notify_one();
    }
    // Waits for the next wake-up; false when none came for a long time.
    bool wait() {
        std::unique_lock l(m);
        const bool woken = cv.wait_for(l, std::chrono::seconds(10), [&] { return pending; });
        pending = false;
        return woken;
    }
};

struct Figures {
    std::int64_t produced = 0, recorded = 0, closed = 0, readBack = 0;
    std::int64_t loops = 0, dropped = 0;
    std::int64_t rssWarm = 0, rssEnd = 0, rssMax = 0;
    int fdMin = 1 << 30, fdMax = 0;
    double seconds = 0;
};

int run(std::int64_t frames, std::int64_t minLoops) {
    test::TempDir dir;
    // Ten frames at 200 per second: a loop every 50 ms, paced as the program plays it.
    const std::string clip = dir.file("loop.avi");
    if (!test::makeClip(clip, 160, 120, 200, 10, "mpeg4")) {
        std::fprintf(stderr, "error: the ffmpeg program could not make the clip\n");
        return 2;
    }
    MosaicState state = test::solidTileState({{0, 0, 0},
                                              {255, 255, 255},
                                              {0, 0, 200},
                                              {0, 200, 0},
                                              {200, 0, 0},
                                              {0, 200, 200},
                                              {200, 0, 200},
                                              {200, 200, 0},
                                              {128, 128, 128}},
                                             8, 3, 40, 4.0f / 3.0f);
    using Clock = FrameDispatch::Clock;
    FrameDispatch dispatch(state, Clock::time_point{});
    DispatchParams params;
    params.outputType = OutputType::Mosaic;
    params.mosaic.staticMotion = true;

    VideoRecorder recorder;
    const std::string recording = dir.file("long.avi");
    recorder.open(recording, test::codecFor("MJPG"), 25);

    VideoFileSource source;
    Wakeups wakeups;
    wakeups.attach(source);
    if (!source.start(clip)) {
        std::fprintf(stderr, "error: %s\n", source.error().c_str());
        return 2;
    }

    Figures f;
    const std::int64_t warmUp = std::min<std::int64_t>(2000, std::max<std::int64_t>(frames / 10, 1));
    const auto started = std::chrono::steady_clock::now();
    std::int64_t lastReport = 0;
    while (f.produced < frames || f.loops < minLoops) {
        if (!wakeups.wait()) {
            std::fprintf(stderr, "error: the source delivered nothing for 10 s\n");
            return 1;
        }
        if (const int ended = source.handleEvents(true); ended > 0) {
            f.loops += ended;
            const int fds = openDescriptors();
            f.fdMin = std::min(f.fdMin, fds);
            f.fdMax = std::max(f.fdMax, fds);
        }
        std::optional<Frame> frame = source.frames().take();
        if (!frame || f.produced >= frames) continue;
        // The frames' clock: 40 ms a frame, whatever the machine's speed.
        const Clock::time_point now{std::chrono::milliseconds(40 * f.produced)};
        const FrameResult r = dispatch.cameraFrame(std::move(frame->picture), params, &recorder, now);
        if (r.handled) ++f.produced;
        if (f.produced == warmUp) f.rssWarm = residentBytes();
        if (f.produced >= warmUp) f.rssMax = std::max(f.rssMax, residentBytes());
        if (f.produced - lastReport >= 10000) {
            lastReport = f.produced;
            std::fprintf(stderr, "%lld frames, %lld loops, RSS %.1f MB\n", static_cast<long long>(f.produced),
                         static_cast<long long>(f.loops), static_cast<double>(residentBytes()) / 1e6);
        }
    }
    f.rssEnd = residentBytes();
    f.dropped = static_cast<std::int64_t>(source.frames().dropped());
    source.disconnect();
    f.recorded = recorder.framesWritten();
    f.closed = recorder.close();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        VideoReader reader;
        try {
            reader.open(recording);
            Picture p;
            std::int64_t ts = 0;
            while (reader.read(p, ts)) ++f.readBack;
        } catch (const Error&) {
            // an unreadable recording reads back no frames
        }
    }

    const double growthMb = static_cast<double>(f.rssEnd - f.rssWarm) / 1e6;
    const auto mb = [](std::int64_t b) { return static_cast<double>(b) / 1e6; };
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| frames produced | %lld |\n", static_cast<long long>(f.produced));
    std::printf("| frames recorded (taken / in the file / read back) | %lld / %lld / %lld |\n",
                static_cast<long long>(f.recorded), static_cast<long long>(f.closed),
                static_cast<long long>(f.readBack));
    std::printf("| loops of the file | %lld |\n", static_cast<long long>(f.loops));
    std::printf("| frames dropped by the mailbox | %lld |\n", static_cast<long long>(f.dropped));
    std::printf("| RSS after warm-up (%lld frames) | %.2f MB |\n", static_cast<long long>(warmUp),
                mb(f.rssWarm));
    std::printf("| RSS at the end / highest | %.2f MB / %.2f MB |\n", mb(f.rssEnd), mb(f.rssMax));
    std::printf("| RSS growth after warm-up | %.2f MB |\n", growthMb);
    std::printf("| open file descriptors at each loop (min / max) | %d / %d |\n", f.fdMin, f.fdMax);
    std::printf("| wall time | %.0f s |\n", f.seconds);

    bool ok = true;
    const auto check = [&](bool holds, const char* what) {
        if (!holds) {
            std::printf("FAILED: %s\n", what);
            ok = false;
        }
    };
    check(f.recorded == f.produced && f.closed == f.produced && f.readBack == f.produced,
          "frames recorded equal frames produced");
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine (up to 256 MB): the figure says nothing here;
    // its leak check runs at exit instead.
    std::printf("(memory growth not checked under AddressSanitizer)\n");
#else
    check(f.rssEnd - f.rssWarm < 5'000'000 && f.rssMax - f.rssWarm < 5'000'000,
          "resident memory grows less than 5 MB after the warm-up");
#endif
    check(f.loops >= minLoops && f.fdMin == f.fdMax, "open file descriptors stay the same over the loops");
    std::printf("%s\n", ok ? "all checks hold" : "some checks failed");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace vorlind

int main(int argc, char** argv) {
    std::int64_t frames = 100000, loops = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--frames" || a == "--loops") && i + 1 < argc) {
            char* end = nullptr;
            const long long v = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || v < 1) {
                std::fprintf(stderr, "error: %s takes a positive number\n", a.c_str());
                return 2;
            }
            (a == "--frames" ? frames : loops) = v;
        } else {
            std::fprintf(stderr, "usage: long_run [--frames N] [--loops L]\n");
            return 2;
        }
    }
    try {
        return vorlind::run(frames, loops);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    }
}
