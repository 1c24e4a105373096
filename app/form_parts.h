// The parts the main window drives besides the camera: the library catalogue, the recorder and the
// video-file player. Each is a small interface, as camera::CaptureSystem is for the camera; the window
// makes the program's own ones (program_parts.h) unless it is given others (tests give fakes).
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/progress.h"
#include "pipeline/frame_mailbox.h"
#include "pipeline/recorder.h"

namespace vorlind::app {

// What a library build reports besides the package: the pictures it found and those it could not read
// (each "path: reason"; they are left out of the library).
struct LibraryBuildReport {
    int pictures = 0;
    std::vector<std::string> unreadable;       // each with its reason
    std::vector<std::string> unreadablePaths;  // the same files' paths alone
};

// The picture libraries and the program's own pictures (the built-in logo, the pointer toy's picture).
class Libraries {
  public:
    virtual ~Libraries() = default;
    // Every library name in LibBox's order, the built-ins first.
    virtual std::vector<std::string> names() = 0;
    // Loads the library at a position of LibBox into the state (tile size, count, sheet, colour index)
    // and returns the position loaded: another one when a package could not be used and a built-in one
    // was loaded instead. Throws when nothing could be loaded; the state is then unchanged.
    virtual int load(MosaicState& state, int position) = 0;
    // load as work for another thread: what it needs of the list is taken now (on the window thread);
    // the work fills the state it is given and returns the position loaded, or throws. By default it
    // runs load.
    virtual std::function<int(MosaicState&)> loader(int position) {
        return [this, position](MosaicState& state) { return load(state, position); };
    }
    // Builds the package `name` from the pictures of `folder` with tiles of `tileSize` pixels and adds it
    // to the library folder; false when nothing was built. Throws with the reason on failure.
    virtual bool build(const std::string& folder, const std::string& name, int tileSize, Progress& progress,
                       LibraryBuildReport& report) = 0;
    // The logo for the output view: the logo file when it can be read, else the built-in one. When the
    // logo file is there but cannot be read, `failure` is given the reason.
    virtual Picture logo(const std::string& logoFile, std::string& failure) = 0;
    // The picture drawn under the pointer over the output view; empty: no pointer toy.
    virtual Picture pointerPicture() = 0;
};

// The recorder of the output.
class Recording {
  public:
    virtual ~Recording() = default;
    // The codec list is made by a trial that may take a while: whether codecs() answers at once.
    virtual bool codecsReady() = 0;
    // The recording codecs, in the order start takes them; waits for the trial.
    virtual std::vector<CodecInfo> codecs() = 0;
    // Calls `ready`, on any thread, once codecs() answers at once (at once when it already does).
    virtual void whenCodecsReady(std::function<void()> ready) = 0;
    // The codec position taken while the settings file names no codec; waits for the trial.
    virtual int defaultCodec() = 0;
    // Creates `file` (used as given: the window has made it an ".avi" name) with the codec at a position
    // of codecNames; an error text on failure (without the "Error: " the window puts before it).
    virtual std::optional<std::string> start(const std::string& file, int codecIndex,
                                             int framesPerSecond) = 0;
    // Ends the recording; an error text (without prefix) when it could not be ended. The file may be
    // finished later on another thread: `finished` is then called there with the outcome.
    virtual std::optional<std::string> finish(std::function<void(const RecordingOutcome&)> finished) = 0;
    // The open recording that camera frames are appended to while RecBtn is down; null: none.
    virtual VideoRecorder* openRecorder() = 0;
    // An encoder error of the recording, told once (without the "Warning: " the window puts before
    // it); empty while there is none.
    virtual std::string failureWarning() = 0;
};

// What the video-file player reports after a start: the size of the file's frames (0 x 0 when it
// cannot be played) and, when it cannot be played, why (empty while it plays).
struct VideoFileStatus {
    int width = 0;
    int height = 0;
    std::string error;
};

// The video-file source.
class VideoFilePlayer {
  public:
    virtual ~VideoFilePlayer() = default;
    // Where the decoded frames arrive; the window sets its wake-up and takes them on its thread.
    virtual FrameMailbox& frames() = 0;
    // `wake` is called on the player's thread when events wait for handleEvents on the window thread.
    virtual void setEventWake(std::function<void()> wake) = 0;
    virtual void handleEvents(bool fileSourceActive) = 0;
    // (Re)connects to the file and plays it from the start.
    virtual void start(const std::string& file) = 0;
    // Becomes the source: rewind, connect, run.
    virtual void activate() = 0;
    // Back to the camera: rewind, disconnect.
    virtual void deactivate() = 0;
    virtual VideoFileStatus status() = 0;
    // A movie that keeps failing to decode, told once (without prefix); empty while there is none.
    virtual std::string failureWarning() = 0;
};

// Runs `work` later on the thread of `receiver` (the window thread), unless the receiver is gone by then.
// Safe to call from any thread: this is how the sources' threads wake the window.
template <typename Work>
void postToWindow(QObject* receiver, Work work) {
    QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
}

}  // namespace vorlind::app
