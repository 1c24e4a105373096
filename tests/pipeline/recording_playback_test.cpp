// Recordings that players take: every listed codec records the program's sizes, in the pixel format
// players expect, at a quality that keeps the picture; the file is made without following links or
// reading its name as a protocol; a slow encoder drops frames instead of holding the caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "mosaic/resample.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"
#include "pipeline_fixtures.h"

namespace vorlind {
namespace {

struct Probe {
    std::string pixelFormat;
    int width = 0, height = 0, frames = 0;
};

// What the ffprobe program finds in the video stream of `path`, every frame decoded.
Probe probe(const std::string& path) {
    const std::string cmd =
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=pix_fmt,width,height,nb_read_frames -of default=noprint_wrappers=1 '" +
        path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    Probe p;
    if (!pipe) return p;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = s.substr(0, eq), value = s.substr(eq + 1);
        if (key == "pix_fmt") p.pixelFormat = value;
        if (key == "width") p.width = std::atoi(value.c_str());
        if (key == "height") p.height = std::atoi(value.c_str());
        if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
    }
    return p;
}

void record(const std::string& path, const CodecInfo& codec, const std::vector<Picture>& frames) {
    VideoRecorder rec;
    rec.open(path, codec, 25);
    for (const Picture& f : frames) rec.addFrame(f);
    rec.close();
}

TEST(RecordingCodecs, EveryListedCodecRecordsTheDefaultSizeAndAnOddOne) {
    test::TempDir dir;
    struct Size {
        int w, h;
    } sizes[] = {{864, 486}, {863, 521}};
    for (const CodecInfo& codec : availableCodecs())
        for (const Size& s : sizes) {
            const std::string what = codec.encoder + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            const std::string path = dir.file(codec.encoder + ".avi");
            Picture frame = test::gradient(s.w, s.h);
            ASSERT_NO_THROW(record(path, codec, {frame, Picture(s.w, s.h, Bgr{0, 0, 200}), frame})) << what;
            const Probe p = probe(path);
            EXPECT_EQ(p.frames, 3) << what;
            // A codec that takes even sizes only records one column or row less.
            EXPECT_TRUE(p.width == s.w || (p.width == s.w - 1 && s.w % 2 != 0)) << what << ": " << p.width;
            EXPECT_TRUE(p.height == s.h || (p.height == s.h - 1 && s.h % 2 != 0)) << what << ": " << p.height;
        }
}

TEST(RecordingCodecs, CodecsThatCannotRecordAreNotListed) {
    // Each refuses something the program needs, on any machine: AMV and AccuPak are experimental,
    // Microsoft Video-1 refuses 864 x 486, H.261 and H.263 other sizes than their few, and the RGB
    // variant of libx264 writes what players refuse.
    for (const char* encoder : {"amv", "cljr", "msvideo1", "h261", "h263", "libx264rgb"}) {
        bool known = false;
        for (const CodecVerdict& v : codecVerdicts())
            if (v.codec.encoder == encoder) {
                known = true;
                EXPECT_FALSE(v.refusal.empty()) << encoder;
            }
        if (known) {
            EXPECT_LT(findCodec(encoder), 0) << encoder;
        }
    }
}

TEST(RecordingCodecs, PixelFormatsAreThoseThatPlayersExpect) {
    struct Case {
        const char* encoder;
        const char* pixelFormat;
    } cases[] = {
        {"mjpeg", "yuvj420p"},  {"libx264", "yuv420p"},    {"mpeg4", "yuv420p"},
        {"libxvid", "yuv420p"}, {"libvpx-vp9", "yuv420p"}, {"libvpx", "yuv420p"},
        {"msmpeg4", "yuv420p"}, {"utvideo", "gbrp"},  // lossless by purpose: the picture's own colours, not
                                                      // subsampled
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const int i = findCodec(c.encoder);
        if (i < 0) continue;  // not on this machine, or too slow here
        const std::string path = dir.file(std::string(c.encoder) + ".avi");
        record(path, availableCodecs()[static_cast<std::size_t>(i)], {test::gradient(96, 54)});
        EXPECT_EQ(probe(path).pixelFormat, c.pixelFormat) << c.encoder;
    }
    EXPECT_GE(findCodec("mjpeg"), 0);
}

// PSNR of the luma of two pictures of one size, from their 8-bit colours.
double lumaPsnr(const Picture& a, const Picture& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Bgr p = a.pixel(x, y), q = b.pixel(x, y);
            const double d =
                (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) - (0.299 * q.r + 0.587 * q.g + 0.114 * q.b);
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(a.width()) * a.height());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(RecordingQuality, MotionJpegKeepsEveryFrameOfARealClipSharp) {
    // Without quality settings FFmpeg aims at 200 kb/s: the picture falls to about 25 dB within a
    // dozen frames.
    VideoReader clip;
    ASSERT_NO_THROW(clip.open(std::string(VORLIND_SOURCE_DIR) + "/resources/movie.wmv"));
    std::vector<Picture> given;
    Picture f;
    std::int64_t ts = 0;
    while (given.size() < 25 && clip.read(f, ts)) given.push_back(f);
    ASSERT_EQ(given.size(), 25u);
    test::TempDir dir;
    const std::string path = dir.file("clip.avi");
    record(path, availableCodecs().at(findCodec("MJPG")), given);
    VideoReader back;
    ASSERT_NO_THROW(back.open(path));
    for (std::size_t i = 0; i < given.size(); ++i) {
        ASSERT_TRUE(back.read(f, ts)) << i;
        EXPECT_GT(lumaPsnr(given[i], f), 38.0) << "frame " << i;
    }
}

// Runs the test's body in `dir` as the working folder, where a name without a slash is looked up.
class InFolder {
  public:
    explicit InFolder(const std::string& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

TEST(RecordingFiles, LinksAndProtocolLikeNamesAreNeverFollowed) {
    test::TempDir dir;
    const CodecInfo& mjpeg = availableCodecs().at(findCodec("MJPG"));
    const std::string precious = dir.file("precious.txt");
    std::ofstream(precious) << "keep me";
    // Links at the name the recording takes and at the name its unfinished file took before.
    std::filesystem::create_symlink(precious, dir.file("take.avi"));
    std::filesystem::create_symlink(precious,
                                    dir.file("take.unfinished-" + std::to_string(getpid()) + ".avi"));
    {
        InFolder here(dir.path());
        // "pipe:1" would be the standard output, "file:" a prefix that names another file.
        record("pipe:1.avi", mjpeg, {test::gradient(64, 48)});
        record("take.avi", mjpeg, {test::gradient(64, 48), test::gradient(64, 48)});
        ASSERT_TRUE(test::makeClip("clip.avi", 32, 24, 25, 2, "mjpeg"));
        ASSERT_TRUE(test::makeClip("other.avi", 48, 40, 25, 2, "mjpeg"));
        std::filesystem::rename("other.avi", "file:clip.avi");
        VideoReader r;
        ASSERT_NO_THROW(r.open("file:clip.avi"));
        EXPECT_EQ(r.width(), 48);
    }
    std::ifstream in(precious);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(probe(dir.file("pipe:1.avi")).frames, 1);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("take.avi")));
    EXPECT_EQ(probe(dir.file("take.avi")).frames, 2);
}

// Motion JPEG frames compressed on several threads make the very file one thread makes: every frame
// in its place, also a frame of another size (scaled) and repeats of one picture. Frames handed over
// rather than copied make it too, though the caller paints each next frame into the picture it got
// back, which must then be one the encoders are done with; and so do repeats asked for once the
// picture is handed over, which must encode the frame given last, not what the caller holds now.
TEST(RecordingFiles, MotionJpegOnSeveralEncodersWritesTheFileOneWrites) {
    test::TempDir dir;
    std::vector<Picture> frames;
    for (int i = 0; i < 14; ++i) {
        Picture f = test::gradient(200, 150);
        fillRect(f, {10 * i, 5 * i, 30, 20}, Bgr{static_cast<std::uint8_t>(18 * i), 40, 220});
        frames.push_back(i == 9 ? resampleNearest(f, 123, 91) : f);
        if (i == 2 || i == 9) frames.push_back(frames.back());  // a repeat, and one of the scaled frame
        if (i == 2) frames.push_back(frames.back());
    }
    frames.push_back(frames.back());
    enum class Way { Copied, HandedOver, Repeated };
    const auto bytesOf = [&](int encoders, Way way, const char* codec = "MJPG") {
        const std::string path = dir.file("take" + std::to_string(encoders) + ".avi");
        VideoRecorder rec;
        rec.open(path, availableCodecs().at(findCodec(codec)), 25, Backlog::Wait, encoders);
        Picture own;
        int reused = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Picture& f = frames[i];
            if (way == Way::Copied) {
                rec.addFrame(f);
                continue;
            }
            if (way == Way::Repeated && i > 0 && f == frames[i - 1]) {
                own.fill(Bgr{0, 0, 0});  // the caller's picture is not what is repeated
                rec.repeatFrame();
                continue;
            }
            reused += own.empty() ? 0 : 1;
            own = f;
            rec.addFrame(std::move(own));
        }
        EXPECT_EQ(rec.close(), static_cast<std::int64_t>(frames.size()));
        if (way != Way::Copied) EXPECT_GT(reused, 0) << "no picture came back to be painted again";
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string one = bytesOf(1, Way::Copied);
    ASSERT_GT(one.size(), 15u * 1000);
    const char* names[] = {"copied", "handed over", "handed over and repeated"};
    for (Way way : {Way::Copied, Way::HandedOver, Way::Repeated})
        for (int encoders : {1, 2, 5})
            EXPECT_TRUE(bytesOf(encoders, way) == one)
                << encoders << " encoders, " << names[static_cast<int>(way)];
    // An encoder of FFmpeg's takes the repeated frame through the sink's other way in.
    EXPECT_TRUE(bytesOf(1, Way::Repeated, "Tga ") == bytesOf(1, Way::Copied, "Tga "));
}

TEST(RecordingFiles, ARecordingWithoutFramesKeepsTheFileItWouldReplace) {
    test::TempDir dir;
    const std::string path = dir.file("take.avi");
    std::ofstream(path) << "the last good take";
    VideoRecorder rec;
    rec.open(path, availableCodecs().at(findCodec("MJPG")), 25);
    EXPECT_EQ(rec.close(), 0);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "the last good take");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// An encoder that takes each frame only when the test lets it, and notes what it was given.
class GatedSink final : public FrameSink {
  public:
    struct Log {
        std::mutex m;
        std::condition_variable changed;
        bool open = false;
        int entered = 0;
        std::vector<std::int64_t> indices;
        bool finished = false;
    };
    explicit GatedSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void start(int, int) override {}
    void add(const Picture&, std::int64_t index) override {
        std::unique_lock lock(log_->m);
        ++log_->entered;
        log_->changed.notify_all();
        log_->changed.wait(lock, [&] { return log_->open; });
        log_->indices.push_back(index);
        log_->changed.notify_all();
    }
    void finish() override {
        std::lock_guard lock(log_->m);
        log_->finished = true;
    }

