// The live loop with the program's threads: a motion JPEG camera (the camera tests' fake V4L2 driver
// under the real capture device, sending a photograph; 1920 x 1080 or 3840 x 2160, with and without
// restart markers) -> conversion on the capture thread (a frame with markers decoded in strips on the
// converter's threads) -> the frame mailbox -> the live session's thread:
// dispatch and the 60-tile mosaic -> the shared result -> painting on the UI thread into an output view
// of the camera's size (offscreen; the 4K one stands for a projector) -> MJPEG recording on the
// recorder's thread.
//
// The "window" cases drive the main window itself (offscreen) from the same fake camera: the camera
// chosen in its list, the Mosaic output of 60 tiles across of the bench's tile set, recording through a
// recorder the bench opens and the record button down; its UI-thread figures are the program's own.
// The window's video file stays idle there (the camera is the source), and its mailbox is its own:
// lost-mb and lost-res stay 0 for it (sent against shown tells the frames lost).
//
// Each run lets the camera send at its rate for a while and reports the frames shown per second, the
// frames lost (replaced in the mailbox before the UI thread took them, or dropped by the recording),
// the process CPU time per frame and how much of the machine's cores was left, with the CPU time of
// each thread group and the UI thread's time per stage. "cores left" counts the cores this process may
// use (its CPU affinity and cgroup quota), so pin it to see a smaller machine: taskset -c 8-11.
//
// Latency: each frame carries the time the driver filled its buffer; the view reports the end of the
// paint that first shows it, and the run gives the median and 95th percentile of the difference.
// Response: a thread of its own posts an event to the UI thread every 20 ms; the time until the UI
// thread handles it is what a key press or a slider move waits (median, 95th percentile, worst).
//
//   bench_live_loop [--seconds S] [--runs N] [--threads T] [--case TEXT]
//
// Defaults: 8 seconds, 1 run of each case (--case: only the cases whose name holds TEXT), the mosaic on
// as many threads as the worker pool has.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form_parts.h"
#include "app/image_view.h"
#include "app/main_form.h"
#include "bench/bench_tiles.h"
#include "fake_v4l2.h"
#include "libraries/jpeg_strips.h"
#include "libraries/picture_io.h"
#include "mosaic/random.h"
#include "mosaic/resample.h"
#include "mosaic/worker_pool.h"
#include "pipeline/camera/v4l2_device.h"
#include "pipeline/dispatch.h"
#include "pipeline/frame_mailbox.h"
#include "pipeline/live_session.h"
#include "pipeline/recorder.h"

namespace vorlind {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::set<int> threadIds() {
    std::set<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return ids;
}

// CPU seconds of one thread (user + system), 0 when it is gone.
double threadCpuSeconds(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && rest >> field; ++n)
        if (n >= 14) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The threads of the process by what they do, found by when they appear.
struct ThreadGroups {
    std::map<std::string, std::set<int>> groups;
    std::set<int> known;
    void add(const std::string& name) {
        for (int id : threadIds())
            if (known.insert(id).second) groups[name].insert(id);
    }
    std::map<std::string, double> cpu() const {
        std::map<std::string, double> out;
        for (const auto& [name, ids] : groups)
            for (int id : ids) out[name] += threadCpuSeconds(id);
        return out;
    }
};

// A camera picture: a photograph at the camera's size with a sensor's noise, as motion JPEG; with
// `restartMarkers`, a restart marker after every row of blocks, as many cameras send; without, one
// piece of scan data (TurboJPEG's own encoder: encodeJpeg cuts a large picture into strips with markers).
std::vector<std::uint8_t> cameraJpeg(int width, int height, bool restartMarkers) {
    const Picture photo = readPictureFile(VORLIND_SOURCE_DIR "/resources/logo.jpg");
    Picture frame = resampleBicubic(photo, width, height);
    Random rnd(3);
    for (int y = 0; y < frame.height(); ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < 3 * frame.width(); ++x)
            row[x] = static_cast<std::uint8_t>(std::clamp(int(row[x]) + int(rnd.next(17)) - 8, 0, 255));
    }
    if (restartMarkers) return encodeJpegInStrips(frame, 85, 1);
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    if (tjCompress2(h, frame.data(), frame.width(), static_cast<int>(frame.stride()), frame.height(),
                    TJPF_BGR, &out, &size, TJSAMP_420, 85, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

struct Case {
    const char* name;
    int width, height;  // the camera's and the output view's
    int cameraFps;
    bool recording;
    bool restartMarkers;
    bool window = false;  // the main window makes the frames, not the bench's own session and view
};

// Median and 95th percentile (nearest rank) of samples in milliseconds; the worst as well.
struct Spread {
    double median = 0, p95 = 0, worst = 0;
    std::size_t count = 0;
};
Spread spreadOf(std::vector<double> v) {
    Spread s;
    s.count = v.size();
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const auto rank = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))]; };
    s.median = rank(0.5);
    s.p95 = rank(0.95);
    s.worst = v.back();
    return s;
}

