// The heap on transparent huge pages. A picture command allocates pictures and buffers of some
// kilobytes to some megabytes and touches each once; with 4 KiB pages the kernel's page faults take
// about as long as the work itself (on a virtual machine, some microseconds each). So, before main:
// malloc takes every block below kFromHeapBelow from the main heap, which is grown once by kHeapPad,
// advised as huge pages (the system's "madvise" mode), shared by all threads, and never given back;
// a freed picture's memory is reused by the next one without a fault. Larger blocks are mapped on
// their own, aligned to 2 MiB and advised as huge pages too.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFromHeapBelow = std::size_t{64} << 20;
constexpr std::size_t kHeapPad = std::size_t{256} << 20;

std::uintptr_t roundUp(std::uintptr_t v) {
    return (v + kHugePage - 1) & ~(kHugePage - 1);
}

// A priority before the default so the heap is set up before static objects allocate much.
__attribute__((constructor(101))) void hugePageHeap() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kFromHeapBelow));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapPad));
    mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
    // A block larger than the heap's free end makes malloc grow the heap, by the pad, in one step.
    // Its memory then returns to the free end, which starts where the block did.
    void* volatile grown = std::malloc(kHugePage);  // volatile: the pair must not be optimised away
    const auto start = reinterpret_cast<std::uintptr_t>(grown);
    std::free(grown);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Growing wrote a chunk header just past the block, on a 4 KiB page: a huge page cannot start
    // below it. A filler block, never touched, takes the heap up to the next huge page boundary after
    // it, so every later block lies on pages that can be huge.
    const std::uintptr_t from = roundUp(start + kHugePage + 1);
    if (end < from + 2 * kHugePage) return;  // the heap did not grow: leave it as it is
    [[maybe_unused]] static void* volatile filler = std::malloc(from - start - 2 * sizeof(std::size_t));
    ::madvise(reinterpret_cast<void*>(from), (end - from) & ~(kHugePage - 1), MADV_HUGEPAGE);
}

void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (size >= kFromHeapBelow) {
        const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        if (void* p = std::aligned_alloc(kHugePage, rounded)) {
            ::madvise(p, rounded, MADV_HUGEPAGE);
            return p;
        }
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
