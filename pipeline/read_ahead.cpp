/*
 * A worker thread and the caller share one mutex and condition variable: run() fills a bounded
 * queue, and read() empties it in order and hands used pictures back. The end or an exception is
 * noted apart from the queue, so frames already decoded are delivered first.
 */
#include "pipeline/read_ahead.h"

#include <algorithm>
#include <utility>

namespace vorlind {

// The thread is the last member declared, so all that run() uses exists before it starts. A depth
// of 0 would leave run() waiting without reading, hence at least 1.
ReadAhead::ReadAhead(VideoReader& reader, int depth)
    : reader_(reader), depth_(static_cast<std::size_t>(std::max(depth, 1))), thread_([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        changed_.notify_all();
    }
    // Joined with the lock released, as run() needs it to see the stop; a decode under way
    // finishes first.
    thread_.join();
}

void ReadAhead::run() {
    for (;;) {
        Frame f;
        {
            std::unique_lock lock(m_);
            changed_.wait(lock, [&] { return ready_.size() < depth_ || stopping_; });
            if (stopping_) return;
            if (!spare_.empty()) {
                f.picture = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Decoded without the lock, so read() can take ready frames meanwhile.
        bool more = false;
        std::exception_ptr error;
        try {
            more = reader_.read(f.picture, f.timestampUs, f.durationUs);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m_);
        if (more) {
            ready_.push_back(std::move(f));
        } else {
            error_ = error;
            ended_ = true;
        }
        changed_.notify_all();
        if (!more) return;
    }
}

bool ReadAhead::read(Picture& out, std::int64_t& timestampUs, std::int64_t& durationUs) {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
        // The exchange clears the error: it is thrown once, and later calls return false.
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return false;
    }
    if (!out.empty() && spare_.size() < depth_) spare_.push_back(std::move(out));
    Frame& f = ready_.front();
    out = std::move(f.picture);
    timestampUs = f.timestampUs;
    durationUs = f.durationUs;
    ready_.pop_front();
    changed_.notify_all();
    return true;
}

}  // namespace vorlind
