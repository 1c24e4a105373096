/*
 * Keeps a package of guest pictures and mixes them into the tiles of the loaded library. A picture
 * is taken on request, or when the trigger accepts the faces a watch worker found in a camera
 * frame. Package reads and writes run one after another on a second worker, and their results come
 * back to the controller's thread as queued calls, where applyPackage replaces the guest list and
 * merge puts it into the mosaic state. Changes to that state go through runOnState_ when it is
 * set. Guests join the tiles only after libraryChanged has been called.
 */
#include "app/guest_controller.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QLabel>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "libraries/face_crop.h"
#include "mosaic/error.h"
#include "mosaic/resample.h"

namespace vorlind::app {

// The thread starts inside this initialiser, so the members run uses must be constructed before
// thread_.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        // The flag is set under the mutex so that run cannot miss it between testing its condition
        // and going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Blocks until the queued jobs have run, which can take as long as the jobs do.
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

int SerialWorker::pending() const {
    const std::lock_guard lock(mutex_);
    // Counts the job being run as well as those waiting, so 0 means the worker is idle.
    return static_cast<int>(jobs_.size()) + running_;
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Queued work is finished before the end: a guest taken is a guest kept.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        // The job runs without the lock, so post and pending do not block behind a long one. A job
        // must not let an exception out, since that would end the program.
        lock.unlock();
        job();
        lock.lock();
        --running_;
    }
}

namespace {

// The detectors live on the thread that uses them: one for the crop, one to watch the live picture.
FaceDetector* cropDetector() {
    thread_local std::unique_ptr<FaceDetector> detector;
    // Remembers a failed attempt too, so a missing cascade is not looked for again with each
    // picture.
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        try {
            detector = std::make_unique<FaceDetector>();
        } catch (const std::exception&) {
            detector.reset();  // no cascade: the centred square
        }
    }
    return detector.get();
}

FaceDetector* watchDetector() {
    thread_local std::unique_ptr<FaceDetector> detector;
    thread_local bool tried = false;
    if (!tried) {
        tried = true;
        try {
            detector = std::make_unique<FaceDetector>(presenceCascade());
        } catch (const std::exception&) {
            // Without this detector no faces are reported to the trigger; pictures asked for by
            // hand do not depend on it.
            detector.reset();
        }
    }
    return detector.get();
}

}  // namespace

// Stored values are forced into range, so an edited settings file cannot bring in odd ones: a
// still time of 100 becomes 300 and one of 9000 becomes 5000.
GuestOptions guestOptionsOf(const StoredSettings& s) {
    GuestOptions o;
    o.on = s.guestTiles;
    o.places = std::clamp(s.guestPlaces, 1, kMaxTiles);
    o.key = QString::fromStdString(s.guestKey);
    o.button = s.guestButton;
    o.automatic = s.guestAutomatic;
    o.stillMs = std::clamp(s.guestStillTime, 300, 5000);
    o.intervalS = std::clamp(s.guestInterval, 1, 60);
    o.showNewS = std::clamp(s.showNewGuests, 0, 60);
    return o;
}

void storeGuestOptions(const GuestOptions& o, StoredSettings& s) {
    s.guestTiles = o.on;
    s.guestPlaces = o.places;
    s.guestKey = o.key.toStdString();
    s.guestButton = o.button;
    s.guestAutomatic = o.automatic;
    s.guestStillTime = o.stillMs;
    s.guestInterval = o.intervalS;
    s.showNewGuests = o.showNewS;
}

GuestController::GuestController(MosaicState& state, std::string packagePath, std::string password,
                                 QObject* parent)
    : QObject(parent), state_(state), library_(std::move(packagePath), std::move(password)) {
    packageTimer_.setInterval(1000);
    connect(&packageTimer_, &QTimer::timeout, this, &GuestController::checkPackage);
}

GuestController::~GuestController() = default;

void GuestController::setOptions(const GuestOptions& options) {
    const bool wasOn = options_.on;
    const bool placesChanged = options.places != options_.places;
    options_ = options;
    options_.places = std::clamp(options_.places, 1, kMaxTiles);
    // The trigger takes both times in milliseconds, while the interval is kept in seconds: 5
    // becomes 5000.
    trigger_.setTimes(options_.stillMs, options_.intervalS * 1000);
    if (options_.on && !wasOn) {
        packageTimer_.start();
        // Nothing is merged yet; the guests join when the read comes back through applyPackage.
        queuePackageJob([](GuestLibrary& lib) { return lib.read(); });
    } else if (!options_.on && wasOn) {
        packageTimer_.stop();
        // With the option now off, merge assigns an empty guest list, which takes the guests out
        // of the tiles. The package itself is left alone.
        merge();
    } else if (options_.on && placesChanged) {
        merge();
    }
    publishShown();
    updateMarks();
}

