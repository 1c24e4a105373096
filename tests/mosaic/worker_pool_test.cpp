// The frame's worker threads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "mosaic/worker_pool.h"
#include "temp_dir.h"

namespace vorlind {
namespace {

// Checks how WorkerPool shares loop items among its threads and how cgroupCoreLimit turns cgroup
// files into a core count. Callbacks run on several threads at once, so they record through
// atomics or under a lock, and the tests read the results only after parallelFor has returned or
// the callers have been joined. The shared pool's size needs a process started under the right
// affinity, so that test starts this program again and reads the answer from its exit status.
TEST(WorkerPool, EveryItemRunsOnceForAnyThreadCount) {
    WorkerPool pool(3);
    EXPECT_EQ(pool.threads(), 4);
    for (int threads : {0, 1, 2, 4, 9})
        for (int n : {0, 1, 3, 100}) {
            // Sized once and never grown, because atomics can be neither copied nor moved.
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
            for (int round = 0; round < 50; ++round) pool.parallelFor(20, 3, [&](int) { ++total; });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4 * 50 * 20);
}

TEST(WorkerPool, ThreadsBeyondTheItemsOrTheWorkersAreNotUsed) {
    WorkerPool pool(3);
    // Each row holds the items, the threads asked for and the most that may take part, which is
    // the smallest of items, request and pool size: {2, 4, 2} is held by the items, {10, 9, 4} by
    // the pool of 4, {10, 2, 2} by the request.
    for (const auto& [n, threads, most] : {std::tuple{2, 4, 2}, {10, 9, 4}, {10, 2, 2}, {1, 4, 1}}) {
        std::mutex m;
        std::set<std::thread::id> seen;
        // Each item waits a little so that every thread the call uses gets one.
        pool.parallelFor(n, threads, [&](int) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Locked after the sleep, so that the waits of different threads overlap instead of
            // queueing.
            std::lock_guard lock(m);
            seen.insert(std::this_thread::get_id());
        });
        // Only an upper bound, since scheduling may let fewer threads take items.
        EXPECT_LE(static_cast<int>(seen.size()), most) << n << " items, " << threads << " threads";
    }
}

// The process-wide pool of a program started on k of the allowed CPUs has k threads: the child is
// this test program, started again with a restricted affinity, reporting through its exit status.
TEST(WorkerPool, SharedPoolFollowsTheAllowedCores) {
    // In the child the test ends here. The check must stay ahead of the fork, or each child would
    // start children of its own.
    if (std::getenv("VORLIND_POOL_CHILD")) std::_Exit(WorkerPool::shared().threads());
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    for (int k : {1, 2}) {
        if (k > static_cast<int>(cpus.size())) continue;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int i = 0; i < k; ++i) CPU_SET(cpus[static_cast<std::size_t>(i)], &set);
            // The affinity survives execl, so the new program starts with k CPUs. The statuses 100
            // and 101 cannot be mistaken for a pool of 1 or 2 threads.
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(100);
            setenv("VORLIND_POOL_CHILD", "1", 1);
            freopen("/dev/null", "w", stdout);  // the child's own test report
            execl("/proc/self/exe", "worker_pool_child",
                  "--gtest_filter=WorkerPool.SharedPoolFollowsTheAllowedCores", static_cast<char*>(nullptr));
            _exit(101);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // A CPU quota smaller than k lowers it further, as it does for this process.
        EXPECT_EQ(WEXITSTATUS(status), std::min(k, usableCores())) << k << " CPUs allowed";
    }
}

TEST(CgroupCoreLimit, TheStrictestQuotaFromTheCgroupUpRoundedUp) {
    struct Case {
        const char* name;
        std::string procCgroup;
        std::vector<std::pair<std::string, std::string>> cpuMax;  // folder under the root, content
        std::optional<int> cores;
    };
    // Cores are quota divided by period, rounded up: 150000 / 100000 = 1.5 gives 2, and 250000 /
    // 100000 = 2.5 gives 3.
    const Case cases[] = {
        {"no quota", "0::/app\n", {{"app", "max 100000\n"}}, std::nullopt},
        {"one and a half cores", "0::/app\n", {{"app", "150000 100000\n"}}, 2},
        {"half a core", "0::/app\n", {{"app", "50000 100000\n"}}, 1},
        {"quota of the parent", "0::/a/b\n", {{"a/b", "max 100000"}, {"a", "300000 100000"}}, 3},
        {"stricter parent", "0::/a/b\n", {{"a/b", "400000 100000"}, {"a", "200000 100000"}}, 2},
        {"stricter child", "0::/a/b\n", {{"a/b", "100000 100000"}, {"a", "200000 100000"}}, 1},
        {"no cpu.max files", "0::/a\n", {}, std::nullopt},
        {"unreadable value", "0::/a\n", {{"a", "lots 100000"}}, std::nullopt},
        {"zero period", "0::/a\n", {{"a", "100000 0"}}, std::nullopt},
        {"cgroup v1 lines only", "4:cpu,cpuacct:/a\n", {{"a", "100000 100000"}}, std::nullopt},
        {"v2 line among v1 lines", "4:cpu:/x\n0::/a\n", {{"a", "250000 100000"}}, 3},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        for (const auto& [folder, content] : c.cpuMax) {
            std::filesystem::create_directories(root.path() / folder);
            // The temporary stream closes at the end of this statement, so the content is written
            // before cgroupCoreLimit reads it.
            std::ofstream(root.path() / folder / "cpu.max") << content;
        }
        EXPECT_EQ(cgroupCoreLimit(c.procCgroup, root.path()), c.cores) << c.name;
    }
}

}  // namespace
}  // namespace vorlind
