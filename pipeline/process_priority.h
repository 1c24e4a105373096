// The priority of the program's own process, by level 1..4. On Linux the nice value
// belongs to each thread, so it is given to every thread of the process; a thread started later
// takes the value of the thread that starts it.
#pragma once

#include <optional>

namespace vorlind {

// The nice value of a priority level: 1 = idle (19), 2 = normal (0), 3 = high (-10),
// 4 = realtime (-20); nothing for other values.
std::optional<int> niceForPriority(int level);

// The nice value nearest to `wanted` that a thread now at `current` may take when the system refuses
// `wanted`: a higher value is always allowed, a lower one only down to `lowestAllowed` (from
// RLIMIT_NICE), and never below `current` unless that limit allows it.
int nearestAllowedNice(int wanted, int current, int lowestAllowed);

struct PriorityOutcome {
    int wanted = 0;   // the level's nice value
    int applied = 0;  // the nice value every thread now has
    bool refused() const { return applied != wanted; }
};

// Gives every thread of the process the nice value of the level, or the nearest allowed one when the
// system refuses it. Nothing for levels outside 1 to 4.
std::optional<PriorityOutcome> setProcessPriority(int level);

}  // namespace vorlind
