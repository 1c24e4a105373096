// The frame's worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mosaic/worker_pool.h"

namespace vorlind {
namespace {

TEST(WorkerPool, EveryItemRunsOnceForAnyThreadCount) {
    WorkerPool pool(3);
    EXPECT_EQ(pool.threads(), 4);
    // Asks for no threads, for one, for as many as the pool has and for more; with n = 0 no item
    // may run, as hits is then empty.
    for (int threads : {0, 1, 2, 4, 9})
        for (int n : {0, 1, 3, 100}) {
            std::vector<std::atomic<int>> hits(n);
            pool.parallelFor(n, threads, [&](int i) { ++hits[i]; });
            for (int i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, item " << i;
        }
}

TEST(WorkerPool, CallsFromSeveralThreadsTakeTurns) {
    WorkerPool pool(2);
    std::atomic<int> total = 0;
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            // The four callers share one pool, so their calls overlap; a lost or doubled item
            // would move the total off 4 * 50 * 20 = 4000.
            for (int round = 0; round < 50; ++round) pool.parallelFor(20, 3, [&](int) { ++total; });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 50 * 20);
}

}  // namespace
}  // namespace vorlind
