// The priority class of the program's own process.
#include "app/process_priority.h"

#include <sys/resource.h>

namespace vorlind::app {

std::optional<int> niceForPriorityClass(int sliderValue) {
    static constexpr int kNice[] = {19, 0, -10, -20};
    if (sliderValue < 1 || sliderValue > 4) return std::nullopt;
    return kNice[sliderValue - 1];
}

void setProcessPriorityClass(int sliderValue) {
    if (const auto nice = niceForPriorityClass(sliderValue)) (void)setpriority(PRIO_PROCESS, 0, *nice);
}

}  // namespace vorlind::app
