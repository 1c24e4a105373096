// A small pool of worker threads for the work inside one frame. Idle workers sleep on a condition
// variable instead of spinning, so that a frame never takes CPU away from the decode, capture and
// encode threads of the same process, nor from other programs, between frames.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlind {

class WorkerPool {
  public:
    // The process-wide pool; its workers start on first use, one fewer than the cores.
    static WorkerPool& shared();

    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads a frame can use: the workers and the caller.
    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(i) for every i in 0..n-1, on up to `threads` threads including the caller, and returns
    // when all calls have returned. Items are handed out one at a time in ascending order. `body` must
    // not throw. Calls from several threads at once run one after another.
    void parallelFor(int n, int threads, const std::function<void(int)>& body);

  private:
    void work(int index);

    std::mutex callMutex_;  // one parallelFor at a time
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* body_ = nullptr;
    int items_ = 0;
    int nextItem_ = 0;
    int helpers_ = 0;  // workers taking part in the current call
    int busy_ = 0;     // of those, still working
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vorlind
