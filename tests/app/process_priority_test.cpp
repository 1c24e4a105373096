// The CPU priority: every thread of the process takes the nice value, those started before the change
// and after it; a value the user may not take gives the nearest allowed one.
#include <QtTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/process_priority.h"

using vorlind::app::nearestAllowedNice;
using vorlind::app::setProcessPriorityClass;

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

}  // namespace

class ProcessPriorityTest : public QObject {
    Q_OBJECT
  private slots:
    void nearestAllowedValue() {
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
        for (const Case& c : cases) QCOMPARE(nearestAllowedNice(c.wanted, c.current, c.lowest), c.nearest);
    }

    void everyThreadFollowsIncludingLaterOnes() {
        QVERIFY(inChild([] {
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
            const auto outcome = setProcessPriorityClass(1);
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
            return ok && later == 19 && !setProcessPriorityClass(7).has_value() && niceOf(0) == 19;
        }));
    }

    void refusedValueKeepsTheNearestAllowed_data() {
        QTest::addColumn<int>("niceLimit");  // RLIMIT_NICE
        QTest::addColumn<int>("start");      // the nice value before
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("applied");
        QTest::newRow("no right: realtime keeps normal") << 0 << 0 << 4 << 0;
        QTest::newRow("no right: back from idle stays idle") << 0 << 19 << 2 << 19;
        QTest::newRow("limit down to -5: high gives -5") << 25 << 0 << 3 << -5;
    }
    void refusedValueKeepsTheNearestAllowed() {
        QFETCH(int, niceLimit);
        QFETCH(int, start);
        QFETCH(int, slider);
        QFETCH(int, applied);
        if (niceLimit > 0 && !inChild([&] {
                const rlimit limit{static_cast<rlim_t>(niceLimit), static_cast<rlim_t>(niceLimit)};
                return ::setrlimit(RLIMIT_NICE, &limit) == 0;
            }))
            QSKIP("RLIMIT_NICE cannot be raised here");
        QVERIFY(inChild([&] {
            if (::setpriority(PRIO_PROCESS, 0, start) != 0 || !withoutTheRight(niceLimit)) return false;
            const auto outcome = setProcessPriorityClass(slider);
            return outcome && outcome->refused() && outcome->applied == applied && niceOf(0) == applied;
        }));
    }
};

QTEST_GUILESS_MAIN(ProcessPriorityTest)
#include "process_priority_test.moc"
