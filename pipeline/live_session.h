// LiveSession: the live frame path on a thread of its own.
//
// One session owns the frame dispatch (cut, count, motion, the engine's output, the recorder
// hand-off) and runs it one frame at a time on its thread: a frame is finished before the next is
// taken from the source's mailbox. The engine's worker pool still shares the work of one frame.
//
// The owner (the window) never touches the dispatch while the session runs. It talks to it three ways:
// - publish(): an immutable snapshot of the parameters; each frame reads the newest snapshot once, at
//   its start, so a change shows in the next frame and never in half of one;
// - post(): a command that runs on the session's thread, before any frame taken after it was posted
//   (pointer painting, a library loaded, the idle logo, recording started or stopped);
// - takeResult(): what the newest frame made, as shared immutable pictures the views paint as they are.
//   A result the owner has not taken when the next is ready is replaced and counted (resultsDropped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"
#include "pipeline/dispatch.h"
#include "pipeline/display_image.h"
#include "pipeline/frame_mailbox.h"
#include "pipeline/live_source.h"
#include "pipeline/motion.h"

namespace vorlind {

class VideoRecorder;

// The parameters one frame reads: the window's controls as they stood when it published them.
struct LiveParams {
    DispatchParams dispatch;
    bool record = false;  // RecBtn down: frames go to the recorder given by setRecorder()
    // The size the output view paints the output at (its fitted rectangle); 0: no display image is made.
    int displayWidth = 0, displayHeight = 0;
    // The size of the source's view (the camera's or the file's picture): the source is fitted into it.
    int sourceViewWidth = 0, sourceViewHeight = 0;
    // The text a text mosaic spells: what the state's textMosaic hook reads through inFlight().
    std::u32string text;
};

// What one frame made. The pictures are shared and never change; a view keeps them while it shows them.
struct LiveResult {
    std::shared_ptr<const Picture> output;              // the output picture after this frame
    std::shared_ptr<const Picture> source;              // the source's picture as the dispatch cut it
    std::shared_ptr<const DisplayImage> display;        // the output at the view's size, when asked for
    std::shared_ptr<const DisplayImage> sourceDisplay;  // the source at its view's size, when asked for
    FrameResult result;
    LiveSource::Kind kind = LiveSource::Kind::Camera;
    std::int64_t clockUs = 0;            // Frame::clockUs of the frame
    std::uint64_t sequence = 0;          // frames the session made, from 1
    std::uint64_t paramsGeneration = 0;  // the snapshot the frame read (publish() counts from 1)
    double similarity = 0;               // FrameSimilarity of a camera frame
    // The difference of the last two camera pictures, grey, when the frame was made in a motion mode.
    std::shared_ptr<const GreyPicture> motion;
    // The frame count as it stood after this frame.
    double frameRate = 0;
    int frameCount = 0;
    FrameRateCounter::Clock::time_point countStart{};
    // The recorder failed on this frame, or on one whose result was replaced: the recording is lost.
    std::string recordingError;
};

// Hands out shared immutable objects whose memory comes back for reuse once the last holder lets go
// (a picture of a frame's size is megabytes: allocating and clearing one a frame costs more than
// filling it). Any thread may let go; the pool outlives every object it handed out.
template <typename T>
class RecyclingPool : public std::enable_shared_from_this<RecyclingPool<T>> {
  public:
    // An object to fill: one that came back, or a new one.
    std::unique_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<T>();
        std::unique_ptr<T> out = std::move(free_.back());
        free_.pop_back();
        return out;
    }
    // Shares a filled object; it comes back here when the last holder lets go.
    std::shared_ptr<const T> share(std::unique_ptr<T> object) {
        std::weak_ptr<RecyclingPool> self = this->weak_from_this();
        return std::shared_ptr<const T>(object.release(), [self](const T* done) {
            std::unique_ptr<T> back(const_cast<T*>(done));
            if (auto pool = self.lock()) {
                std::lock_guard lock(pool->mutex_);
                if (pool->free_.size() < kKept) pool->free_.push_back(std::move(back));
            }
        });
    }