  private:
    std::shared_ptr<Log> log_;
};

TEST(RecordingQueue, ASlowEncoderMakesLiveFramesDropNotTheCallerWait) {
    auto log = std::make_shared<GatedSink::Log>();
    VideoRecorder rec;
    rec.record(std::make_unique<GatedSink>(log), Backlog::Drop);
    const Picture frame(16, 16);
    rec.addFrame(frame);
    {
        // The encoder has taken the first frame and is stuck on it.
        std::unique_lock lock(log->m);
        log->changed.wait(lock, [&] { return log->entered == 1; });
    }
    for (int i = 1; i < 10; ++i) rec.addFrame(frame);  // returns at once: the test would hang otherwise
    EXPECT_EQ(rec.framesWritten(), 1 + VideoRecorder::kQueuedFrames);
    EXPECT_EQ(rec.framesDropped(), 9 - VideoRecorder::kQueuedFrames);
    {
        std::lock_guard lock(log->m);
        log->open = true;
        log->changed.notify_all();
    }
    {
        std::unique_lock lock(log->m);
        log->changed.wait(lock, [&] { return log->indices.size() == 1 + VideoRecorder::kQueuedFrames; });
    }
    rec.addFrame(frame);  // after the gap: its place in time counts the dropped frames
    EXPECT_EQ(rec.close(), 2 + VideoRecorder::kQueuedFrames);
    std::vector<std::int64_t> expected;
    for (int i = 0; i <= VideoRecorder::kQueuedFrames; ++i) expected.push_back(i);
    expected.push_back(10);
    EXPECT_EQ(log->indices, expected);
    EXPECT_TRUE(log->finished);
}

TEST(RecordingQueue, FramesDroppedAtTheEndKeepTheirTimeAsARepeatOfTheLast) {
    auto log = std::make_shared<GatedSink::Log>();
    VideoRecorder rec;
    rec.record(std::make_unique<GatedSink>(log), Backlog::Drop);
    rec.addFrame(Picture(8, 8));
    {
        std::unique_lock lock(log->m);
        log->changed.wait(lock, [&] { return log->entered == 1; });
    }
    for (int i = 1; i < 6; ++i) rec.addFrame(Picture(8, 8));
    {
        std::lock_guard lock(log->m);
        log->open = true;
        log->changed.notify_all();
    }
    EXPECT_EQ(rec.close(), 1 + VideoRecorder::kQueuedFrames);
    std::vector<std::int64_t> expected;
    for (int i = 0; i <= VideoRecorder::kQueuedFrames; ++i) expected.push_back(i);
    expected.push_back(5);  // the sixth frame's time: six frames given, six frames long
    EXPECT_EQ(log->indices, expected);
}

TEST(RecordingQueue, WaitingRecordingsKeepEveryFrameAndFinishInTheBackground) {
    auto log = std::make_shared<GatedSink::Log>();
    log->open = true;
    VideoRecorder rec;
    rec.record(std::make_unique<GatedSink>(log), Backlog::Wait);
    for (int i = 0; i < 20; ++i) rec.addFrame(Picture(8, 8));
    EXPECT_EQ(rec.framesDropped(), 0);
    std::promise<RecordingOutcome> done;
    rec.finishInBackground([&](const RecordingOutcome& o) { done.set_value(o); });
    EXPECT_FALSE(rec.isOpen());
    const RecordingOutcome outcome = done.get_future().get();
    EXPECT_EQ(outcome.frames, 20);
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_EQ(log->indices.size(), 20u);
    EXPECT_EQ(log->indices.back(), 19);
    EXPECT_TRUE(log->finished);
}

// A sink that compresses each frame on its own: the "bytes" are the frame's number (its first blue
// value). Frame 0's compression waits until frame 1's is done, so that with several encoders the
// later frame is ready first; a frame may be set to fail.
class CompressingSink final : public FrameSink {
  public:
    struct Log {
        std::mutex m;
        std::condition_variable changed;
        bool secondCompressed = false;
        std::vector<int> put;
        int sharedWorker = 0;  // compressions that found their worker busy on another thread
        bool finished = false;
    };
    CompressingSink(std::shared_ptr<Log> log, bool holdFirst, int failAt)
        : log_(std::move(log)), holdFirst_(holdFirst), failAt_(failAt) {}
    void start(int, int) override {}
    void add(const Picture&, std::int64_t) override { throw std::logic_error("add instead of compress"); }
    bool compressesFramesAlone() const override { return true; }
    std::span<const std::uint8_t> compress(const Picture& frame, int worker) override {
        Worker& w = workers_.at(static_cast<std::size_t>(worker));
        if (w.busy.exchange(true)) {
            std::lock_guard lock(log_->m);
            ++log_->sharedWorker;
        }
        const std::uint8_t n = frame.pixel(0, 0).b;
        if (n == 0 && holdFirst_) {
            std::unique_lock lock(log_->m);
            log_->changed.wait(lock, [&] { return log_->secondCompressed; });
        }
        w.bytes = {n};
        if (n == 1) {
            std::lock_guard lock(log_->m);
            log_->secondCompressed = true;
            log_->changed.notify_all();
        }
        w.busy = false;
        if (n == failAt_) throw RecordingError("frame " + std::to_string(n) + " failed");
        return w.bytes;
    }
    void put(std::span<const std::uint8_t> bytes, std::int64_t index) override {
        std::lock_guard lock(log_->m);
        EXPECT_EQ(bytes.size(), 1u);
        EXPECT_EQ(bytes[0], index);  // the bytes are those of the frame at this place
        log_->put.push_back(bytes[0]);
    }
    void finish() override {
        std::lock_guard lock(log_->m);
        log_->finished = true;
    }

