// The priority of the program's own process: the nice value of every thread.
#include "pipeline/process_priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace vorlind {

namespace {

std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        ids.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
        return ids;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const int id = std::atoi(entry->d_name);
        if (id > 0) ids.insert(id);
    }
    ::closedir(dir);
    return ids;
}

// Sets `nice` on every thread; false when the system refused it for any. A thread that started while
// the list was gone through is caught by the next pass (or took the value of its starter).
bool setNiceOfEveryThread(int nice) {
    bool allowed = true;
    std::set<pid_t> done;
    for (int pass = 0; pass < 4; ++pass) {
        bool fresh = false;
        for (const pid_t id : threadIds()) {
            if (!done.insert(id).second) continue;
            fresh = true;
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(id), nice) != 0 && errno != ESRCH)
                allowed = false;
        }
        if (!fresh) break;
    }
    return allowed;
}

int lowestAllowedNice() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return 19;
    if (limit.rlim_cur == RLIM_INFINITY) return -20;
    return std::clamp(20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)), -20, 19);
}

}  // namespace

std::optional<int> niceForPriority(int level) {
    switch (level) {
        case 1:
            return 19;
        case 2:
            return 0;
        case 3:
            return -10;
        case 4:
            return -20;
        default:
            return std::nullopt;
    }
}

int nearestAllowedNice(int wanted, int current, int lowestAllowed) {
    if (wanted >= current) return wanted;
    return std::max(wanted, std::min(current, lowestAllowed));
}

std::optional<PriorityOutcome> setProcessPriority(int level) {
    const auto wanted = niceForPriority(level);
    if (!wanted) return std::nullopt;
    PriorityOutcome outcome{*wanted, *wanted};
    if (setNiceOfEveryThread(*wanted)) return outcome;
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    outcome.applied = nearestAllowedNice(*wanted, current, lowestAllowedNice());
    setNiceOfEveryThread(outcome.applied);
    outcome.applied = ::getpriority(PRIO_PROCESS, 0);
    return outcome;
}

}  // namespace vorlind
