// LiveSession: the session's thread, its commands and its results.
#include "pipeline/live_session.h"

#include <cassert>
#include <future>
#include <stdexcept>
#include <utility>

#include "mosaic/pointer_picture.h"
#include "pipeline/recorder.h"

namespace vorlind {

// Runs commands and frames one at a time on a single thread, so the dispatch and the engine state
// need no lock of their own. Snapshots, commands and the recorder pointer are handed over under
// one mutex and picked up by the loop, commands ahead of the frame in each round. makeFrame leaves
// its result in a single slot that a newer one overwrites. Pictures are built outside the mutex,
// so publishing or taking a result does not wait for a frame.
LiveSession::LiveSession(MosaicState& state)
    : state_(state), dispatch_(state), params_(std::make_shared<const Snapshot>()), current_(params_) {}

LiveSession::~LiveSession() {
    // Joining the thread alone would not do: the source still holds a wake callback that captures
    // this, and stop() removes it.
    stop();
}

void LiveSession::start(LiveSource& source, std::function<void()> resultWake) {
    // A run still going ends first, while source_ still names the old source whose callback must
    // be removed.
    stop();
    {
        std::lock_guard lock(mutex_);
        source_ = &source;
        resultWake_ = std::move(resultWake);
        threadRunning_ = true;
        frameWaiting_ = true;  // a frame may be waiting already
    }
    source.frames().setWake([this] {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the loop's
            // check of its condition and its wait.
            std::lock_guard lock(mutex_);
            frameWaiting_ = true;
        }
        wake_.notify_one();
    });
    thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
}

void LiveSession::stop() {
    // Also covers a stop before the first start, when source_ is still null.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    thread_ = {};
    source_->frames().setWake({});
    // result_ is left alone, so what the last frame made can still be taken after the stop.
    std::lock_guard lock(mutex_);
    commands_.clear();
    resultWake_ = nullptr;
    threadRunning_ = false;
    current_ = params_;
}

std::uint64_t LiveSession::publish(LiveParams params) {
    std::lock_guard lock(mutex_);
    // The count is raised first: the first publish returns 1, and 0 stays with the default
    // snapshot from the constructor.
    params_ = std::make_shared<const Snapshot>(Snapshot{std::move(params), ++generation_});
    // While the thread runs, current_ is its own and is read without the lock, so it is replaced
    // here only between runs.
    if (!threadRunning_) current_ = params_;
    return generation_;
}

void LiveSession::post(Command command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    wake_.notify_one();
}

void LiveSession::call(const Command& command) {
    if (!thread_.joinable()) {
        command(dispatch_, state_);
        return;
    }
    // On the session's thread the wait below would block the very thread that has to run the
    // command.
    assert(std::this_thread::get_id() != thread_.get_id());
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    // Capturing locals by reference works because done.get() holds this call open until the
    // command has run.
    post([&command, &ran](FrameDispatch& d, MosaicState& s) {
        try {
            command(d, s);
            ran.set_value();
        } catch (...) {
            // The exception is rethrown to the caller by done.get() instead of leaving the
            // thread's function, which would end the program.
            ran.set_exception(std::current_exception());
        }
    });
    done.get();
}

void LiveSession::setRecorder(VideoRecorder* recorder) {
    std::lock_guard lock(mutex_);
    recorder_ = recorder;  // a frame taken from now on reads it; a run restarted keeps it
}

std::optional<LiveResult> LiveSession::takeResult() {
    std::lock_guard lock(mutex_);
    return std::exchange(result_, std::nullopt);
}

std::optional<LiveResult> LiveSession::waitResult(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns at once when a result is already waiting; the condition also filters out spurious
    // wake-ups.
    resultArrived_.wait_for(lock, limit, [&] { return result_.has_value(); });
    return std::exchange(result_, std::nullopt);
}

std::uint64_t LiveSession::resultsDropped() const {
    std::lock_guard lock(mutex_);
    return resultsDropped_;
}

