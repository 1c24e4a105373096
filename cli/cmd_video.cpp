// vorlind-cli video: every frame of a video file taken the way of a camera frame and recorded into an
// AVI file at the input's frame rate. The idle timer follows the video's own clock.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <signal.h>
#include <sys/resource.h>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/command.h"
#include "cli/frame_options.h"
#include "cli/stop_signals.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/picture_io.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"

namespace vorlind::cli {
namespace {

// A bar on stderr, redrawn in place when the shown percentage (or, with no known total, every 25
// frames) changes.
class ProgressBar {
  public:
    explicit ProgressBar(std::int64_t total) : total_(total) {}
    void update(std::int64_t done) {
        if (total_ > 0) {
            const int pct = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total_));
            if (pct == shownPct_) return;
            shownPct_ = pct;
            const int filled = pct * kWidth / 100;
            std::fprintf(stderr, "\r[%.*s%.*s] %3d%% %lld frames", filled, kBar, kWidth - filled, kBlank, pct,
                         static_cast<long long>(done));
        } else {
            if (done % 25 != 0) return;
            std::fprintf(stderr, "\r%lld frames", static_cast<long long>(done));
        }
        std::fflush(stderr);
        shown_ = true;
    }
    void end() {
        if (shown_) std::fprintf(stderr, "\n");
    }

  private:
    static constexpr int kWidth = 40;
    static constexpr const char* kBar = "########################################";
    static constexpr const char* kBlank = "                                        ";
    std::int64_t total_;
    int shownPct_ = -1;
    bool shown_ = false;
};

bool endsWithAvi(std::string path) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0;
}

int runVideo(const std::vector<std::string>& args) {
    std::vector<std::string> names = frameOptionNames();
    names.insert(names.end(), {"--codec", "--frames", "--motion", "--motion-threshold", "--static-threshold",
                               "--idle-timeout", "--logo"});
    std::vector<std::string> flags = frameFlagNames();
    flags.insert(flags.end(), {"--idle-logo", "--timings"});
    const Args a(args, names, flags);
    if (a.positional.size() != 2) throw UsageError("expected INPUT and OUTPUT.avi");
    const std::string& output = a.positional[1];
    if (!endsWithAvi(output)) throw UsageError("OUTPUT must end in .avi");

    FrameOptions o = parseFrameOptions(a);
    DispatchParams& p = o.params;
    if (auto m = a.option("--motion")) {
        if (*m == "dynamic")
            p.dynamicMotion = true;
        else if (*m == "static")
            p.mosaic.staticMotion = true;
        else if (*m != "none")
            throw UsageError("--motion must be none, dynamic or static");
    }
    p.motBar = numberOption(a, "--motion-threshold", 0, 100, p.motBar);
    p.mosaic.refresh = numberOption(a, "--static-threshold", 0, 40, p.mosaic.refresh);
    p.idleTimeout = numberOption(a, "--idle-timeout", 1, 60, p.idleTimeout);
    p.logoWhenIdle = a.flag("--idle-logo");
    if (p.logoWhenIdle && !p.motionMode()) throw UsageError("--idle-logo needs --motion dynamic or static");
    if (a.option("--logo") && !p.logoWhenIdle) throw UsageError("--logo needs --idle-logo");
    const int maxFrames = numberOption(a, "--frames", 1, 1000000000, 1000000000);
    if (availableCodecs().empty()) throw std::runtime_error("no video encoder is available");
    int codec = 0;
    if (auto c = a.option("--codec")) {
        codec = findCodec(*c);
        if (codec < 0) throw UsageError("unknown codec " + *c + " (see vorlind-cli codecs)");
    } else {
        codec = std::max(findCodec("MJPG"), 0);
    }

    Picture logo;
    if (p.logoWhenIdle) {
        if (auto f = a.option("--logo"))
            logo = readPictureFile(*f);
        else
            logo = loadLogo("", resourceFolder());
    }
    o.dataFolder = dataFolderOf(a);
    using Clock = FrameEngine::Clock;
    const auto clockAt = [](std::int64_t us) { return Clock::time_point(std::chrono::microseconds(us)); };

    av_log_set_level(AV_LOG_FATAL);
    VideoReader reader;
    if (!reader.open(a.positional[0])) throw std::runtime_error(reader.error());
    FrameEngine engine(o, clockAt(0));
    if (!logo.empty()) engine.dispatch().setLogo(std::move(logo));

    const auto started = std::chrono::steady_clock::now();
    Picture frame;
    std::int64_t ts = 0;
    if (!reader.read(frame, ts)) throw std::runtime_error("no frame could be read from " + a.positional[0]);
    engine.start(frame);

    VideoRecorder recorder;
    recorder.open(output, availableCodecs()[static_cast<std::size_t>(codec)],
                  recordingRate(reader.frameRate()));
    // Ctrl-C or SIGTERM ends the recording after the frame in hand, with a finished file.
    const StopSignals stopSignals;

    std::int64_t total = std::llround(static_cast<double>(reader.durationUs()) * reader.frameRate() / 1e6);
    if (total <= 0 || total > maxFrames) total = maxFrames < 1000000000 ? maxFrames : total;
    ProgressBar bar(total);
    std::int64_t done = 0;
    // Wall time of the three stages, for --timings: the reading (decoding and conversion), the frame
    // work (cut, motion, output picture) and the recording (conversion and encoding).
    using Steady = std::chrono::steady_clock;
    Steady::duration decoding = Steady::now() - started, working{}, encoding{};
    for (;;) {
        const auto t0 = Steady::now();
        engine.frame(std::move(frame), clockAt(ts));
        const auto t1 = Steady::now();
        recorder.addFrame(engine.output());
        const auto t2 = Steady::now();
        working += t1 - t0;
        encoding += t2 - t1;
        bar.update(++done);
        if (done >= maxFrames || StopSignals::stopRequested()) break;
        const bool more = reader.read(frame, ts);
        decoding += Steady::now() - t2;
        if (!more) break;
    }
    const std::int64_t written = recorder.close();
    bar.end();
    if (StopSignals::stopRequested()) {
        std::fprintf(stderr, "stopped by %s: %s holds the first %lld frames\n",
                     StopSignals::stopRequested() == SIGINT ? "SIGINT" : "SIGTERM", output.c_str(),
                     static_cast<long long>(written));
        return StopSignals::exitStatus();
    }

    const double seconds = std::chrono::duration<double>(Steady::now() - started).count();
    std::printf("%lld frames written, %.1f frames per second\n", static_cast<long long>(written),
                seconds > 0 ? static_cast<double>(written) / seconds : 0.0);
    if (a.flag("--timings")) {
        const auto s = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
        std::fprintf(stderr,
                     "decode %.2f s (%.0f%%), mosaic %.2f s (%.0f%%), encode %.2f s (%.0f%%), wall %.2f s, "
                     "CPU %.2f s\n",
                     s(decoding), 100 * s(decoding) / seconds, s(working), 100 * s(working) / seconds,
                     s(encoding), 100 * s(encoding) / seconds, seconds, cpu);
    }
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(video, "video",
                    "INPUT OUTPUT.avi [mosaic options] [--codec CODE] [--frames N] "
                    "[--motion none|dynamic|static] [--motion-threshold P] [--static-threshold P] "
                    "[--idle-logo] [--idle-timeout S] [--logo FILE] [--timings]",
                    runVideo);

}  // namespace vorlind::cli
