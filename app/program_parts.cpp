// ProgramParts: the real pieces behind the window's options.
#include "app/program_parts.h"

#include <QMetaObject>

#include <stdexcept>

#include "app/data_folder.h"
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

// Runs `work` later on the thread of `receiver` (the UI thread), unless the receiver is gone by then;
// safe to call from any thread.
template <typename Work>
void queueCall(QObject* receiver, Work work) {
    QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
}
}  // namespace

ProgramParts::ProgramParts()
    : codecTrial_(std::async(std::launch::async, [] { availableCodecs(); })),
      dataFolder_(laidDownDataFolder()),
      resourceFolder_(resourceFolder()),
      catalogue_(dataFolder_, resourceFolder_, libraryPassword(dataFolder_)) {
    catalogue_.listLibraries();
    // The decode thread only wakes the UI thread; the frame itself is taken there.
    video_.frames().setWake([this] { queueCall(&uiCalls_, [this] { deliverFileFrame(); }); });
    video_.setEventWake([this] {
        queueCall(&uiCalls_, [this] { video_.handleEvents(form_ != nullptr && form_->fileSourceActive()); });
    });
}

void ProgramParts::deliverFileFrame() {
    std::optional<Frame> frame = video_.frames().take();
    if (frame && form_ != nullptr) form_->fileFrameArrived(std::move(frame->picture));
}

FormOptions ProgramParts::formOptions() {
    FormOptions o;
    o.loadLibrary = [this](MosaicState& state, int position) {
        loadedPosition_ = catalogue_.loadLib(position, state).position;
        return true;
    };
    o.loadedPosition = [this] { return loadedPosition_; };
    o.listLibraries = [this] { return catalogue_.names(); };
    o.loadLogo = [this](const std::string& logoFile) {
        // The logo file in any format the window reads (an icon chosen earlier too), else the built-in one.
        Picture logo = logoFile.empty() ? Picture() : readLogoPicture(QString::fromStdString(logoFile));
        return logo.empty() ? loadLogo(std::string(), resourceFolder_) : logo;
    };
    o.buildLibrary = [this](const std::string& folder, const std::string& name, int tileSize,
                            Progress& progress, app::LibraryBuildReport& report) {
        SheetBuild details;
        vorlind::buildLibrary(catalogue_, name, folder, tileSize, &progress, &details);
        report.pictures = details.description.count;
        report.unreadable = std::move(details.unreadableFiles);
        return true;
    };
    try {
        o.pointerPicture = readPictureFile(resourceFolder_ + "/burst.jpg");
    } catch (const std::exception&) {
        // Without the picture the output view is no toy.
    }

    o.videoFile.start = [this](const std::string& file) {
        moviePath_ = file;
        ffmpegTrouble().forget(FfmpegSource::Movie);
        video_.start(file);
    };
    o.videoFile.activate = [this] {
        if (!video_.connected()) video_.connect(moviePath_);
        video_.seekToStart();
        video_.run();
    };
    o.videoFile.status = [this] { return VideoFileStatus{video_.width(), video_.height(), video_.error()}; };
    o.videoFile.deactivate = [this] {
        video_.seekToStart();
        video_.disconnect();
    };

    for (const CodecInfo& codec : availableCodecs()) o.codecNames.push_back(codec.name);
    // Motion JPEG plays nearly everywhere and is the recorder's fastest path: a fresh install records
    // with it until the user picks another codec.
    if (const int mjpeg = findCodec("MJPG"); mjpeg >= 0) o.defaultCodec = mjpeg;
    o.recording.start = [this](const std::string& file, int codecIndex,
                               int framesPerSecond) -> std::optional<std::string> {
        const std::vector<CodecInfo>& codecs = availableCodecs();
        if (codecIndex < 0 || codecIndex >= static_cast<int>(codecs.size()))
            return std::string("Error: No recording codec available.");
        try {
            // Live frames: when the encoder falls behind, frames are dropped (and counted), never queued.
            ffmpegTrouble().forget(FfmpegSource::Recording);
            recorder_.open(file, codecs[codecIndex], framesPerSecond, Backlog::Drop);
        } catch (const std::runtime_error& e) {
            return std::string("Error: ") + e.what();
        }
        return std::nullopt;
    };
    o.recording.finish = [this]() -> std::optional<std::string> {
        // The encoder thread finishes the file (some codecs take seconds to drain); the window hears of
        // it on its own thread.
        recorder_.finishInBackground([this](const RecordingOutcome& outcome) {
            queueCall(&uiCalls_, [this, outcome] {
                if (form_ != nullptr) form_->recordingFinished(outcome);
            });
        });
        return std::nullopt;
    };
    o.recording.recorder = &recorder_;
    o.failureWarning = [this]() -> std::string {
        FfmpegTrouble& trouble = ffmpegTrouble();
        if (const std::string e = trouble.take(FfmpegSource::Movie); !e.empty())
            return "Warning: The video file " + moviePath_ + " is damaged: it keeps failing to decode (" + e +
                   ").";
        if (const std::string e = trouble.take(FfmpegSource::Recording); !e.empty())
            return "Warning: The recording " + recorder_.path() + " reports an encoder error (" + e + ").";
        return {};
    };
    return o;
}

}  // namespace vorlind::app