// Hands frameMade a snapshot of what it needs, set by the same route as changes to the state, so
// that it need not read the controller's own option and newest-guest fields.
void GuestController::publishShown() {
    const Shown shown{options_.on && options_.showNewS > 0, newestId_, newestShownUntil_};
    const auto set = [this, shown] { shown_ = shown; };
    if (runOnState_) {
        runOnState_(set);
    } else {
        set();
    }
}

void GuestController::addToStatusBar(QStatusBar* bar) {
    button_ = new QToolButton(bar);
    button_->setObjectName(QStringLiteral("GuestBtn"));
    button_->setText(QStringLiteral("Take guest picture"));
    // A click leaves the keyboard focus where it was.
    button_->setFocusPolicy(Qt::NoFocus);
    connect(button_, &QToolButton::clicked, this, [this] { emit pictureWanted(); });
    mark_ = new QLabel(QStringLiteral(" \u25CF Guests automatic "), bar);
    mark_->setObjectName(QStringLiteral("GuestMark"));
    mark_->setToolTip(
        QStringLiteral("Automatic guest pictures are on: a guest who stands still in front of "
                       "the camera is photographed and joins the tiles."));
    mark_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    bar->addPermanentWidget(button_);
    bar->addPermanentWidget(mark_);
    updateMarks();
}

void GuestController::updateMarks() {
    // Options may be set before addToStatusBar has made the widgets, hence the null tests.
    if (button_) button_->setVisible(options_.on && options_.button);
    if (mark_) mark_->setVisible(options_.on && options_.automatic);
}

void GuestController::libraryChanged(const TileAdjustment& adjust) {
    adjust_ = adjust;
    libraryKnown_ = true;
    // The old bookkeeping belongs to the previous library's tiles, so it is dropped rather than
    // undone on the new ones; merge then attaches afresh.
    merged_ = GuestTiles();
    merge();
}

void GuestController::merge() {
    // Guest tiles never on with this library: its tile set stays exactly as loaded.
    if (!libraryKnown_ || (!options_.on && !merged_.attached())) return;
    // The change reads options_, ids_ and tiles_ when it runs and passes on pointers into tiles_,
    // so runOnState_ has to be done with it before these are altered.
    const auto change = [this] {
        if (!merged_.attached() || merged_.places() != options_.places) {
            // A new library, or other places: start from the library's own tiles.
            if (merged_.attached()) merged_.assign(state_, {});
            merged_.attach(state_, adjust_, options_.places);
        }
        std::vector<std::pair<std::uint64_t, const Picture*>> guests;
        if (options_.on)
            for (std::size_t i = 0; i < tiles_.size(); ++i) guests.emplace_back(ids_[i], &tiles_[i]);
        merged_.assign(state_, guests);
    };
    if (runOnState_) {
        runOnState_(change);
    } else {
        change();
    }
    emit guestsChanged();
}

// Only the first key of the sequence counts, and modifiers are left out: "Ctrl+G" answers to the
// key code of G.
bool GuestController::isGuestKey(int qtKey) const {
    if (!options_.on || options_.key.isEmpty()) return false;
    const QKeySequence sequence(options_.key);
    return !sequence.isEmpty() && sequence[0].key() == static_cast<Qt::Key>(qtKey);
}

void GuestController::takePicture(const Picture& frame) {
    if (!options_.on || frame.empty()) return;
    const int places = options_.places;
    // The job owns a copy of the frame and the number of places at this moment, so later frames or
    // options do not affect it. Cropping happens on the package worker, which keeps the face
    // search off the calling thread.
    queuePackageJob([frame, places](GuestLibrary& lib) {
        const Picture tile = guestTileOf(frame, cropDetector());
        return lib.add({tile}, places);
    });
}

void GuestController::cameraFrame(const Picture& frame) {
    // One frame is watched at a time; frames that arrive while the detector is busy are skipped,
    // so no backlog builds up.
    if (!options_.on || !options_.automatic || watchInFlight_ || frame.empty()) return;
    watchInFlight_ = true;
    // The time is taken when the frame arrives, so the detector's own duration does not distort
    // how long a guest seems to stand still.
    const std::int64_t t =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
            .count();
    // The watch looks at a copy no wider than the detector's; the picture is taken of the frame itself.
    watchedFrame_ = frame;
    // The height is scaled in proportion and kept at 1 or more, since integer division could give
    // 0 for a very wide, flat frame.
    Picture small = frame.width() > kFaceDetectWidth
                        ? resampleFastLinear(frame, kFaceDetectWidth,
                                             std::max(1, frame.height() * kFaceDetectWidth / frame.width()))
                        : frame;
    watchWorker_.post([this, small = std::move(small), t] {
        std::vector<Rect> faces;
        if (FaceDetector* d = watchDetector()) faces = d->detect(small, {kPresenceMinFace});
        const int width = small.width();
        QMetaObject::invokeMethod(
            this,
            [this, faces = std::move(faces), t, width] {
                watchInFlight_ = false;
                // The faces are in pixels of the reduced picture, so its width goes with them.
                // watchedFrame_ is still the frame they were found in, because cameraFrame does
                // not replace it while a watch is in flight.
                if (options_.on && options_.automatic && trigger_.see(t, faces, width))
                    takePicture(watchedFrame_);
            },
            Qt::QueuedConnection);
    });
}