  private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

class LiveSession {
  public:
    // Runs on the session's thread with the session's dispatch and the engine's state.
    using Command = std::function<void(FrameDispatch&, MosaicState&)>;

    // `state` belongs to the session while it runs: the owner changes it through commands only.
    explicit LiveSession(MosaicState& state);
    ~LiveSession();  // stop()
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Starts taking the frames of `source`; `resultWake` is called on the session's thread when a
    // result arrives in an empty slot (cheap, never blocking: a queued call to the owner). The source
    // must outlive the run.
    void start(LiveSource& source, std::function<void()> resultWake);
    // Ends the run: a frame in flight is finished, commands not yet run are dropped, the thread joined.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Any thread. The newest snapshot wins; its generation is returned.
    std::uint64_t publish(LiveParams params);
    void post(Command command);
    // Owner: runs `command` as post() does and returns once it has run (at once, here, when the
    // session is not running). For the rare events that need the dispatch's answer now; it waits for
    // a frame in flight. Never from a command.
    void call(const Command& command);
    // The session's thread (a command, a frame, the hooks a frame calls): the snapshot the frame being
    // made reads, or for a command the newest one. Before start() or after stop(): the newest.
    const LiveParams& inFlight() const { return current_->params; }
    // Before start() only: runs on the session's thread on each output made, before it is handed on
    // (a picture drawn over the mosaic).
    void setOutputHook(std::function<void(Picture& output)> hook) { outputHook_ = std::move(hook); }
    // The recorder frames go to while a snapshot says record; null: none. Taken with the snapshot at a
    // frame's start, as publish() is, and kept over a stop and start; a frame in flight keeps the one
    // it took (a call() made after this returns once that frame is done).
    void setRecorder(VideoRecorder* recorder);

    // Owner: the newest result, if one arrived since the last take.
    std::optional<LiveResult> takeResult();
    // Owner: waits until a result arrives and takes it; nothing when none came within `limit` (a
    // frame for the inactive source makes none). For a caller that hands one frame on and needs what
    // it made (tests, a run driven frame by frame).
    std::optional<LiveResult> waitResult(std::chrono::milliseconds limit);
    std::uint64_t resultsDropped() const;
    std::uint64_t framesMade() const;

    // Before start() or after stop() only: the dispatch itself, for a run without a thread.
    FrameDispatch& dispatch() { return dispatch_; }

  private:
    struct Snapshot {
        LiveParams params;
        std::uint64_t generation = 0;
    };
    void loop(const std::stop_token& stop);
    void makeFrame(Frame frame, const Snapshot& snapshot, VideoRecorder* recorder);

    MosaicState& state_;
    FrameDispatch dispatch_;
    std::shared_ptr<RecyclingPool<Picture>> pictures_ = std::make_shared<RecyclingPool<Picture>>();
    std::shared_ptr<RecyclingPool<DisplayImage>> images_ = std::make_shared<RecyclingPool<DisplayImage>>();
    std::shared_ptr<RecyclingPool<GreyPicture>> differences_ = std::make_shared<RecyclingPool<GreyPicture>>();
    LiveSource* source_ = nullptr;
    VideoRecorder* recorder_ = nullptr;  // under mutex_: taken with the snapshot at a frame's start
    std::function<void(Picture&)> outputHook_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool frameWaiting_ = false;
    std::deque<Command> commands_;
    std::shared_ptr<const Snapshot> params_;
    std::shared_ptr<const Snapshot> current_;  // inFlight(): the session's thread's while it runs
    bool threadRunning_ = false;               // between start() and stop(): current_ is the thread's
    std::condition_variable resultArrived_;
    std::optional<LiveResult> result_;
    std::function<void()> resultWake_;
    std::uint64_t resultsDropped_ = 0, made_ = 0, generation_ = 0;

    std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace vorlind
