#include "mosaic/worker_pool.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vorlind {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker keeps watching for the next call after one, and a caller for its workers' ends
// before it sleeps. Long enough to bridge the stages of one frame, short against a frame's period.
constexpr auto kSpin = std::chrono::microseconds(50);

constexpr std::uint32_t kClosed = 1u << 15;
constexpr std::uint32_t kInside = kClosed - 1;

constexpr std::uint32_t callBits(std::uint32_t call) {
    return call << 16;
}

// Spins while `still()` holds, for at most kSpin; true if it stopped holding.
template <class Still>
bool spinWhile(Still still) {
    const Clock::time_point until = Clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (!still()) return true;
            _mm_pause();
        }
        if (Clock::now() >= until) return false;
    }
}

std::optional<int> cpuMaxCores(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
    long long q = 0;
    try {
        std::size_t used = 0;
        q = std::stoll(quota, &used);
        if (used != quota.size() || q <= 0) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return static_cast<int>(std::min<long long>((q + period - 1) / period, 1 << 20));
}

}  // namespace

std::optional<int> cgroupCoreLimit(const std::string& procCgroup, const std::filesystem::path& root) {
    // The unified hierarchy's line is "0::/path".
    std::istringstream lines(procCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("0::/", 0) != 0) continue;
        std::filesystem::path dir = std::filesystem::path(line.substr(4)).relative_path();
        std::optional<int> limit;
        for (;;) {
            if (const std::optional<int> here = cpuMaxCores(root / dir / "cpu.max"))
                limit = std::min(limit.value_or(*here), *here);
            if (dir.empty()) break;
            dir = dir.parent_path();
        }
        return limit;
    }
    return std::nullopt;
}

int usableCores() {
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    std::ifstream in("/proc/self/cgroup");
    const std::string cgroup((std::istreambuf_iterator<char>(in)), {});
    if (const std::optional<int> limit = cgroupCoreLimit(cgroup, "/sys/fs/cgroup"))
        cores = std::min(cores, *limit);
    return std::max(1, cores);
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(usableCores() - 1);
    return pool;
}

WorkerPool::WorkerPool(int workers) {
    for (int i = 0; i < workers; ++i) slots_.push_back(std::make_unique<Slot>());
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i]->thread = std::thread([this, i] { work(static_cast<int>(i)); });
}

WorkerPool::~WorkerPool() {
    stopping_.store(true);
    for (auto& s : slots_) {
        s->ticket.fetch_add(1, std::memory_order_release);
        s->ticket.notify_one();
    }
    for (auto& s : slots_) s->thread.join();
}

// Slot i wakes slots 2i + 2 and 2i + 3; the caller wakes 0 and 1.
void WorkerPool::wake(int index, std::uint32_t call, int helpers) {
    if (index >= helpers) return;
    Slot& slot = *slots_[static_cast<std::size_t>(index)];
    // A parent that is late for an older call must not take back a newer call's request.
    const std::uint64_t wanted = std::uint64_t{call} << 32 | static_cast<std::uint32_t>(helpers);
    std::uint64_t had = slot.call.load(std::memory_order_relaxed);
    do {
        if (static_cast<std::int32_t>(call - static_cast<std::uint32_t>(had >> 32)) < 0) return;
    } while (!slot.call.compare_exchange_weak(had, wanted, std::memory_order_relaxed));
    slot.ticket.fetch_add(1, std::memory_order_release);
    slot.ticket.notify_one();
}

void WorkerPool::work(int index) {
    Slot& slot = *slots_[static_cast<std::size_t>(index)];
    std::uint32_t seen = 0;
    for (;;) {
        if (!spinWhile([&] { return slot.ticket.load(std::memory_order_acquire) == seen; }))
            slot.ticket.wait(seen, std::memory_order_acquire);
        const std::uint32_t ticket = slot.ticket.load(std::memory_order_acquire);
        if (ticket == seen) continue;  // woken for nothing
        seen = ticket;
        if (stopping_.load()) return;
        const std::uint64_t wanted = slot.call.load(std::memory_order_relaxed);
        join(static_cast<std::uint32_t>(wanted >> 32), index, static_cast<int>(wanted & 0xffffffffu));
    }
}

void WorkerPool::join(std::uint32_t call, int index, int helpers) {
    const std::uint32_t mine = callBits(call);
    const auto open = [mine](std::uint32_t s) {
        return (s & ~(kClosed | kInside)) == mine && !(s & kClosed);
    };
    // A call already over, or closed by a caller that did every item itself: this subtree stays asleep.
    std::uint32_t s = state_.load(std::memory_order_acquire);
    if (!open(s)) return;
    // The children first: a worker inside the call holds its caller up, so it makes no system call there.
    wake(2 * index + 2, call, helpers);
    wake(2 * index + 3, call, helpers);
    s = state_.load(std::memory_order_acquire);
    do {
        if (!open(s)) return;
    } while (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire));
    const std::function<void(int)>& body = *body_;
    for (int i; (i = nextItem_.fetch_add(1, std::memory_order_relaxed)) < items_;) body(i);
    if (((state_.fetch_sub(1, std::memory_order_release) - 1) & kInside) == 0) state_.notify_one();
}

void WorkerPool::parallelFor(int n, int threads, const std::function<void(int)>& body) {
    if (n <= 0) return;
    const int helpers = std::clamp(std::min(threads, n) - 1, 0, static_cast<int>(slots_.size()));
    if (helpers == 0) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    std::lock_guard lock(callMutex_);
    const std::uint32_t call = ++calls_;
    const std::uint32_t open = callBits(call);
    body_ = &body;
    items_ = n;
    nextItem_.store(0, std::memory_order_relaxed);
    state_.store(open, std::memory_order_release);
    wake(0, call, helpers);
    wake(1, call, helpers);
    for (int i; (i = nextItem_.fetch_add(1, std::memory_order_relaxed)) < n;) body(i);
    // Close the call once no worker is inside it; workers that come later find it closed.
    std::uint32_t s = state_.load(std::memory_order_acquire);
    for (;;) {
        if ((s & kInside) == 0) {
            if (state_.compare_exchange_weak(s, open | kClosed, std::memory_order_acquire)) break;
            continue;
        }
        if (!spinWhile([&] { return ((s = state_.load(std::memory_order_acquire)) & kInside) != 0; }))
            state_.wait(s, std::memory_order_acquire);
        s = state_.load(std::memory_order_acquire);
    }
    body_ = nullptr;
}

}  // namespace vorlind
