// The priority class of the program's own process, from the "CPU priority" slider.
#pragma once

#include <optional>

namespace vorlind::app {

// The nice value of a slider value: 1 = idle (19), 2 = normal (0), 3 = high (-10), 4 = realtime
// (-20); nothing for other values.
std::optional<int> niceForPriorityClass(int sliderValue);

// Sets the class of a slider value; other values change nothing. A refusal (no right to raise the
// priority) is ignored.
void setProcessPriorityClass(int sliderValue);

}  // namespace vorlind::app