  private:
    struct Worker {
        std::atomic<bool> busy = false;
        std::vector<std::uint8_t> bytes;
    };
    std::shared_ptr<Log> log_;
    bool holdFirst_;
    int failAt_;
    std::array<Worker, 8> workers_;
};

TEST(RecordingQueue, FramesCompressedAtOnceAreWrittenInTheirOrder) {
    struct Case {
        int encoders;
        int failAt;  // -1: none
    } cases[] = {{1, -1}, {2, -1}, {6, -1}, {6, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("encoders " + std::to_string(c.encoders) + ", failing frame " +
                     std::to_string(c.failAt));
        auto log = std::make_shared<CompressingSink::Log>();
        VideoRecorder rec;
        rec.record(std::make_unique<CompressingSink>(log, c.encoders > 1, c.failAt), Backlog::Wait,
                   c.encoders);
        const int frames = 12;
        std::int64_t written = -1;
        std::string error;
        try {
            for (int i = 0; i < frames; ++i)
                rec.addFrame(Picture(4, 4, Bgr{static_cast<std::uint8_t>(i), 0, 0}));
            written = rec.close();
        } catch (const RecordingError& e) {
            error = e.what();
        }
        std::vector<int> expected;
        for (int i = 0; i < (c.failAt < 0 ? frames : c.failAt); ++i) expected.push_back(i);
        if (c.failAt < 0) {
            EXPECT_EQ(written, frames);
            EXPECT_EQ(error, "");
            EXPECT_TRUE(log->finished);
        } else {
            // The frames before the failing one are all written, whatever thread finished first.
            EXPECT_EQ(error, "frame 3 failed");
            EXPECT_FALSE(log->finished);
        }
        EXPECT_EQ(log->put, expected);
        EXPECT_EQ(log->sharedWorker, 0);
    }
}

}  // namespace
}  // namespace vorlind
