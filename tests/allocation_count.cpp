// Counts allocations for allocation_count.h. The program's own definitions of malloc and its kin take
// the place of the C library's for every shared library too (FFmpeg, zlib, libpng, libstdc++'s operator
// new); each counts and forwards the call to the allocator that would otherwise have served it: the C
// library's, or in the sanitizer builds the sanitizer's. A sanitizer serves C++ new itself, so there
// only the C functions are counted; the C libraries allocate through those. The build defines
// VORLIND_SANITIZED in the sanitizer builds (this file itself is not instrumented: see CMakeLists.txt).
#include "allocation_count.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

extern "C" {
#ifdef VORLIND_SANITIZED
void* __interceptor_malloc(std::size_t) noexcept;
void* __interceptor_calloc(std::size_t, std::size_t) noexcept;
void* __interceptor_realloc(void*, std::size_t) noexcept;
void* __interceptor_reallocarray(void*, std::size_t, std::size_t) noexcept;
void* __interceptor_memalign(std::size_t, std::size_t) noexcept;
void* __interceptor_valloc(std::size_t) noexcept;
void* __interceptor_pvalloc(std::size_t) noexcept;
void* __interceptor_aligned_alloc(std::size_t, std::size_t) noexcept;
int __interceptor_posix_memalign(void**, std::size_t, std::size_t) noexcept;
void __interceptor_free(void*) noexcept;
int __sanitizer_get_ownership(const volatile void*);
std::size_t __sanitizer_get_allocated_size(const volatile void*);
#else
void* __libc_malloc(std::size_t) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void* __libc_memalign(std::size_t, std::size_t) noexcept;
void* __libc_valloc(std::size_t) noexcept;
void* __libc_pvalloc(std::size_t) noexcept;
void __libc_free(void*) noexcept;
std::size_t malloc_usable_size(void*) noexcept;
#endif
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> held{0};
std::atomic<long long> peak{0};
std::atomic<std::size_t> largest{0};

// The size of a block the allocator handed out (0 for one it does not know).
std::size_t blockSize(void* p) {
#ifdef VORLIND_SANITIZED
    return __sanitizer_get_ownership(p) ? __sanitizer_get_allocated_size(p) : 0;
#else
    return malloc_usable_size(p);
#endif
}

void allocated(std::size_t n) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const long long now =
        held.fetch_add(static_cast<long long>(n), std::memory_order_relaxed) + static_cast<long long>(n);
    long long top = peak.load(std::memory_order_relaxed);
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
    std::size_t big = largest.load(std::memory_order_relaxed);
    while (n > big && !largest.compare_exchange_weak(big, n, std::memory_order_relaxed)) {
    }
}

// A block from before the count started takes the figure below zero: the peak is then counted from
// lower down, never above what was taken.
void released(void* p) {
    if (p && counting.load(std::memory_order_relaxed))
        held.fetch_sub(static_cast<long long>(blockSize(p)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

#ifdef VORLIND_SANITIZED

static std::size_t product(std::size_t count, std::size_t n) {
    std::size_t total = 0;
    return __builtin_mul_overflow(count, n, &total) ? 0 : total;
}

// Each call is counted by the size asked for (the size a sanitizer reports for a block) and then handed
// on as the function's last act: a tail call, so that to the sanitizer the call still comes from the
// library that made it, and its reports and suppressions name that library as before.
void* malloc(std::size_t n) noexcept {
    allocated(n);
    return __interceptor_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
    allocated(product(count, n));
    return __interceptor_calloc(count, n);
}
void free(void* p) noexcept {
    released(p);
    return __interceptor_free(p);
}
void* realloc(void* p, std::size_t n) noexcept {
    released(p);
    allocated(n);
    return __interceptor_realloc(p, n);
}
void* reallocarray(void* p, std::size_t count, std::size_t n) noexcept {
    released(p);
    allocated(product(count, n));
    return __interceptor_reallocarray(p, count, n);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    allocated(n);
    return __interceptor_memalign(alignment, n);
}
void* valloc(std::size_t n) noexcept {
    allocated(n);
    return __interceptor_valloc(n);
}
void* pvalloc(std::size_t n) noexcept {
    allocated(n);
    return __interceptor_pvalloc(n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    allocated(n);
    return __interceptor_aligned_alloc(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    allocated(n);
    return __interceptor_posix_memalign(out, alignment, n);
}

#else

// Each block is counted by its usable size, as free counts it out.
static void* counted(void* p) {
    if (p) allocated(blockSize(p));
    return p;
}

void* malloc(std::size_t n) noexcept {
    return counted(__libc_malloc(n));
}
void* calloc(std::size_t count, std::size_t n) noexcept {
    return counted(__libc_calloc(count, n));
}
void free(void* p) noexcept {
    released(p);
    __libc_free(p);
}
void* realloc(void* p, std::size_t n) noexcept {
    // The old block is counted out first: if the allocator cannot grow it, it is counted in again.
    released(p);
    void* q = __libc_realloc(p, n);
    return counted(q || n == 0 ? q : p);
}
void* reallocarray(void* p, std::size_t count, std::size_t n) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, n, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, total);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
    return counted(__libc_memalign(alignment, n));
}
void* valloc(std::size_t n) noexcept {
    return counted(__libc_valloc(n));
}
void* pvalloc(std::size_t n) noexcept {
    return counted(__libc_pvalloc(n));
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
    return counted(__libc_memalign(alignment, n));  // the C library's aligned_alloc is this one
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = counted(p);
    return 0;
}

#endif

}  // extern "C"

namespace vorlind::test {

void startAllocationCount() {
    counting = false;
    held = 0;
    peak = 0;
    largest = 0;
    counting = true;
}

std::size_t peakAllocatedBytes() {
    return static_cast<std::size_t>(peak.load());
}

std::size_t largestAllocation() {
    return largest.load();
}

}  // namespace vorlind::test
