/*
 * Shares a loop between the calling thread and sleeping workers. parallelFor publishes the body
 * and counters under the mutex, raises the generation and wakes the workers; they and the caller
 * then take item numbers from one counter, releasing the mutex only while the body runs.
 */
#include "mosaic/worker_pool.h"

#include <algorithm>

namespace vorlind {

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1);
    return pool;
}

WorkerPool::WorkerPool(int workers) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void WorkerPool::work(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // A worker not needed this time has still noted the generation, so it goes back to sleep
        // instead of looping.
        if (index >= helpers_) continue;
        while (nextItem_ < items_) {
            const int item = nextItem_++;
            lock.unlock();
            (*body_)(item);
            lock.lock();
        }
        if (--busy_ == 0) done_.notify_one();
    }
}

void WorkerPool::parallelFor(int n, int threads, const std::function<void(int)>& body) {
    if (n <= 0) return;
    const int helpers = std::clamp(std::min(threads, n) - 1, 0, static_cast<int>(workers_.size()));
    if (helpers == 0) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    std::lock_guard call(callMutex_);
    std::unique_lock lock(mutex_);
    body_ = &body;
    items_ = n;
    nextItem_ = 0;
    helpers_ = helpers;
    busy_ = helpers;
    ++generation_;
    wake_.notify_all();
    while (nextItem_ < items_) {
        const int item = nextItem_++;
        lock.unlock();
        body(item);
        lock.lock();
    }
    // A helper stays busy until it finds no item left, so the caller's body must outlive this
    // wait.
    done_.wait(lock, [&] { return busy_ == 0; });
    body_ = nullptr;
}

}  // namespace vorlind