struct Figures {
    double fps = 0;
    std::uint64_t sent = 0, frames = 0, lostInMailbox = 0, lostInRecording = 0, cameraDropped = 0;
    std::uint64_t neverPainted = 0;  // made, but replaced in the view before a paint showed them
    double cpuPerFrameMs = 0, coresLeftPercent = 0, leftAtRatePercent = 0;
    std::uint64_t stale = 0;          // passed over by the capture thread for a newer buffer
    std::uint64_t lostInResults = 0;  // made by the session, replaced before the UI thread took them
    double paintMs = 0;               // UI thread, per frame
    Spread latency, response;         // buffer to painted; posted event to handled
    std::map<std::string, double> groupMsPerFrame;
};

// A posted event's receiver on the UI thread: how long each one waited.
class ResponseProbe : public QObject {
  public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    struct Posted : QEvent {
        explicit Posted(std::int64_t at) : QEvent(ResponseProbe::type()), postedUs(at) {}
        std::int64_t postedUs;
    };
    bool event(QEvent* e) override {
        if (e->type() != ResponseProbe::type()) return QObject::event(e);
        if (measuring) waits.push_back(1e-3 * double(steadyMicros() - static_cast<Posted*>(e)->postedUs));
        return true;
    }
    bool measuring = false;
    std::vector<double> waits;
};

class LiveLoop {
  public:
    LiveLoop(QApplication& app, const fs::path& dir, const std::vector<std::uint8_t>& jpeg,
             ThreadGroups& groups, const Case& c, int threads)
        : app_(app), case_(c), groups_(groups), fake_(dir) {
        const int camWidth = c.width, camHeight = c.height;
        state_ = std::make_unique<MosaicState>(benchState());
        state_->workerThreads = threads;
        session_ = std::make_unique<LiveSession>(*state_);
        LiveParams params;
        params.dispatch.sourceRatio = true;
        params.dispatch.videoRatio = 16.0f / 9.0f;
        params.record = c.recording;
        const QRect shown = ImageView::fittedRect(
            {state_->geometry.mosaicWidth, state_->geometry.mosaicHeight}, {camWidth, camHeight});
        params.displayWidth = shown.width();
        params.displayHeight = shown.height();
        session_->publish(params);
        view_.resize(camWidth, camHeight);
        view_.show();
        QObject::connect(&view_, &ImageView::framePainted, [this](qint64 clockUs) {
            if (measuring_) latencies_.push_back(1e-3 * double(steadyMicros() - clockUs));
        });

        const auto interval = std::chrono::microseconds(1'000'000 / c.cameraFps);
        const camera::fake::FakeCamera cam =
            camWidth == 1920
                ? camera::fake::webcamHd()
                : camera::fake::FakeCamera{
                      "UHD Camera", "usb-0000:00:14.0-3", {{V4L2_PIX_FMT_MJPEG, camWidth, camHeight}}};
        const fs::path node = fake_.plug(0, cam, interval);
        fake_.setJpeg(camWidth, camHeight, jpeg);
        groups_.add("camera sensor (fake driver)");
        try {
            device_ = camera::openV4l2Device(node, "bench camera", fake_);
            device_->setFormat({V4L2_PIX_FMT_MJPEG, camWidth, camHeight});
        } catch (const Error& e) {
            fail(e.what());
        }
        device_->setWantedSize(state_->geometry.mosaicWidth, state_->geometry.mosaicHeight);
        if (c.recording) {
            const CodecInfo& mjpeg = availableCodecs().at(findCodec("MJPG"));
            recorder_.open((dir / "live.avi").string(), mjpeg, c.cameraFps, Backlog::Drop);
        }
        groups_.add("recorder");
        session_->setRecorder(&recorder_);
        session_->start(feed_, [this] {
            // To a receiver of this loop's own: a wake-up still queued when the loop ends is dropped
            // with it.
            QMetaObject::invokeMethod(
                &wakeTarget_, [this] { takeResult(); }, Qt::QueuedConnection);
        });
        groups_.add("live session");
        try {
            device_->start(feed_.frames(), {});
        } catch (const Error& e) {
            fail(e.what());
        }
        groups_.add("capture and conversion");
    }

