// What the window tests share: fake parts for the window, control lookup by name, a fresh data folder.
#pragma once

#include <QTemporaryDir>
#include <QWidget>
#include <QtGlobal>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/main_form.h"
#include "mosaic/error.h"
#include "mosaic/mosaic_state.h"

namespace vorlind::app::testing {

// The next of the warnings a test lines up, once each; empty when none is left.
inline std::string nextWarning(std::deque<std::string>& warnings) {
    if (warnings.empty()) return {};
    std::string w = std::move(warnings.front());
    warnings.pop_front();
    return w;
}

// Holds library loads on their thread until the test opens it: a library that takes long to load.
class LoadGate {
  public:
    // On the load's thread: counts the load as started and waits until the gate is open.
    void pass() {
        std::unique_lock lock(m_);
        ++started_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }
    // Waits until `n` loads have started; false after a generous time.
    bool waitStarted(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return started_ >= n; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int started_ = 0;
    bool open_ = false;
};

// Libraries like the built-in ones: every load installs the same sheet of 24-pixel tiles, two a row
// (by default three tiles of one colour).
class FakeLibraries : public Libraries {
  public:
    std::vector<std::string> libraryNames{"CD covers", "Rainbow", "Food", "Paintings"};
    Picture sheet{48, 48, Bgr{40, 120, 200}};
    std::map<int, Picture> sheets;  // the sheet of a position, when not `sheet`
    LoadGate* gate = nullptr;       // when set, every load but the first waits at it
    int sheetTiles = 3;
    int unreadablePosition = -1;     // the load of this position fails
    std::optional<int> loadInstead;  // every load puts this position in place (a package that falls back)
    Picture logoPicture;             // empty: no logo
    Picture pointer;                 // empty: no pointer toy
    std::vector<int> loads;          // the positions asked for

    std::vector<std::string> names() override { return libraryNames; }
    int load(MosaicState& s, int position) override {
        loads.push_back(position);
        if (gate != nullptr && loads.size() > 1) gate->pass();
        if (position == unreadablePosition) throw LibraryError("Library cannot be read.");
        const auto own = sheets.find(position);
        installTileSheet(s, own != sheets.end() ? own->second : sheet, 24, sheetTiles, 2);
        return loadInstead.value_or(position);
    }
    bool build(const std::string&, const std::string&, int, Progress&, LibraryBuildReport&) override {
        return false;
    }
    Picture logo(const std::string&, std::string&) override { return logoPicture; }
    Picture pointerPicture() override { return pointer; }
};

// A recorder that writes nothing unless given a real one; it notes its calls.
class FakeRecording : public Recording {
  public:
    std::vector<std::string> codecNames;
    int defaultCodecPosition = 1;
    std::optional<std::string> startError;   // what every start answers
    std::optional<std::string> finishError;  // what every finish answers
    VideoRecorder* recorder = nullptr;       // the open recording camera frames go to
    std::deque<std::string> warnings;        // told one per question
    std::vector<std::string> calls;          // "start FILE CODEC FPS", "finish"

    // The codec trial: done at once unless held; releaseCodecs ends a held one.
    bool holdCodecs = false;
    std::function<void()> whenReady;
    void releaseCodecs() {
        holdCodecs = false;
        if (auto ready = std::exchange(whenReady, nullptr)) ready();
    }
    bool codecsReady() override { return !holdCodecs; }
    // A codec named "Motion JPEG" has the encoder "motion-jpeg" and the FourCC "MOT ".
    std::vector<CodecInfo> codecs() override {
        if (holdCodecs) calls.push_back("waited for the codecs");
        holdCodecs = false;
        std::vector<CodecInfo> list;
        for (const std::string& name : codecNames) {
            std::string encoder, code;
            for (const char c : name) encoder += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
            for (const char c : name.substr(0, 3)) code += static_cast<char>(std::toupper(c));
            list.push_back({code + " ", name, encoder});
        }
        return list;
    }
    void whenCodecsReady(std::function<void()> ready) override {
        if (holdCodecs)
            whenReady = std::move(ready);
        else
            ready();
    }
    int defaultCodec() override { return defaultCodecPosition; }
    std::optional<std::string> start(const std::string& file, int codec, int fps) override {
        calls.push_back("start " + file + " " + std::to_string(codec) + " " + std::to_string(fps));
        return startError;
    }
    std::optional<std::string> finish(std::function<void(const RecordingOutcome&)>) override {
        calls.push_back("finish");
        return finishError;
    }
    VideoRecorder* openRecorder() override { return recorder; }
    std::string failureWarning() override { return nextWarning(warnings); }
};

// A player that plays nothing by itself: the test hands frames to the window. It notes its calls.
class FakeVideoFile : public VideoFilePlayer {
  public:
    std::map<std::string, VideoFileStatus> files;  // the status of a file once started
    VideoFileStatus otherFiles;                    // of any other file
    std::deque<std::string> warnings;              // told one per question
    std::vector<std::string> calls;                // "start FILE", "activate", "deactivate"
    std::string playing;

    FrameMailbox& frames() override { return mailbox_; }
    void setEventWake(std::function<void()>) override {}
    void handleEvents(bool) override {}
    void start(const std::string& file) override {
        playing = file;
        calls.push_back("start " + file);
    }
    void activate() override { calls.push_back("activate"); }
    void deactivate() override { calls.push_back("deactivate"); }
    VideoFileStatus status() override {
        const auto known = files.find(playing);
        return known != files.end() ? known->second : otherFiles;
    }
    std::string failureWarning() override { return nextWarning(warnings); }

  private:
    FrameMailbox mailbox_;
};

// The three fakes, plugged into a window's options.
struct FakeParts {
    FakeLibraries libraries;
    FakeRecording recording;
    FakeVideoFile videoFile;

    FormOptions options() {
        FormOptions o;
        o.libraries = &libraries;
        o.recording = &recording;
        o.videoFile = &videoFile;
        return o;
    }
    // The same with these cameras, and the messages dropped: for tests that look at the controls.
    FormOptions quietOptions(camera::CaptureSystem& cameras) {
        FormOptions o = options();
        o.cameraSystem = &cameras;
        o.showMessage = [](MessageKind, const QString&) {};
        return o;
    }
};

// The control of that name; a missing control ends the test run.
template <typename T>
T* child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(name);
    if (w == nullptr) qFatal("no control %s", name);
    return w;
}

// A temporary folder made the data home (XDG_DATA_HOME) for one test.
inline std::unique_ptr<QTemporaryDir> freshDataHome() {
    auto home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", home->path().toLocal8Bit());
    return home;
}

// Hands `frame` to the window as the video file's next frame and, while the file is the source,
// waits until the live session has made it and the window shows it (false when it made none).
inline bool driveFileFrame(TForm1& form, Picture frame, std::int64_t clockUs = 0) {
    form.fileFrameArrived(std::move(frame), clockUs);
    return !form.fileSourceActive() || form.showNextResult();
}

}  // namespace vorlind::app::testing