void GuestController::frameMade(Picture& output) {
    if (!shown_.on || shown_.id == 0) return;
    if (std::chrono::steady_clock::now() >= shown_.until) return;
    // The tile is looked up for each frame because merging can move or remove the guest; without a
    // positive number the output is left as it is.
    const int n = merged_.tileOf(shown_.id);
    if (n > 0) showTileInBestCell(state_, output, n);
}

std::vector<std::pair<std::uint64_t, Picture>> GuestController::guestsNewestFirst() const {
    std::vector<std::pair<std::uint64_t, Picture>> out;
    // Testing before decrementing lets an unsigned index count down to 0: three guests give 2, 1,
    // 0, and an empty list ends at once.
    for (std::size_t i = tiles_.size(); i-- > 0;) out.emplace_back(ids_[i], tiles_[i]);
    return out;
}

void GuestController::deleteGuests(const std::vector<std::uint64_t>& ids) {
    // Out of the output at once; out of the package as soon as the write is done.
    std::vector<Picture> kept;
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        if (std::find(ids.begin(), ids.end(), ids_[i]) == ids.end()) kept.push_back(tiles_[i]);
    tiles_ = std::move(kept);
    // ids_ must run parallel to tiles_, so it is worked out again whenever the list changes.
    ids_ = guestIds(tiles_);
    merge();
    queuePackageJob([ids](GuestLibrary& lib) { return lib.removeIds(ids); });
}

void GuestController::deleteAll() {
    tiles_.clear();
    ids_.clear();
    merge();
    queuePackageJob([](GuestLibrary& lib) {
        lib.clear();
        return std::vector<Picture>();
    });
}

// The change returns the complete guest list after its work, which replaces the one held here. The
// in-flight count goes up here and down in the queued call, both on the controller's thread, so it
// needs no lock.
void GuestController::queuePackageJob(std::function<std::vector<Picture>(GuestLibrary&)> change) {
    ++jobsInFlight_;
    GuestLibrary* lib = &library_;
    packageWorker_.post([this, lib, change = std::move(change)] {
        std::vector<Picture> tiles;
        std::string error;
        try {
            tiles = change(*lib);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Taken after the change, so that checkPackage does not mistake the controller's own write
        // for one from outside.
        const PackageStamp stamp = packageStamp(lib->path());
        QMetaObject::invokeMethod(
            this,
            [this, tiles = std::move(tiles), error, stamp]() mutable {
                --jobsInFlight_;
                if (!error.empty()) {
                    emit failed(QString::fromStdString(error));
                    // On failure the guests shown and the old stamp stay as they were.
                    return;
                }
                applyPackage(std::move(tiles), stamp);
            },
            Qt::QueuedConnection);
    });
}

void GuestController::applyPackage(std::vector<Picture> tiles, PackageStamp stamp) {
    stamp_ = stamp;
    std::vector<std::uint64_t> ids = guestIds(tiles);
    // A guest that was not there before is the newest: shown at once for a while.
    if (!ids.empty() && std::find(ids_.begin(), ids_.end(), ids.back()) == ids_.end()) {
        newestId_ = ids.back();
        newestShownUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(options_.showNewS);
        publishShown();
    }
    tiles_ = std::move(tiles);
    ids_ = std::move(ids);
    if (static_cast<int>(tiles_.size()) > options_.places) {
        // The oldest guests are at the front, so they go first: 12 guests with 10 places lose the
        // first 2. This trims the list held here, not the package.
        tiles_.erase(tiles_.begin(), tiles_.end() - options_.places);
        ids_ = guestIds(tiles_);
    }
    merge();
}

void GuestController::checkPackage() {
    // A job in flight will bring a new list and stamp itself, so comparing now could queue a
    // needless read.
    if (!options_.on || jobsInFlight_ > 0) return;
    if (packageStamp(library_.path()) == stamp_) return;
    queuePackageJob([](GuestLibrary& lib) { return lib.read(); });
}

void GuestController::waitForPackageWork() {
    // Both tests are needed: the worker can be idle while its result still waits as a queued call.
    // Those calls are delivered by processEvents, so this has to run on the controller's thread,
    // and sleeping alone would never end the loop.
    while (jobsInFlight_ > 0 || packageWorker_.pending() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
}

}  // namespace vorlind::app