    Figures run(double warmUp, double measure) {
        QTimer::singleShot(int(warmUp * 1000), [this] { begin(); });
        QTimer::singleShot(int((warmUp + measure) * 1000), [this] { end(); });
        std::jthread poster([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                QCoreApplication::postEvent(&probe_, new ResponseProbe::Posted(steadyMicros()));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        app_.exec();
        poster.request_stop();
        poster.join();
        QCoreApplication::removePostedEvents(&probe_);
        device_->stop();
        session_->stop();
        if (recorder_.isOpen()) recorder_.close();
        return figures_;
    }

  private:
    [[noreturn]] static void fail(const std::string& error) {
        std::fprintf(stderr, "bench_live_loop: the camera does not run: %s\n", error.c_str());
        std::exit(1);
    }

    void takeResult() {
        std::optional<LiveResult> result = session_->takeResult();
        if (!result) return;
        const auto t0 = Clock::now();
        view_.showFrame(std::move(result->display), result->clockUs);
        view_.repaint();
        ++frames_;
        paintTime_ += Clock::now() - t0;
    }

    struct Mark {
        Clock::time_point at;
        double cpu = 0;
        std::map<std::string, double> groups;
        std::uint64_t sent = 0, frames = 0, mailboxLost = 0, cameraDropped = 0, resultsLost = 0, stale = 0;
        std::int64_t recordingLost = 0;
    };
    Mark mark() {
        return {Clock::now(),
                processCpuSeconds(),
                groups_.cpu(),
                fake_.stats(0).filled,
                frames_,
                feed_.frames().dropped(),
                device_->counts().dropped,
                session_->resultsDropped(),
                device_->counts().stale,
                recorder_.isOpen() ? recorder_.framesDropped() : 0};
    }

    void begin() {
        groups_.add("started later (encoder's, JPEG strips')");
        start_ = mark();
        paintTime_ = {};
        neverPainted_ = view_.framesNeverPainted();
        measuring_ = probe_.measuring = true;
    }

    void end() {
        const Mark e = mark();
        const double wall = seconds(e.at - start_.at);
        const double n = double(std::max<std::uint64_t>(1, e.frames - start_.frames));
        const double cores = usableCores();
        Figures& f = figures_;
        f.sent = e.sent - start_.sent;
        f.frames = e.frames - start_.frames;
        f.fps = double(f.frames) / wall;
        f.lostInMailbox = e.mailboxLost - start_.mailboxLost;
        f.lostInRecording = std::uint64_t(e.recordingLost - start_.recordingLost);
        f.cameraDropped = e.cameraDropped - start_.cameraDropped;
        f.cpuPerFrameMs = 1000 * (e.cpu - start_.cpu) / n;
        f.coresLeftPercent = 100 * (1 - (e.cpu - start_.cpu) / (wall * cores));
        // What would be left with every frame the camera sends shown, on a machine of our own.
        f.leftAtRatePercent = 100 * (1 - f.cpuPerFrameMs * case_.cameraFps / (1000.0 * cores));
        f.lostInResults = e.resultsLost - start_.resultsLost;
        f.stale = e.stale - start_.stale;
        f.paintMs = 1000 * seconds(paintTime_) / n;
        for (const auto& [name, cpu] : e.groups)
            f.groupMsPerFrame[name] = 1000 * (cpu - start_.groups[name]) / n;
        f.neverPainted = view_.framesNeverPainted() - neverPainted_;
        measuring_ = probe_.measuring = false;
        f.latency = spreadOf(std::move(latencies_));
        f.response = spreadOf(std::move(probe_.waits));
        app_.quit();
    }

    QApplication& app_;
    Case case_;
    ThreadGroups& groups_;
    camera::fake::FakeV4l2 fake_;
    std::unique_ptr<MosaicState> state_;
    CameraFeed feed_;
    std::unique_ptr<LiveSession> session_;
    ImageView view_;
    ResponseProbe probe_;
    QObject wakeTarget_;
    bool measuring_ = false;
    std::vector<double> latencies_;
    std::uint64_t neverPainted_ = 0;
    VideoRecorder recorder_;
    std::unique_ptr<camera::CaptureDevice> device_;
    std::uint64_t frames_ = 0;
    Clock::duration paintTime_{};
    Mark start_;
    Figures figures_;
};

// The window's parts in the bench: the bench's tile set as the one library, a recorder the bench
// opens, and a video file that never plays.
class BenchLibraries final : public app::Libraries {
  public:
    std::vector<std::string> names() override { return {"Bench tiles"}; }
    int load(MosaicState& state, int position) override {
        MosaicState tiles = benchState();
        swapTileSet(state, tiles);
        return position;
    }
    bool build(const std::string&, const std::string&, int, Progress&, app::LibraryBuildReport&) override {
        return false;
    }
    Picture logo(const std::string&, std::string&) override { return {}; }
    Picture pointerPicture() override { return {}; }
};

class BenchRecording final : public app::Recording {
  public:
    bool codecsReady() override { return true; }
    std::vector<CodecInfo> codecs() override { return availableCodecs(); }
    void whenCodecsReady(std::function<void()> ready) override { ready(); }
    int defaultCodec() override { return findCodec("MJPG"); }
    std::optional<std::string> start(const std::string& file, int codecIndex, int framesPerSecond) override {
        recorder_.open(file, availableCodecs().at(static_cast<std::size_t>(codecIndex)), framesPerSecond,
                       Backlog::Drop);
        return std::nullopt;
    }
    std::optional<std::string> finish(std::function<void(const RecordingOutcome&)>) override {
        if (recorder_.isOpen()) recorder_.close();
        return std::nullopt;
    }
    VideoRecorder* openRecorder() override { return &recorder_; }
    std::string failureWarning() override { return {}; }

  private:
    VideoRecorder recorder_;
};

class IdleVideoFile final : public app::VideoFilePlayer {
  public:
    FrameMailbox& frames() override { return mailbox_; }
    void setEventWake(std::function<void()>) override {}
    void handleEvents(bool) override {}
    void start(const std::string&) override {}
    void activate() override {}
    void deactivate() override {}
    app::VideoFileStatus status() override { return {}; }
    std::string failureWarning() override { return {}; }

  private:
    FrameMailbox mailbox_;
};

template <typename T>
T* windowChild(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
        std::fprintf(stderr, "bench_live_loop: the window has no %s\n", name);
        std::exit(1);
    }
    return w;
}

class WindowLoop {
  public:
    WindowLoop(QApplication& app, const fs::path& dir, const std::vector<std::uint8_t>& jpeg,
               ThreadGroups& groups, const Case& c)
        : app_(app), case_(c), groups_(groups), fake_(dir) {
        const auto interval = std::chrono::microseconds(1'000'000 / c.cameraFps);
        const fs::path node = fake_.plug(0, camera::fake::webcamHd(), interval);
        fake_.setJpeg(c.width, c.height, jpeg);
        groups_.add("camera sensor (fake driver)");
        system_ = std::make_unique<camera::V4l2System>(node.parent_path(), fake_);
        app::FormOptions o;
        o.libraries = &libraries_;
        o.recording = &recording_;
        o.videoFile = &videoFile_;
        o.cameraSystem = system_.get();
        o.showMessage = [](app::MessageKind, const QString& text) {
            std::fprintf(stderr, "window: %s\n", qPrintable(text));
        };
        o.confirm = [](const QString&) { return true; };
        o.setPriority = [](int) { return std::optional<PriorityOutcome>(); };
        o.virtualCameraFolder = dir / "no-devices";
        o.unattended = true;
        form_ = std::make_unique<app::TForm1>(o);
        form_->show();
        windowChild<QSpinBox>(*form_, "TileEdit")->setValue(60);
        windowChild<QComboBox>(*form_, "FilterBox")->setCurrentIndex(1);  // Mosaic
        auto* formats = windowChild<QComboBox>(*form_, "VideoSizeBox");
        form_->CamBoxChange(0);
        const QString size = QString("%1").arg(c.width);
        for (int i = 0; i < formats->count(); ++i) {
            if (formats->itemText(i).contains(size)) {
                formats->setCurrentIndex(i);
                emit formats->activated(i);
                break;
            }
        }
        view_ = windowChild<ImageView>(*form_, "ImgViewDst");
        QObject::connect(view_, &ImageView::framePainted, [this](qint64 clockUs) {
            ++painted_;
            if (measuring_) latencies_.push_back(1e-3 * double(steadyMicros() - clockUs));
        });
        groups_.add("window's own threads");
        if (c.recording) {
            recording_.start((dir / "window.avi").string(), findCodec("MJPG"), c.cameraFps);
            windowChild<QPushButton>(*form_, "RecBtn")->setChecked(true);
        }
        groups_.add("recorder");
        windowChild<QPushButton>(*form_, "StartBtn")->click();
        if (form_->cameraController()->device() == nullptr) {
            std::fprintf(stderr, "bench_live_loop: the window's camera does not run\n");
            std::exit(1);
        }
        groups_.add("capture and conversion");
    }

