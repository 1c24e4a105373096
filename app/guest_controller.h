// Guest tiles in the window: the guest package read and written on a thread of its own (face crop,
// package write), merged into the loaded library's tile set on the window thread between two frames,
// reloaded when another writer changed the package; the triggers (key, button, automatic capture with
// its face watch on another thread, one frame in flight) and "show new guests".
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libraries/guest_library.h"
#include "libraries/guest_trigger.h"
#include "libraries/settings_file.h"
#include "mosaic/guest_tiles.h"
#include "mosaic/mosaic_state.h"

class QLabel;
class QToolButton;
class QStatusBar;

namespace vorlind::app {

struct GuestOptions {
    bool on = false;  // guest tiles
    int places = kDefaultGuestPlaces;
    QString key = QStringLiteral("Space");  // a key name QKeySequence reads; empty: none
    bool button = true;
    bool automatic = false;
    int stillMs = 1000;
    int intervalS = 5;
    int showNewS = 10;  // 0: off
};

// One thread that runs jobs in order.
class SerialWorker {
  public:
    SerialWorker();
    ~SerialWorker();
    void post(std::function<void()> job);
    // Jobs queued or running.
    int pending() const;

  private:
    void run();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int running_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The options as the settings file holds them, and back. Values out of range are brought into it.
GuestOptions guestOptionsOf(const StoredSettings& s);
void storeGuestOptions(const GuestOptions& o, StoredSettings& s);

class GuestController : public QObject {
    Q_OBJECT
  public:
    GuestController(MosaicState& state, std::string packagePath, std::string password,
                    QObject* parent = nullptr);
    ~GuestController() override;

    // Runs a change of the tile set where the frames allow it (the live session's thread, between two
    // frames); unset: here, at once.
    void setStateRunner(std::function<void(const std::function<void()>&)> run) {
        runOnState_ = std::move(run);
    }

    const GuestOptions& options() const { return options_; }
    // Guest tiles on: the package is read and merged; off: the guests leave the tile set.
    void setOptions(const GuestOptions& options);
    // The button and the status-bar mark, put into `bar`.
    void addToStatusBar(QStatusBar* bar);

    // The loaded library changed (loaded or recreated): the guests are merged into it again.
    void libraryChanged(const TileAdjustment& adjust);
    // The operator's key, while guest tiles are on.
    bool isGuestKey(int qtKey) const;
    // Takes a guest picture of `frame` (the camera's, or the video file's): cut around its face off
    // this thread, written to the package, then merged.
    void takePicture(const Picture& frame);
    // Every camera frame: watched for a still face while automatic capture is on.
    void cameraFrame(const Picture& frame);
    // After each frame of the output: the newest guest drawn for the "show new guests" time.
    void frameMade(Picture& output);

    // The guest tiles, newest first, with their ids.
    std::vector<std::pair<std::uint64_t, Picture>> guestsNewestFirst() const;
    void deleteGuests(const std::vector<std::uint64_t>& ids);
    void deleteAll();
    // The tile number of the newest guest in the tile set (0: none).
    int newestTile() const { return merged_.newestTile(); }
    const std::string& packagePath() const { return library_.path(); }

    // For the tests: waits until the package work queued so far is done and its result merged.
    void waitForPackageWork();
    // The package is checked for another writer's change (every second on its own).
    void checkPackage();

  signals:
    // The button asks for a picture (the window knows the frame).
    void pictureWanted();
    // The guests in the tile set changed.
    void guestsChanged();
    // A package write or read failed: the reason.
    void failed(const QString& text);

  private:
    // Runs on the package thread: the list the package holds after `change`, with its stamp.
    void queuePackageJob(std::function<std::vector<Picture>(GuestLibrary&)> change);
    void applyPackage(std::vector<Picture> tiles, PackageStamp stamp);
    void merge();
    void updateMarks();
    void publishShown();

    MosaicState& state_;
    std::function<void(const std::function<void()>&)> runOnState_;
    GuestLibrary library_;
    GuestOptions options_;
    GuestTiles merged_;
    TileAdjustment adjust_;
    bool libraryKnown_ = false;
    std::vector<Picture> tiles_;  // the package's guests, oldest first
    std::vector<std::uint64_t> ids_;
    PackageStamp stamp_;
    int jobsInFlight_ = 0;
    std::chrono::steady_clock::time_point newestShownUntil_{};
    std::uint64_t newestId_ = 0;
    // What frameMade() reads on the frames' thread; written only through runOnState_ (publishShown).
    struct Shown {
        bool on = false;
        std::uint64_t id = 0;
        std::chrono::steady_clock::time_point until{};
    };
    Shown shown_;
    QTimer packageTimer_;
    QToolButton* button_ = nullptr;
    QLabel* mark_ = nullptr;
    // Automatic capture.
    StillFaceTrigger trigger_{1000, 5000};
    bool watchInFlight_ = false;
    Picture watchedFrame_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // Last: they run jobs that use the members above, so they go first.
    SerialWorker packageWorker_;
    SerialWorker watchWorker_;
};

}  // namespace vorlind::app
