// The CPU priority: every thread of the process takes the nice value, those started before the change
// and after it; a value the user may not take gives the nearest allowed one.
#include "pipeline/process_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vorlind {
namespace {

int niceOf(pid_t thread) {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

pid_t ownThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Runs `body` in a child process (its priority changes stay there); true when it returned true.
template <typename Body>
bool inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Leaves the rights to raise the priority (root's capability) and allows nice values down to
// 20 - `niceLimit`. False when this process cannot set that limit.
bool withoutTheRight(rlim_t niceLimit) {
    const rlimit limit{niceLimit, niceLimit};
    if (::setrlimit(RLIMIT_NICE, &limit) != 0) return false;
    if (::getuid() == 0 && ::setuid(65534) != 0) return false;
    return true;
}

TEST(Priority, SliderValuesMapToNiceValues) {
    const std::pair<int, std::optional<int>> cases[] = {
        {1, 19}, {2, 0}, {3, -10}, {4, -20}, {0, std::nullopt}, {5, std::nullopt}};
    for (const auto& [slider, nice] : cases) EXPECT_EQ(niceForPriority(slider), nice) << slider;
}

TEST(Priority, NearestAllowedValue) {
    struct Case {
        int wanted, current, lowest, nearest;
    };
    const Case cases[] = {
        {19, 0, 20, 19},    // a higher value is always allowed
        {-20, 0, 20, 0},    // no right at all: stays where it is
        {-20, 0, -5, -5},   // down to what RLIMIT_NICE allows
        {-10, 10, 15, 10},  // the limit lies above the current value: stays
        {0, 19, 5, 5},      // part of the way back
        {0, 19, -20, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestAllowedNice(c.wanted, c.current, c.lowest), c.nearest)
            << c.wanted << " from " << c.current << " down to " << c.lowest;
}

TEST(Priority, EveryThreadFollowsIncludingLaterOnes) {
    EXPECT_TRUE(inChild([] {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        pid_t earlier = 0;
        std::thread before([&] {
            std::unique_lock lock(m);
            earlier = ownThreadId();
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return earlier != 0; });
        }
        const auto outcome = setProcessPriority(1);
        bool ok = outcome && !outcome->refused() && outcome->applied == 19;
        ok = ok && niceOf(0) == 19 && niceOf(earlier) == 19;
        int later = 0;
        std::thread after([&] { later = niceOf(0); });
        after.join();
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        before.join();
        return ok && later == 19 && !setProcessPriority(7).has_value() && niceOf(0) == 19;
    }));
}

TEST(Priority, RefusedValueKeepsTheNearestAllowed) {
    struct Case {
        const char* name;
        int niceLimit;  // RLIMIT_NICE
        int start;      // the nice value before
        int slider;
        int applied;
    };
    const Case cases[] = {
        {"no right: realtime keeps normal", 0, 0, 4, 0},
        {"no right: back from idle stays idle", 0, 19, 2, 19},
        {"limit down to -5: high gives -5", 25, 0, 3, -5},
    };
    for (const Case& c : cases) {
        if (c.niceLimit > 0 && !inChild([&] {
                const rlimit limit{static_cast<rlim_t>(c.niceLimit), static_cast<rlim_t>(c.niceLimit)};
                return ::setrlimit(RLIMIT_NICE, &limit) == 0;
            })) {
            std::cout << "skipped \"" << c.name << "\": RLIMIT_NICE cannot be raised here\n";
            continue;
        }
        EXPECT_TRUE(inChild([&] {
            if (::setpriority(PRIO_PROCESS, 0, c.start) != 0 || !withoutTheRight(c.niceLimit)) return false;
            const auto outcome = setProcessPriority(c.slider);
            return outcome && outcome->refused() && outcome->applied == c.applied && niceOf(0) == c.applied;
        })) << c.name;
    }
}

}  // namespace
}  // namespace vorlind