    Figures run(double warmUp, double measure) {
        QTimer::singleShot(int(warmUp * 1000), [this] { begin(); });
        QTimer::singleShot(int((warmUp + measure) * 1000), [this] { end(); });
        std::jthread poster([this](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                QCoreApplication::postEvent(&probe_, new ResponseProbe::Posted(steadyMicros()));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        app_.exec();
        poster.request_stop();
        poster.join();
        QCoreApplication::removePostedEvents(&probe_);
        if (case_.recording && written_ == 0) {
            std::fprintf(stderr, "bench_live_loop: the window recorded no frame\n");
            std::exit(1);
        }
        windowChild<QPushButton>(*form_, "RecBtn")->setChecked(false);
        recording_.finish({});
        form_.reset();
        return figures_;
    }

  private:
    struct Mark {
        Clock::time_point at;
        double cpu = 0;
        std::map<std::string, double> groups;
        std::uint64_t sent = 0, frames = 0, cameraDropped = 0, stale = 0;
        std::int64_t recordingLost = 0;
    };
    Mark mark() {
        camera::CaptureDevice* device = form_->cameraController()->device();
        const camera::CaptureCounts counts = device != nullptr ? device->counts() : camera::CaptureCounts{};
        VideoRecorder* recorder = recording_.openRecorder();
        return {Clock::now(),
                processCpuSeconds(),
                groups_.cpu(),
                fake_.stats(0).filled,
                painted_ + view_->framesNeverPainted(),
                counts.dropped,
                counts.stale,
                recorder->isOpen() ? recorder->framesDropped() : 0};
    }
    void begin() {
        groups_.add("started later (encoder's own)");
        start_ = mark();
        neverPainted_ = view_->framesNeverPainted();
        measuring_ = probe_.measuring = true;
    }
    void end() {
        const Mark e = mark();
        const double wall = seconds(e.at - start_.at);
        const double n = double(std::max<std::uint64_t>(1, e.frames - start_.frames));
        const double cores = usableCores();
        Figures& f = figures_;
        f.sent = e.sent - start_.sent;
        f.frames = e.frames - start_.frames;
        f.fps = double(f.frames) / wall;
        f.lostInRecording = std::uint64_t(e.recordingLost - start_.recordingLost);
        f.cameraDropped = e.cameraDropped - start_.cameraDropped;
        f.stale = e.stale - start_.stale;
        f.cpuPerFrameMs = 1000 * (e.cpu - start_.cpu) / n;
        f.coresLeftPercent = 100 * (1 - (e.cpu - start_.cpu) / (wall * cores));
        f.leftAtRatePercent = 100 * (1 - f.cpuPerFrameMs * case_.cameraFps / (1000.0 * cores));
        for (const auto& [name, cpu] : e.groups)
            f.groupMsPerFrame[name] = 1000 * (cpu - start_.groups[name]) / n;
        f.neverPainted = view_->framesNeverPainted() - neverPainted_;
        measuring_ = probe_.measuring = false;
        f.latency = spreadOf(std::move(latencies_));
        f.response = spreadOf(std::move(probe_.waits));
        // Before the quit, which closes the window and so ends its recording.
        written_ = recording_.openRecorder()->framesWritten();
        app_.quit();
    }

    QApplication& app_;
    Case case_;
    ThreadGroups& groups_;
    camera::fake::FakeV4l2 fake_;
    std::int64_t written_ = 0;
    std::unique_ptr<camera::V4l2System> system_;
    BenchLibraries libraries_;
    BenchRecording recording_;
    IdleVideoFile videoFile_;
    std::unique_ptr<app::TForm1> form_;
    ImageView* view_ = nullptr;
    ResponseProbe probe_;
    bool measuring_ = false;
    std::vector<double> latencies_;
    std::uint64_t painted_ = 0, neverPainted_ = 0;
    Mark start_;
    Figures figures_;
};

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace
}  // namespace vorlind

int main(int argc, char** argv) {
    using namespace vorlind;
    double measure = 8;
    int runs = 1;
    int threads = 0;  // the pool's
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) measure = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--threads")) threads = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--case")) only = argv[i + 1];
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const fs::path dir = fs::temp_directory_path() / ("vorlind-live-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The window's settings, data and cache folders are the run's own, not the user's.
    const fs::path home = dir / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(name, (home / name).c_str(), 1);
    // The engine's worker threads start with the first mosaic (or the first JPEG encoded, which uses
    // them too); the groups are told apart by when their threads appear.
    ThreadGroups groups;
    groups.add("UI");
    {
        MosaicState s = benchState();
        FrameDispatch d(s);
        d.cameraFrame(Picture(1920, 1080), {});
    }
    groups.add("engine workers");

    const Case cases[] = {{"1080p 30 fps, recording", 1920, 1080, 30, true, false},
                          {"1080p 60 fps, no rec", 1920, 1080, 60, false, false},
                          {"1080p 60 fps, no rec, markers", 1920, 1080, 60, false, true},
                          {"1080p 60 fps, recording", 1920, 1080, 60, true, false},
                          {"4K 30 fps, rec, markers", 3840, 2160, 30, true, true},
                          {"4K 30 fps, rec, no markers", 3840, 2160, 30, true, false},
                          {"window 1080p 30 fps, rec", 1920, 1080, 30, true, false, true}};
    const int poolThreads = WorkerPool::shared().threads();
    std::printf(
        "motion JPEG camera, view of the camera's size; %d usable cores (machine %u); mosaic on %d "
        "threads; load average %.2f\n",
        usableCores(), std::thread::hardware_concurrency(),
        threads > 0 ? std::min(threads, poolThreads) : poolThreads, loadAverage());

    // sent: frames the camera filled (it loses those it has no free buffer for); shown: frames the UI
    // thread made and painted; lost-mb: replaced in the mailbox; lost-rec: dropped by the recording;
    // cam-bad: damaged frames the capture thread left out; cores left: of the cores the process may use,
    // the share it did not use; left@rate: the share that would be left with every frame of the
    // camera's rate shown at the measured CPU per frame (on a machine of our own); UI ms/f: the UI
    // thread's CPU per frame; latency: buffer filled to the end of its paint; event: a posted event's
    // wait on the UI thread.
    std::printf("%-30s %6s %5s %5s %7s %8s %7s %8s %10s %9s %7s %9s %8s %15s %20s\n", "case", "fps", "sent",
                "shown", "lost-mb", "lost-rec", "cam-bad", "cpu ms/f", "cores left", "left@rate", "UI ms/f",
                "lost-res", "paint ms", "latency med/p95", "event med/p95/worst");
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> jpegs[2];
    for (int r = 0; r < runs; ++r) {
        for (const Case& c : cases) {
            if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
            auto& jpeg = jpegs[c.restartMarkers ? 1 : 0][{c.width, c.height}];
            if (jpeg.empty()) jpeg = cameraJpeg(c.width, c.height, c.restartMarkers);
            Figures f;
            if (c.window) {
                WindowLoop loop(app, dir, jpeg, groups, c);
                f = loop.run(2.0, measure);
            } else {
                LiveLoop loop(app, dir, jpeg, groups, c, threads);
                f = loop.run(2.0, measure);
            }
            std::printf(
                "%-30s %6.1f %5llu %5llu %7llu %8llu %7llu %8.2f %9.1f%% %8.1f%% %7.2f %9.0f %8.2f "
                "%7.1f/%-7.1f %6.1f/%5.1f/%6.1f\n",
                c.name, f.fps, (unsigned long long)f.sent, (unsigned long long)f.frames,
                (unsigned long long)f.lostInMailbox, (unsigned long long)f.lostInRecording,
                (unsigned long long)f.cameraDropped, f.cpuPerFrameMs, f.coresLeftPercent, f.leftAtRatePercent,
                f.groupMsPerFrame.count("UI") ? f.groupMsPerFrame.at("UI") : 0.0, (double)f.lostInResults,
                f.paintMs, f.latency.median, f.latency.p95, f.response.median, f.response.p95,
                f.response.worst);
            std::printf("    %zu bytes a frame; CPU ms per frame by thread:", jpeg.size());
            for (const auto& [name, ms] : f.groupMsPerFrame) std::printf("  %s %.2f", name.c_str(), ms);
            std::printf("   (events %zu, stale %llu, never painted %llu; load average %.2f)\n",
                        f.response.count, (unsigned long long)f.stale, (unsigned long long)f.neverPainted,
                        loadAverage());
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
