// The program's own parts behind the window: the library catalogue and builder with the data folder's
// first start, the recorder with the codec list, and the video-file player. The window makes each one
// it is not given.
#pragma once

#include <future>
#include <string>

#include "app/form_parts.h"
#include "libraries/catalogue.h"
#include "pipeline/recorder.h"
#include "pipeline/video_source.h"

namespace vorlind::app {

class ProgramLibraries final : public Libraries {
  public:
    // Lays down the data folder on a first start and lists the libraries.
    ProgramLibraries();
    std::vector<std::string> names() override;
    int load(MosaicState& state, int position) override;
    std::function<int(MosaicState&)> loader(int position) override;
    bool build(const std::string& folder, const std::string& name, int tileSize, Progress& progress,
               LibraryBuildReport& report) override;
    Picture logo(const std::string& logoFile, std::string& failure) override;
    Picture pointerPicture() override;

  private:
    std::string dataFolder_;
    std::string resourceFolder_;
    LibraryCatalogue catalogue_;
};

class ProgramRecording final : public Recording {
  public:
    // Starts the codec trial in the background.
    ProgramRecording();
    ~ProgramRecording() override;
    bool codecsReady() override;
    std::vector<CodecInfo> codecs() override;
    void whenCodecsReady(std::function<void()> ready) override;
    int defaultCodec() override;
    std::optional<std::string> start(const std::string& file, int codecIndex, int framesPerSecond) override;
    std::optional<std::string> finish(std::function<void(const RecordingOutcome&)> finished) override;
    VideoRecorder* openRecorder() override { return &recorder_; }
    std::string failureWarning() override;

  private:
    // The codec list is made while the rest of the program starts: on a first run (nothing kept in the
    // cache yet) its trial takes a few seconds of processor time.
    std::shared_future<void> codecTrial_;
    std::future<void> readyCall_;  // the call of whenCodecsReady's `ready`
    VideoRecorder recorder_;
};

class ProgramVideoFile final : public VideoFilePlayer {
  public:
    FrameMailbox& frames() override { return video_.frames(); }
    void setEventWake(std::function<void()> wake) override { video_.setEventWake(std::move(wake)); }
    void handleEvents(bool fileSourceActive) override { video_.handleEvents(fileSourceActive); }
    void start(const std::string& file) override;
    void activate() override;
    void deactivate() override;
    VideoFileStatus status() override;
    std::string failureWarning() override;

  private:
    VideoFileSource video_;
    std::string moviePath_;
};

}  // namespace vorlind::app
