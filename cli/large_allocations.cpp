// Large blocks on transparent huge pages. A picture command allocates a few dozen pictures of some
// megabytes each and touches each once; with 4 KiB pages the kernel's page faults take about as long
// as the work itself. Blocks of kHugeFrom bytes or more are aligned to 2 MiB and advised as huge pages
// (the system's "madvise" mode); smaller ones are allocated as usual.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{1} << 20;

void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (size >= kHugeFrom) {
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
