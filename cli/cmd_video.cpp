// vorlind-cli video: every frame of a video file taken the way of a camera frame and recorded into an
// AVI file at the input's frame rate. The idle timer follows the video's own clock.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "cli/command.h"
#include "cli/frame_options.h"
#include "cli/frames_ahead.h"
#include "cli/media_commands.h"
#include "cli/stop_signals.h"
#include "libraries/catalogue.h"
#include "libraries/folders.h"
#include "libraries/picture_io.h"
#include "mosaic/rounding.h"
#include "pipeline/camera/v4l2_output.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/read_ahead.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"

namespace vorlind::cli {
namespace {

// A bar on stderr, redrawn in place when the shown percentage (or, with no known total, every 25
// frames) changes. When stderr is not a terminal nothing is drawn on the way, and end() writes one
// plain line. A bar left open (an error on the way) ends its line, so the error starts on its own.
class ProgressBar {
  public:
    explicit ProgressBar(std::int64_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1) {}
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar() {
        if (open_) std::fputc('\n', stderr);
    }
    void update(std::int64_t done) {
        done_ = done;
        if (!terminal_) return;
        if (total_ > 0) {
            const int pct = percent();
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
        open_ = true;
    }
    void end() {
        if (open_) {
            std::fputc('\n', stderr);
            open_ = false;
        } else if (!terminal_ && done_ > 0) {
            if (total_ > 0)
                std::fprintf(stderr, "%d%% %lld frames\n", percent(), static_cast<long long>(done_));
            else
                std::fprintf(stderr, "%lld frames\n", static_cast<long long>(done_));
        }
    }

  private:
    int percent() const { return static_cast<int>(std::min<std::int64_t>(100, done_ * 100 / total_)); }

    static constexpr int kWidth = 40;
    static constexpr const char* kBar = "########################################";
    static constexpr const char* kBlank = "                                        ";
    std::int64_t total_;
    bool terminal_;
    std::int64_t done_ = 0;
    int shownPct_ = -1;
    bool open_ = false;  // a bar is drawn and its line not ended
};

// Frames stamped at any times, written at a constant rate: output frame k (at k / rate from the first
// frame) is the frame on screen at that moment, so frames are repeated or dropped by their stamps.
class ConstantRate {
  public:
    explicit ConstantRate(int rate) : rate_(rate) {}
    // The output frames that the frame shown from `fromUs` fills until `untilUs` (the next frame's
    // stamp, or the end of the last frame). Stamps that do not move forward are broken: such a frame
    // takes one output frame and the clock goes on from there.
    std::int64_t framesUntil(std::int64_t fromUs, std::int64_t untilUs) {
        if (!started_) {
            started_ = true;
            originUs_ = fromUs;
        }
        std::int64_t n = 0;
        if (untilUs <= fromUs) {
            n = 1;
            originUs_ = untilUs - (filled_ + 1) * 1'000'000 / rate_;
        } else {
            n = std::max<std::int64_t>(roundDiv((untilUs - originUs_) * rate_, 1'000'000) - filled_, 0);
        }
        filled_ += n;
        return n;
    }
    std::int64_t filled() const { return filled_; }

