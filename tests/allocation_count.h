// The bytes a piece of work takes from the allocator at most, counted on every call of malloc and its
// kin in the process (its own code and every library it calls; in the sanitizer builds C++ new and the
// C library functions that a sanitizer serves itself, such as strdup, are not seen). Unlike the address
// space or the resident size this does not grow with the threads that libraries start, so a limit on it
// holds on any number of cores. Meant for a child process of its own (fork) running one piece of work.
#pragma once

#include <cstddef>

namespace vorlind::test {

// Starts counting from zero; what was allocated before is not counted.
void startAllocationCount();
// The most bytes held at once, beyond what was held at startAllocationCount(), since it was called.
std::size_t peakAllocatedBytes();
// The largest single allocation since startAllocationCount().
std::size_t largestAllocation();

}  // namespace vorlind::test
