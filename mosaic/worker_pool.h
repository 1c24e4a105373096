// A small pool of worker threads for the work inside one frame. A call wakes only the workers it
// uses, as a tree: the caller wakes two, each of them two more, so that no thread spends more than
// two wake-ups before it works. A worker that has just finished keeps watching for the next call for a short
// while (the stages of one frame follow each other within microseconds), then sleeps on a futex, so that
// between frames the pool takes no CPU away from the decode, capture and encode threads of the same process,
// nor from other programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlind {

// The cores this process may run on: the CPUs of its affinity mask, at most the cgroup's CPU quota
// (rounded up), at least 1.
int usableCores();

// The cores a cgroup v2 quota allows: the smallest ceil(quota / period) of the cpu.max files from the
// process's cgroup up to the root of the hierarchy mounted at `root`. `procCgroup` is the text of
// /proc/self/cgroup. None when no level sets a quota or the files cannot be read.
std::optional<int> cgroupCoreLimit(const std::string& procCgroup, const std::filesystem::path& root);

class WorkerPool {
  public:
    // The process-wide pool, made on first use: one worker fewer than usableCores() at that time.
    static WorkerPool& shared();

    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads a frame can use: the workers and the caller.
    int threads() const { return static_cast<int>(slots_.size()) + 1; }

    // Calls body(i) for every i in 0..n-1, on up to `threads` threads including the caller, and returns
    // when all calls have returned. Items are handed out one at a time in ascending order. `body` must
    // not throw. Any thread may call; calls from several threads at once run one after another.
    void parallelFor(int n, int threads, const std::function<void(int)>& body);

  private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> ticket{0};  // bumped to wake the worker
        std::atomic<std::uint64_t> call{0};    // the call it is wanted for, and the workers that call uses
        std::thread thread;
    };
    void work(int index);
    void wake(int slot, std::uint32_t call, int helpers);
    void join(std::uint32_t call, int index, int helpers);

    std::mutex callMutex_;  // one parallelFor at a time
    // The current call: its number (mod 2^16) in the high 16 bits, bit 15 set once the caller has closed it,
    // the workers inside it in the low bits. A worker may enter only while the call is open, and the caller
    // closes it only when no worker is inside, so no worker touches a body after its call returned.
    alignas(64) std::atomic<std::uint32_t> state_{0};
    alignas(64) std::atomic<int> nextItem_{0};
    const std::function<void(int)>* body_ = nullptr;
    int items_ = 0;
    std::uint32_t calls_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace vorlind
