// VideoRecorder: the queue of a recording's frames and its encoder threads.
#include "pipeline/recorder.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "mosaic/rounding.h"

namespace vorlind {

int recordingRate(double frameRate) {
    if (!(frameRate >= 1.0)) return 1;  // no rate measured yet (or not a number)
    if (frameRate > 1000.0) return 1000;
    return static_cast<int>(roundHalfEven(frameRate));
}

struct VideoRecorder::Impl {
    std::unique_ptr<FrameSink> sink;
    Backlog backlog = Backlog::Wait;
    bool started = false;  // the sink knows the frame size
    int width = 0, height = 0;

    mutable std::mutex m;
    std::condition_variable changed;
    std::deque<std::pair<Picture, std::int64_t>> queue;
    std::vector<Picture> spare;  // pictures of frames done, reused for the next copies
    bool ending = false;
    bool done = false;
    std::string error;  // the encoder thread's failure; the recording is then abandoned
    std::int64_t next = 0, taken = 0, dropped = 0;
    int encoders = 1;                      // threads that take frames from the queue
    std::int64_t popped = 0, written = 0;  // frames taken from the queue, and of those written
    std::pair<Picture, std::int64_t> last{Picture(), -1};  // the frame written last
    std::function<void(const RecordingOutcome&)> onDone;
    RecordingOutcome outcome;
    std::thread worker;

    ~Impl() {
        end();
        if (worker.joinable()) worker.join();
    }

    void end() {
        std::lock_guard lock(m);
        ending = true;
        changed.notify_all();
    }

