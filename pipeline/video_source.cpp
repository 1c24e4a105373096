// VideoFileSource: the decode thread, its pacing by timestamps and the end-of-stream loop.
#include "pipeline/video_source.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "pipeline/frame_pacer.h"
#include "pipeline/video_reader.h"

namespace vorlind {

namespace {
using SteadyClock = std::chrono::steady_clock;

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch())
        .count();
}
SteadyClock::time_point atUs(std::int64_t us) {
    return SteadyClock::time_point(std::chrono::microseconds(us));
}
}  // namespace

// One connected file: its reader, the state the owner sets, and the decode thread. Everything under
// `mutex` is shared between the owner and the thread; the reader belongs to the thread once it runs.
struct VideoFileSource::Player {
    std::mutex mutex;
    std::condition_variable_any wake;
    State state = State::Stopped;
    bool seekRequested = false;
    bool ended = false;  // the stream ended; nothing more until a seek
    int pendingEvents = 0;
    bool paced = true;
    std::function<void()> eventWake;
    FrameMailbox& mailbox;
    VideoReader reader;
    FramePacer pacer;
    std::jthread thread;  // last: stopped and joined first

    Player(VideoReader&& r, FrameMailbox& box, bool pacedPlayback, std::function<void()> onEvent)
        : paced(pacedPlayback),
          eventWake(std::move(onEvent)),
          mailbox(box),
          reader(std::move(r)),
          pacer(reader.durationUs(), reader.frameRate()) {
        thread = std::jthread([this](const std::stop_token& stop) { loop(stop); });
    }

    void set(State s) {
        {
            std::lock_guard lock(mutex);
            state = s;
        }
        wake.notify_all();
    }

    // Waits under `lock` until `dueUs`; false when a seek, a pause or a stop came first.
    bool waitUntil(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, std::int64_t dueUs) {
        if (nowUs() >= dueUs) return true;
        if (wake.wait_until(lock, stop, atUs(dueUs),
                            [&] { return seekRequested || state != State::Running; }))
            return false;
        return !stop.stop_requested();
    }

    void loop(const std::stop_token& stop);
};

void VideoFileSource::Player::loop(const std::stop_token& stop) {
    Picture picture;
    std::int64_t ts = 0, duration = 0;
    bool havePending = false;    // `picture` is decoded and waits for its time
    bool endPending = false;     // the stream ended; the last frame still has its time to run
    bool passHasFrames = false;  // a frame was read since the last seek

    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (seekRequested) {
            seekRequested = false;
            ended = false;
            havePending = false;
            endPending = false;
            pacer.restart();
            passHasFrames = false;
            lock.unlock();
            const bool ok = reader.rewind();
            lock.lock();
            if (!ok) ended = true;
            continue;
        }
        if (state != State::Running || ended) {
            wake.wait(lock, stop, [&] { return seekRequested || (state == State::Running && !ended); });
            pacer.restart();
            continue;
        }
        if (endPending) {
            // The last frame is shown for its whole duration before the end is announced, so that
            // a file of one picture, or of long pictures, is not looped as fast as it decodes.
            if (paced && !waitUntil(lock, stop, pacer.endOfLastFrame())) continue;
            endPending = false;
            ended = true;
            const bool first = pendingEvents++ == 0;
            std::function<void()> notify = first ? eventWake : nullptr;
            lock.unlock();
            if (notify) notify();
            lock.lock();
            continue;
        }
        if (!havePending) {
            lock.unlock();
            const bool ok = reader.read(picture, ts, duration);
            lock.lock();
            if (ok) {
                havePending = true;
                passHasFrames = true;
            } else if (!passHasFrames) {
                // Nothing could be read from the start on (the file was cut short or emptied while
                // playing): rest here without an end-of-stream event, which would only loop the file
                // again at once and for ever. The owner's next seek tries again.
                ended = true;
            } else {
                endPending = true;
            }
            continue;  // look at the owner's requests again before delivering
        }
        // The presentation time on the steady clock: when the frame is due (unpaced: now).
        const std::int64_t dueUs = paced ? pacer.due(ts, duration, nowUs()) : nowUs();
        if (paced && !waitUntil(lock, stop, dueUs))
            continue;  // paused (the frame waits) or seeking (the frame is dropped)
        if (stop.stop_requested()) break;
        // Under the lock, so that a seek never lets an older frame in after it.
        havePending = false;
        mailbox.put(std::move(picture), ts, dueUs);
        picture = Picture();
    }
}

VideoFileSource::VideoFileSource() = default;
VideoFileSource::~VideoFileSource() {
    disconnect();
}

void VideoFileSource::setEventWake(std::function<void()> wake) {
    eventWake_ = std::move(wake);
    if (player_) {
        std::lock_guard lock(player_->mutex);
        player_->eventWake = eventWake_;
    }
}

void VideoFileSource::setPaced(bool paced) {
    paced_ = paced;
    if (player_) {
        std::lock_guard lock(player_->mutex);
        player_->paced = paced;
    }
}

bool VideoFileSource::start(const std::string& path) {
    const bool ok = connect(path);
    seekToStart();
    run();
    return ok;
}

bool VideoFileSource::connect(const std::string& path) {
    disconnect();
    VideoReader reader;
    try {
        reader.open(path);
    } catch (const Error& e) {
        error_ = e.what();
        return false;
    }
    error_.clear();
    width_ = reader.width();
    height_ = reader.height();
    frameRate_ = reader.frameRate();
    player_ = std::make_unique<Player>(std::move(reader), mailbox_, paced_, eventWake_);
    return true;
}

void VideoFileSource::disconnect() {
    player_.reset();  // stops and joins the thread
    mailbox_.clear();
    width_ = height_ = 0;
    frameRate_ = 0.0;
}

bool VideoFileSource::connected() const {
    return player_ != nullptr;
}

void VideoFileSource::run() {
    if (player_) player_->set(State::Running);
}
void VideoFileSource::pause() {
    if (player_) player_->set(State::Paused);
}
void VideoFileSource::stop() {
    if (player_) player_->set(State::Stopped);
}

void VideoFileSource::seekToStart() {
    if (!player_) return;
    {
        std::lock_guard lock(player_->mutex);
        player_->seekRequested = true;
        mailbox_.clear();
    }
    player_->wake.notify_all();
}

VideoFileSource::State VideoFileSource::state() const {
    if (!player_) return State::Stopped;
    std::lock_guard lock(player_->mutex);
    return player_->state;
}

int VideoFileSource::handleEvents(bool fileSourceActive) {
    if (!player_) return 0;
    int taken = 0;
    {
        std::lock_guard lock(player_->mutex);
        taken = player_->pendingEvents;
        player_->pendingEvents = 0;
    }
    for (int i = 0; i < taken; ++i) {
        seekToStart();
        if (fileSourceActive)
            run();
        else
            pause();
    }
    return taken;
}

int VideoFileSource::pendingEvents() const {
    if (!player_) return 0;
    std::lock_guard lock(player_->mutex);
    return player_->pendingEvents;
}

}  // namespace vorlind