std::uint64_t LiveSession::framesMade() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void LiveSession::loop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [&] { return frameWaiting_ || !commands_.empty(); });
        // Tested before the queue is taken, so a stop drops waiting commands even when they are
        // what ended the wait.
        if (stop.stop_requested()) return;
        std::deque<Command> commands = std::exchange(commands_, {});
        // Cleared before the mailbox is read: a frame arriving in between sets it again, which
        // costs at most an empty take, not a missed frame.
        const bool frameWaiting = std::exchange(frameWaiting_, false);
        current_ = params_;  // what the commands read through inFlight()
        lock.unlock();
        // Runs unlocked, since a command may itself call publish() or post(), which lock the
        // mutex.
        for (Command& c : commands) c(dispatch_, state_);
        if (frameWaiting) {
            if (std::optional<Frame> frame = source_->frames().take()) {
                std::shared_ptr<const Snapshot> snapshot;
                VideoRecorder* recorder = nullptr;
                {
                    std::lock_guard take(mutex_);
                    snapshot = params_;  // the newest, once for the whole frame
                    recorder = recorder_;
                }
                current_ = snapshot;
                makeFrame(std::move(*frame), *snapshot, recorder);
            }
        }
        lock.lock();
    }
}

void LiveSession::makeFrame(Frame frame, const Snapshot& snapshot, VideoRecorder* given) {
    const LiveSource::Kind kind = source_->kind();
    LiveResult r;
    r.kind = kind;
    r.clockUs = frame.clockUs;
    r.paramsGeneration = snapshot.generation;
    if (kind == LiveSource::Kind::Camera) {
        // Both are needed to record: the snapshot's flag and a recorder that is set and open.
        VideoRecorder* recorder = snapshot.params.record ? given : nullptr;
        if (recorder != nullptr && !recorder->isOpen()) recorder = nullptr;
        try {
            r.result = dispatch_.cameraFrame(std::move(frame.picture), snapshot.params.dispatch, recorder);
        } catch (const std::runtime_error& e) {
            // The recording is lost; the owner is told and puts the button up.
            r.recordingError = e.what();
            // Keeps the early return below from swallowing the error before it reaches the owner.
            r.result.handled = true;
            std::lock_guard lock(mutex_);
            // setRecorder() may have put in another recorder during this frame; that one must
            // stay.
            if (recorder_ == given) recorder_ = nullptr;
        }
        r.similarity = dispatch_.frameSimilarity();
        if (snapshot.params.dispatch.motionMode()) {
            std::unique_ptr<GreyPicture> difference = differences_->get();
            *difference = dispatch_.motion().difference();
            r.motion = differences_->share(std::move(difference));
        }
    } else {
        r.result = dispatch_.fileFrame(std::move(frame.picture), snapshot.params.dispatch);
    }
    if (!r.result.handled) return;  // a frame for the source that is not active: nothing changed
    r.frameRate = dispatch_.frameRate().frameRate();
    r.frameCount = dispatch_.frameRate().frameCount();
    r.countStart = dispatch_.frameRate().countStart();
    // The engine keeps writing into its own output: the views get pictures of their own, made here.
    const auto copy = [this](const Picture& p) {
        std::unique_ptr<Picture> out = pictures_->get();
        *out = p;  // reuses the memory of a picture of the same size
        return pictures_->share(std::move(out));
    };
    // Drawn before the copy, so the output picture and the display image scaled from it both show
    // it.
    if (outputHook_) outputHook_(dispatch_.output());
    r.output = copy(dispatch_.output());
    r.source = copy(kind == LiveSource::Kind::Camera ? dispatch_.cameraPicture() : dispatch_.filePicture());
    if (snapshot.params.displayWidth > 0 && snapshot.params.displayHeight > 0) {
        std::unique_ptr<DisplayImage> image = images_->get();
        makeDisplayImage(*r.output, snapshot.params.displayWidth, snapshot.params.displayHeight, *image);
        r.display = images_->share(std::move(image));
    }
    const Rect fitted = fittedRect(r.source->width(), r.source->height(), snapshot.params.sourceViewWidth,
                                   snapshot.params.sourceViewHeight);
    if (fitted.w > 0 && fitted.h > 0) {
        std::unique_ptr<DisplayImage> image = images_->get();
        makeDisplayImage(*r.source, fitted.w, fitted.h, *image);
        r.sourceDisplay = images_->share(std::move(image));
    }
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        r.sequence = ++made_;
        // A lost recording is told even when the result that carried it is replaced untaken.
        if (result_ && r.recordingError.empty()) r.recordingError = std::move(result_->recordingError);
        if (result_) ++resultsDropped_;
        // Only an empty slot wakes the owner. With three frames made before a take, there is one
        // wake, two results are dropped and the third is taken.
        if (!result_) wake = resultWake_;
        result_ = std::move(r);
    }
    resultArrived_.notify_all();
    // Called after the lock is released, so the callback can take the result straight away without
    // deadlock.
    if (wake) wake();
}

}  // namespace vorlind