  private:
    int rate_;
    bool started_ = false;
    std::int64_t originUs_ = 0;
    std::int64_t filled_ = 0;
};

// Whether `input` and `output` name one file (also through links); false while the output does not exist.
bool sameFile(const std::string& input, const std::string& output) {
    std::error_code ec;
    return std::filesystem::equivalent(input, output, ec) && !ec;
}

bool endsWithAvi(std::string path) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0;
}

// One warning line for FFmpeg's errors of one kind, if there were any: "<before><count> <noun>s, the
// first: <text>".
void warnOfFfmpegTrouble(FfmpegSource source, const std::string& before, const std::string& noun) {
    const long errors = ffmpegTrouble().errors(source);
    if (errors == 0) return;
    const std::string line = "warning: " + before + std::to_string(errors) + " " + noun +
                             (errors == 1 ? "" : "s") + ", the first: " + ffmpegTrouble().firstError(source) +
                             "\n";
    std::fputs(line.c_str(), stderr);
}

// The processors this process may run on (its affinity, as taskset sets it), at least 1.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

// More encoder threads than this only hold more frames in memory.
constexpr int kMaxEncoders = 16;

int runVideo(const std::vector<std::string>& args) {
    const Args a(args, "video");
    const std::optional<std::string> toCamera = a.option("--to-camera");
    // With a virtual camera the recording is optional.
    if (a.positional.size() != 2 && !(toCamera && a.positional.size() == 1))
        throw UsageError(toCamera ? "expected INPUT and, if it is to be recorded, OUTPUT.avi"
                                  : "expected INPUT and OUTPUT.avi");
    const bool recording = a.positional.size() == 2;
    const std::string output = recording ? a.positional[1] : std::string();
    if (recording && !endsWithAvi(output)) throw UsageError("OUTPUT must end in .avi");
    if (recording && sameFile(a.positional[0], output))
        throw UsageError("OUTPUT is the INPUT file; choose another name");

    FrameOptions o = parseFrameOptions(a);
    DispatchParams& p = o.params;
    if (auto m = a.option("--motion")) {
        p.dynamicMotion = *m == "dynamic";
        p.mosaic.staticMotion = *m == "static";
    }
    p.motionSensitivity = static_cast<int>(a.number("--motion-threshold", p.motionSensitivity));
    p.mosaic.refresh = static_cast<int>(a.number("--static-threshold", p.mosaic.refresh));
    p.idleTimeout = static_cast<int>(a.number("--idle-timeout", p.idleTimeout));
    p.logoWhenIdle = a.flag("--idle-logo");
    if (p.logoWhenIdle && !p.motionMode()) throw UsageError("--idle-logo needs --motion dynamic or static");
    if (a.option("--logo") && !p.logoWhenIdle) throw UsageError("--logo needs --idle-logo");
    const int maxFrames = static_cast<int>(a.number("--frames", 1000000000));
    const int fps = static_cast<int>(a.number("--fps", 0));
    // Only the chosen encoder is tried (a first run would otherwise try every encoder the AVI file
    // can hold, which takes many seconds); without --codec, Motion JPEG, else the first listed one.
    std::string refusal;
    std::optional<CodecInfo> codec;
    if (auto c = a.option("--codec")) {
        codec = usableCodec(*c, refusal);
        if (!codec && refusal.empty()) throw UsageError("unknown codec " + *c + " (see vorlind-cli codecs)");
        if (!codec)
            throw UsageError("codec " + *c + " cannot record here: " + refusal + " (see vorlind-cli codecs)");
    } else {
        codec = usableCodec("MJPG", refusal);
        if (!codec && !availableCodecs().empty()) codec = availableCodecs().front();
        if (!codec) throw std::runtime_error("no video encoder is available");
    }

    Picture logo;
    if (p.logoWhenIdle) {
        if (auto f = a.option("--logo"))
            logo = readPictureFile(*f);
        else
            logo = loadLogo("", resourceFolder());
    }
    o.dataFolder = dataFolderOf(a);
    // A frame's work on as many threads as the process may run on (the pool may hold more).
    o.workerThreads = usableCores();
    using Clock = FrameEngine::Clock;
    const auto clockAt = [](std::int64_t us) { return Clock::time_point(std::chrono::microseconds(us)); };

    av_log_set_level(AV_LOG_FATAL);
    // FFmpeg's errors are counted, not written: each kind of failure becomes one warning at the end.
    routeFfmpegLog(false);
    VideoReader reader;
    reader.open(a.positional[0]);
    FrameEngine engine(o, clockAt(0));
    if (!logo.empty()) engine.dispatch().setLogo(std::move(logo));

    const auto started = std::chrono::steady_clock::now();
    Picture frame;
    std::int64_t ts = 0, duration = 0;
    if (!reader.read(frame, ts, duration))
        throw std::runtime_error("no frame could be read from " + a.positional[0]);
    engine.start(frame);

    // Written at a constant rate (the stream's average unless --fps says), whatever the input's timing.
    const int rate = fps > 0 ? fps : recordingRate(reader.frameRate());
    // The virtual camera (opened before the file, which a refusal would leave behind) is set to the first
    // output's size and the recording's rate; later frames are fitted to it. Frames then go at the input's
    // own pace, as a camera's would.
    std::unique_ptr<camera::VirtualCamera> virtualCamera;
    if (toCamera) {
        const Picture& first = engine.recordedOutput();
        virtualCamera =
            std::make_unique<camera::VirtualCamera>(*toCamera, first.width(), first.height(), rate);
    }
    const std::int64_t firstUs = ts;
    VideoRecorder recorder;
    // Motion JPEG frames are compressed on as many threads as the process may run on; the file is the
    // same for any number.
    if (recording) recorder.open(output, *codec, rate, Backlog::Wait, std::min(usableCores(), kMaxEncoders));
    ConstantRate timing(rate);
    // Ctrl-C or SIGTERM ends the recording after the frame in hand, with a finished file.
    const StopSignals stopSignals;

    // Where the input should end: its declared frames at its rate, or its duration.
    const double inputRate = reader.frameRate();
    std::int64_t expectedEndUs = reader.durationUs();
    if (reader.frameCount() > 0 && inputRate > 0)
        expectedEndUs = std::max<std::int64_t>(
            expectedEndUs, std::llround(static_cast<double>(reader.frameCount()) * 1e6 / inputRate));
    const std::int64_t interval = std::llround(1e6 / (inputRate > 0 ? inputRate : rate));

    std::int64_t total = std::llround(static_cast<double>(expectedEndUs) * rate / 1e6);
    if (total <= 0 || total > maxFrames) total = maxFrames < 1000000000 ? maxFrames : total;
    ProgressBar bar(total);
    std::int64_t framesRead = 1, added = 0, lastEndUs = 0;
    bool limited = false;
    // Wall time of the three stages, for --timings: the reading (decoding and conversion), the frame
    // work (cut, motion, output picture) and the recording (conversion and encoding).
    using Steady = std::chrono::steady_clock;
    Steady::duration decoding = Steady::now() - started, working{}, encoding{};
    // The next frames are decoded while this one is worked on; the reader is asked nothing else meanwhile.
    // Frames made several at once take them in bursts: two for each core keep the decoder going.
    const int cores = usableCores();
    std::optional<ReadAhead> ahead(std::in_place, reader, std::clamp(2 * cores, 3, 16));
    // A picture of the loop's own (`own`, which `out` is) goes to the recorder as it is, its further
    // copies as repeats; `own` then holds an earlier frame's pixels. No picture (`out` null): the
    // picture given last again.
    const auto record = [&](const Picture* out, std::int64_t copies, Picture* own) {
        for (std::int64_t i = 0; recording && i < copies && !limited; ++i) {
            if (!out || (own && i > 0))
                recorder.repeatFrame();
            else if (own)
                recorder.addFrame(std::move(*own));
            else
                recorder.addFrame(*out);
            limited = ++added >= maxFrames;
            bar.update(added);
        }
    };
    // Frames made one at a time hand their output over too where no later frame reads what it held;
    // one that keeps its output (an idle scene) records the picture given last again.
    const bool handOver = recording && !virtualCamera && engine.outputCanBeHandedOver();
    bool outputGiven = false;  // the engine's output pixels went to the recorder
    // Independent frames are made several at once, as many as the process has cores, once the first,
    // made here, shows that a frame takes the random draws it should. A frame of another shape ends
    // that: the frames in flight are recorded and the rest are made here, one at a time. A virtual
    // camera is given each frame at its time, as a camera would, so it takes them one at a time.
    std::optional<FramesAhead> inFlight;
    std::deque<std::int64_t> copiesOf;  // the output frames of each frame in flight
    Picture made;
    const auto drain = [&](int keep) {
        while (inFlight && inFlight->pending() > keep) {
            const auto t0 = Steady::now();
            inFlight->take(made);
            const auto t1 = Steady::now();
            working += t1 - t0;
            record(&made, copiesOf.front(), &made);
            copiesOf.pop_front();
            encoding += Steady::now() - t1;
        }
    };
    bool first = true;
    for (;;) {
        const auto t0 = Steady::now();
        const bool inAhead = inFlight && engine.keepsGrid(frame);
        if (inAhead) {
            inFlight->put(std::move(frame));
        } else {
            if (inFlight) {
                drain(0);
                engine.skipFrames(inFlight->given());
                inFlight.reset();
            }
            Random expected = engine.state().random;
            engine.frame(std::move(frame), clockAt(ts));
            expected.skip(engine.drawsPerFrame());
            if (first && cores > 1 && recording && !virtualCamera && engine.framesIndependent() &&
                expected.state() == engine.state().random.state())
                inFlight.emplace(engine, cores);
        }
        first = false;
        const auto t1 = Steady::now();
        working += t1 - t0;
        // The next frame's stamp says how long this one stays on screen.
        const std::int64_t shownFrom = ts;
        lastEndUs = ts + (duration > 0 ? duration : interval);
        if (inAhead) frame = inFlight->usedFrame();  // the reader decodes into its pixels
        const bool more = ahead->read(frame, ts, duration);
        const auto t2 = Steady::now();
        decoding += t2 - t1;
        if (more) ++framesRead;
        std::int64_t copies = timing.framesUntil(shownFrom, more ? ts : lastEndUs);
        if (!more && timing.filled() == 0) copies = 1;  // a lone frame of no length is still written
        if (inAhead) {
            copiesOf.push_back(copies);
            drain(cores + 1);  // the threads keep a frame each in hand and one waiting
        } else {
            if (!handOver) {
                // The engine's output stays its own: a frame that keeps it records it again.
                record(&engine.recordedOutput(), copies, nullptr);
            } else if (outputGiven && engine.outputKept()) {
                record(nullptr, copies, nullptr);
            } else {
                const std::int64_t before = added;
                Picture& out = engine.recordedOutputToHand();
                record(&out, copies, &out);
                outputGiven = added > before;
            }
            if (virtualCamera) {
                virtualCamera->submit(engine.recordedOutput());
                if (auto failure = virtualCamera->failure()) throw DeviceError(*failure);
                if (!recording) limited = ++added >= maxFrames;
            }
            encoding += Steady::now() - t2;
        }
        if (!more || limited || StopSignals::stopRequested()) break;
        // Shown when its time comes, as a camera would show it.
        if (virtualCamera) std::this_thread::sleep_until(started + std::chrono::microseconds(ts - firstUs));
    }
    drain(0);
    inFlight.reset();
    ahead.reset();
    const std::int64_t written = recording ? recorder.close() : added;
    std::uint64_t cameraDropped = 0;
    if (virtualCamera) cameraDropped = virtualCamera->counts().dropped;
    virtualCamera.reset();
    bar.end();
    warnOfFfmpegTrouble(FfmpegSource::Movie, a.positional[0] + " is damaged: ", "decoding error");
    warnOfFfmpegTrouble(FfmpegSource::Recording, "the encoder of " + output + " reported ", "error");
    if (StopSignals::stopRequested()) {
        if (recording)
            std::fprintf(stderr, "stopped by %s: %s holds the first %lld frames\n",
                         StopSignals::stopRequested() == SIGINT ? "SIGINT" : "SIGTERM", output.c_str(),
                         static_cast<long long>(written));
        else
            std::fprintf(stderr, "stopped by %s after %lld frames\n",
                         StopSignals::stopRequested() == SIGINT ? "SIGINT" : "SIGTERM",
                         static_cast<long long>(written));
        return StopSignals::exitStatus();
    }
    // A file cut short (or unreadable from some point on) ends well before it says it does.
    if (!limited && expectedEndUs > 0 &&
        lastEndUs + std::max<std::int64_t>(500'000, 2 * interval) < expectedEndUs) {
        const std::int64_t expected = reader.frameCount() > 0
                                          ? reader.frameCount()
                                          : std::llround(static_cast<double>(expectedEndUs) / interval);
        std::fprintf(stderr, "warning: the input ended early: %lld of %lld frames could be read\n",
                     static_cast<long long>(framesRead), static_cast<long long>(expected));
    }

    const double seconds = std::chrono::duration<double>(Steady::now() - started).count();
    std::printf("%lld frames written, %.1f frames per second\n", static_cast<long long>(written),
                seconds > 0 ? static_cast<double>(written) / seconds : 0.0);
    if (toCamera)
        std::printf("sent to %s, %llu frames dropped by a slow reader\n", toCamera->c_str(),
                    static_cast<unsigned long long>(cameraDropped));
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

VORLIND_CLI_COMMAND(video, "video", kVideoArguments, runVideo);

}  // namespace vorlind::cli
