// Independent mosaic frames made several at once, handed back in order.
#include "cli/frames_ahead.h"

#include <stdexcept>
#include <utility>

namespace vorlind::cli {

// Makes the outputs of independent frames on several worker threads and returns them in the order
// given. put() numbers and queues a frame, a worker passes it to makeIndependent() with its own
// MosaicState, and take() waits for the next number. One mutex guards the queue, the finished
// outputs, the reusable pictures and the first error; one condition variable wakes both the
// workers and take().
FramesAhead::FramesAhead(const FrameEngine& engine, int threads)
    : engine_(engine), start_(engine.state().random) {
    // Zero or less still gives one worker; with none, take() would wait forever.
    const int n = std::max(threads, 1);
    for (int i = 0; i < n; ++i) {
        // Each thread's frame on that thread alone: the pool's calls take turns, frames need not.
        auto s = std::make_unique<MosaicState>(engine.state());
        s->workerThreads = 1;
        states_.push_back(std::move(s));
    }
    // Started only once states_ is filled, since each worker indexes it and reads its size.
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { work(i); });
}

FramesAhead::~FramesAhead() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void FramesAhead::put(Picture frame) {
    std::lock_guard lock(m_);
    queue_.emplace_back(given_++, std::move(frame));
    // Wakes all, as waiters for work and for outputs share changed_.
    changed_.notify_all();
}

void FramesAhead::take(Picture& out) {
    if (taken_ >= given_) throw std::logic_error("no frame to take");
    std::unique_lock lock(m_);
    // If frame 3 is done before frame 2, this goes on waiting for 2.
    changed_.wait(lock, [&] { return error_ || done_.count(taken_) != 0; });
    // The error stays set, so later calls throw too, even for finished frames.
    if (error_) std::rethrow_exception(error_);
    auto it = done_.find(taken_);
    if (!out.empty()) spare_.push_back(std::move(out));
    out = std::move(it->second);
    done_.erase(it);
    ++taken_;
}

Picture FramesAhead::usedFrame() {
    std::lock_guard lock(m_);
    if (used_.empty()) return {};
    Picture p = std::move(used_.back());
    used_.pop_back();
    return p;
}

void FramesAhead::work(int slot) {
    MosaicState& s = *states_[static_cast<std::size_t>(slot)];
    const std::uint64_t draws = engine_.drawsPerFrame();
    for (;;) {
        std::pair<std::int64_t, Picture> job;
        Picture out;
        {
            std::unique_lock lock(m_);
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            if (!spare_.empty()) {
                out = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        try {
            Random random = start_;
            // With 1000 draws a frame, frame 3 starts 3000 draws after start_, whichever thread
            // makes it.
            random.skip(static_cast<std::uint64_t>(job.first) * draws);
            s.random = random;
            engine_.makeIndependent(s, job.second, out);
            // A frame that drew otherwise (a library whose index leaves a cell no tile) would put every
            // later frame off its sequence.
            random.skip(draws);
            if (s.random.state() != random.state())
                throw std::logic_error("a frame made ahead took another number of random draws");
            std::lock_guard lock(m_);
            done_.emplace(job.first, std::move(out));
            // Four workers keep at most six used frames; further ones are freed with job.
            if (used_.size() < states_.size() + 2) used_.push_back(std::move(job.second));
        } catch (...) {
            std::lock_guard lock(m_);
            if (!error_) error_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

}  // namespace vorlind::cli