    // Takes frames from the queue in turn until the recording ends: each is compressed here (when
    // `alone`, at the same time as the other threads' frames) and written when all frames taken
    // before it are, so that the file has them in order whatever thread finishes first.
    void encode(int worker, bool alone) {
        for (;;) {
            std::pair<Picture, std::int64_t> job;
            std::int64_t turn = 0;
            {
                std::unique_lock lock(m);
                changed.wait(lock, [&] { return !queue.empty() || ending; });
                if (queue.empty()) break;
                job = std::move(queue.front());
                queue.pop_front();
                turn = popped++;
                changed.notify_all();  // room for a waiting caller
            }
            // An empty picture repeats the frame written before it, which is known at this frame's turn.
            const bool repeat = job.first.empty();
            std::span<const std::uint8_t> bytes;
            std::string failure;
            if (alone && !repeat) {
                try {
                    bytes = sink->compress(job.first, worker);
                } catch (const std::exception& e) {
                    failure = e.what();  // said at its turn: the frames before it are still written
                }
            }
            {
                std::unique_lock lock(m);
                changed.wait(lock, [&] { return written == turn || !error.empty(); });
                if (!error.empty()) continue;  // an earlier frame failed: the queue is cleared
            }
            // This thread's turn: the others wait for theirs, so the sink writes on one thread at a time.
            const Picture& picture = repeat ? last.first : job.first;
            if (failure.empty() && !picture.empty()) {
                try {
                    if (alone)
                        sink->put(repeat ? sink->compress(picture, worker) : bytes, job.second);
                    else
                        sink->add(picture, job.second);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            std::lock_guard lock(m);
            if (!failure.empty()) {
                error = failure;
                queue.clear();
                ending = true;
            } else if (repeat) {
                last.second = job.second;
            } else {
                std::swap(last, job);
            }
            ++written;
            // Every picture of the recording is queued, in the encoders' hands (their jobs and the last)
            // or spare: with room for all of them, none is freed and made anew while frames come.
            const auto room =
                static_cast<std::size_t>(kQueuedFrames) + static_cast<std::size_t>(encoders) + 1;
            if (spare.size() < room && !job.first.empty()) spare.push_back(std::move(job.first));
            changed.notify_all();
        }
    }

    // The first encoder thread: starts the others (when the sink compresses frames on their own),
    // takes its share of the frames and, when all are written, finishes the file.
    void run() {
        const bool alone = sink->compressesFramesAlone();
        std::vector<std::thread> others;
        for (int i = 1; alone && i < encoders; ++i) others.emplace_back([this, i] { encode(i, true); });
        encode(0, alone);
        for (std::thread& t : others) t.join();
        RecordingOutcome r;
        std::int64_t end = 0;
        {
            std::lock_guard lock(m);
            r.frames = taken;
            r.dropped = dropped;
            r.error = error;
            end = next;
        }
        // Frames dropped at the end keep their time too: the last frame shows until then (a gap inside
        // the file is kept by the muxer, which marks the missing frames as repeats).
        if (r.error.empty() && last.second >= 0 && end - 1 > last.second) {
            try {
                sink->add(last.first, end - 1);
            } catch (const std::exception& e) {
                r.error = e.what();
            }
        }
        if (r.error.empty() && r.frames > 0) {
            try {
                sink->finish();
            } catch (const std::exception& e) {
                r.error = e.what();
            }
        }
        if (!r.error.empty()) {
            // What was recorded stays, as far as the file holds it.
            std::string where;
            std::int64_t kept = 0;
            if (r.frames > 0) {
                try {
                    kept = sink->salvage(where);
                } catch (const std::exception&) {
                    kept = 0;
                }
            }
            r.frames = kept;
            if (kept > 0)
                r.error += "; " + where + " keeps the first " + std::to_string(kept) +
                           (kept == 1 ? " frame" : " frames");
        }
        sink.reset();  // a file without frames goes
        std::function<void(const RecordingOutcome&)> report;
        {
            std::lock_guard lock(m);
            outcome = r;
            done = true;
            report = std::move(onDone);
        }
        if (report) report(r);
    }
};

VideoRecorder::VideoRecorder() = default;

VideoRecorder::~VideoRecorder() {
    try {
        close();
    } catch (const std::exception&) {
        // Nothing can be reported from here; the unfinished file is removed.
    }
    finishing_.clear();  // waits for each
}

void VideoRecorder::open(const std::string& path, const CodecInfo& codec, int framesPerSecond,
                         Backlog backlog, int encoders) {
    impl_.reset();
    path_ = path;
    record(createAviFile(path, codec, framesPerSecond, encoders), backlog, encoders);
}

void VideoRecorder::record(std::unique_ptr<FrameSink> sink, Backlog backlog, int encoders) {
    impl_.reset();
    auto impl = std::make_unique<Impl>();
    impl->sink = std::move(sink);
    impl->backlog = backlog;
    impl->encoders = std::max(encoders, 1);
    impl->worker = std::thread([p = impl.get()] { p->run(); });
    impl_ = std::move(impl);
}

void VideoRecorder::addFrame(const Picture& frame) {
    add(frame, nullptr);
}

void VideoRecorder::addFrame(Picture&& frame) {
    add(frame, &frame);
}

void VideoRecorder::repeatFrame() {
    if (impl_ && impl_->started) add(Picture(), nullptr, true);
}

void VideoRecorder::add(const Picture& frame, Picture* take, bool repeat) {
    if (!impl_ || (frame.empty() && !repeat)) return;
    Impl& r = *impl_;
    try {
        if (!r.started) {
            // Here, not on the encoder thread: a codec that refuses the stream is told at once.
            r.sink->start(frame.width(), frame.height());
            r.started = true;
        }
        std::unique_lock lock(r.m);
        // The encoder thread failed: it ends the file with what it holds, and close says what that is.
        const auto failed = [&] {
            lock.unlock();
            close();
        };
        if (!r.error.empty()) return failed();
        const std::int64_t index = r.next++;
        if (r.queue.size() >= kQueuedFrames) {
            if (r.backlog == Backlog::Drop) {
                ++r.dropped;
                return;
            }
            r.changed.wait(lock, [&] { return r.queue.size() < kQueuedFrames || !r.error.empty(); });
            if (!r.error.empty()) return failed();
        }
        Picture copy;  // stays empty for a repeat
        if (!repeat && !r.spare.empty()) {
            copy = std::move(r.spare.back());
            r.spare.pop_back();
        }
        if (take) {
            std::swap(copy, *take);
        } else if (!repeat) {
            lock.unlock();
            copy = frame;  // reuses the spare's pixels when the size is the same
            lock.lock();
        }
        r.queue.emplace_back(std::move(copy), index);
        ++r.taken;
        r.changed.notify_all();
    } catch (...) {
        impl_.reset();
        throw;
    }
}

std::int64_t VideoRecorder::close() {
    if (!impl_) return 0;
    std::unique_ptr<Impl> impl = std::move(impl_);
    impl->end();
    impl->worker.join();
    if (!impl->outcome.error.empty()) throw RecordingError(impl->outcome.error);
    return impl->outcome.frames;
}

void VideoRecorder::finishInBackground(std::function<void(const RecordingOutcome&)> done) {
    // Recordings finished before are let go.
    std::erase_if(finishing_, [](const std::unique_ptr<Impl>& f) {
        std::lock_guard lock(f->m);
        return f->done;
    });
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->m);
        impl_->onDone = std::move(done);
    }
    impl_->end();
    finishing_.push_back(std::move(impl_));
}

bool VideoRecorder::isOpen() const {
    return impl_ != nullptr;
}

std::int64_t VideoRecorder::framesWritten() const {
    if (!impl_) return 0;
    std::lock_guard lock(impl_->m);
    return impl_->taken;
}

std::int64_t VideoRecorder::framesDropped() const {
    if (!impl_) return 0;
    std::lock_guard lock(impl_->m);
    return impl_->dropped;
}

}  // namespace vorlind
