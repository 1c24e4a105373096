// The program's own parts behind the window.
#include "app/program_parts.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "app/data_folder.h"
#include "app/main_form.h"
#include "libraries/builder.h"
#include "libraries/folders.h"
#include "libraries/picture_io.h"
#include "libraries/settings_file.h"
#include "pipeline/ffmpeg_log.h"

namespace vorlind::app {

namespace {
std::string laidDownDataFolder() {
    const std::filesystem::path folder = dataFolder();
    layDownDataFolder(folder);
    return folder.string();
}
}  // namespace

ProgramLibraries::ProgramLibraries()
    : dataFolder_(laidDownDataFolder()),
      resourceFolder_(resourceFolder()),
      catalogue_(dataFolder_, resourceFolder_, libraryPassword(dataFolder_)) {
    catalogue_.listLibraries();
}

std::vector<std::string> ProgramLibraries::names() {
    return catalogue_.names();
}

int ProgramLibraries::load(MosaicState& state, int position) {
    return catalogue_.loadLib(position, state).position;
}

std::function<int(MosaicState&)> ProgramLibraries::loader(int position) {
    return [work = catalogue_.loadWork(position)](MosaicState& state) { return work(state).position; };
}

bool ProgramLibraries::build(const std::string& folder, const std::string& name, int tileSize,
                             Progress& progress, LibraryBuildReport& report) {
    SheetBuild details;
    vorlind::buildLibrary(catalogue_, name, folder, tileSize, &progress, &details);
    report.pictures = details.description.count + details.unreadable;
    report.unreadable = std::move(details.unreadableFiles);
    report.unreadablePaths = std::move(details.unreadablePaths);
    return true;
}

Picture ProgramLibraries::logo(const std::string& logoFile, std::string& failure) {
    // The logo file in any format the window reads (an icon chosen earlier too), else the built-in one;
    // a missing file silently so.
    QString reason;
    Picture logo = logoFile.empty() ? Picture() : readLogoPicture(QString::fromStdString(logoFile), &reason);
    if (!logo.empty()) return logo;
    std::error_code error;
    if (!logoFile.empty() && std::filesystem::exists(logoFile, error)) failure = reason.toStdString();
    return loadLogo(std::string(), resourceFolder_);
}

Picture ProgramLibraries::pointerPicture() {
    try {
        return readPictureFile(resourceFolder_ + "/burst.jpg");
    } catch (const std::exception&) {
        return {};  // without the picture the output view is no toy
    }
}

ProgramRecording::ProgramRecording()
    : codecTrial_(std::async(std::launch::async, [] { availableCodecs(); }).share()) {}

ProgramRecording::~ProgramRecording() {
    // The trial is not cut short: it may be writing its verdicts to the cache.
    if (readyCall_.valid()) readyCall_.wait();
}

bool ProgramRecording::codecsReady() {
    return codecTrial_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::vector<CodecInfo> ProgramRecording::codecs() {
    codecTrial_.wait();
    return availableCodecs();
}

void ProgramRecording::whenCodecsReady(std::function<void()> ready) {
    if (codecsReady()) {
        ready();
        return;
    }
    if (readyCall_.valid()) readyCall_.wait();
    readyCall_ = std::async(std::launch::async, [trial = codecTrial_, ready = std::move(ready)] {
        trial.wait();
        ready();
    });
}

int ProgramRecording::defaultCodec() {
    codecTrial_.wait();
    // Motion JPEG plays nearly everywhere and is the recorder's fastest path: a fresh install records
    // with it until the user picks another codec.
    const int mjpeg = findCodec("MJPG");
    return mjpeg >= 0 ? mjpeg : 1;
}

std::optional<std::string> ProgramRecording::start(const std::string& file, int codecIndex,
                                                   int framesPerSecond) {
    if (!codecsReady()) return std::string("The recording codecs are still being tried.");
    const std::vector<CodecInfo>& codecs = availableCodecs();
    if (codecIndex < 0 || codecIndex >= static_cast<int>(codecs.size()))
        return std::string("No recording codec available.");
    try {
        // Live frames: when the encoder falls behind, frames are dropped (and counted), never queued.
        ffmpegTrouble().forget(FfmpegSource::Recording);
        recorder_.open(file, codecs[codecIndex], framesPerSecond, Backlog::Drop);
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> ProgramRecording::finish(std::function<void(const RecordingOutcome&)> finished) {
    // The encoder thread finishes the file (some codecs take seconds to drain).
    recorder_.finishInBackground(std::move(finished));
    return std::nullopt;
}

std::string ProgramRecording::failureWarning() {
    if (const std::string e = ffmpegTrouble().take(FfmpegSource::Recording); !e.empty())
        return "The recording " + recorder_.path() + " reports an encoder error (" + e + ").";
    return {};
}

void ProgramVideoFile::start(const std::string& file) {
    moviePath_ = file;
    ffmpegTrouble().forget(FfmpegSource::Movie);
    video_.start(file);
}

void ProgramVideoFile::activate() {
    if (!video_.connected()) video_.connect(moviePath_);
    video_.seekToStart();
    video_.run();
}

void ProgramVideoFile::deactivate() {
    video_.seekToStart();
    video_.disconnect();
}

VideoFileStatus ProgramVideoFile::status() {
    return VideoFileStatus{video_.width(), video_.height(), video_.error()};
}

std::string ProgramVideoFile::failureWarning() {
    if (const std::string e = ffmpegTrouble().take(FfmpegSource::Movie); !e.empty())
        return "The video file " + moviePath_ + " is damaged: it keeps failing to decode (" + e + ").";
    return {};
}

}  // namespace vorlind::app
