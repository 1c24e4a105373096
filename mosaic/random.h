// The engine's one seedable pseudo-random generator: a 32-bit linear congruential generator.
// next(n) is uniform in 0..n-1 and next(n) for n <= 0 is 0 (and draws nothing).
#pragma once

#include <cstdint>

namespace vorlind {

class Random {
public:
    explicit Random(std::uint32_t seed = 0) : state_(seed) {}
    void seed(std::uint32_t s) { state_ = s; }
    std::uint32_t state() const { return state_; }

    int next(int n) {
        if (n <= 0) return 0;
        state_ = state_ * 134775813u + 1u;
        return static_cast<int>((static_cast<std::uint64_t>(state_) * static_cast<std::uint32_t>(n)) >> 32);
    }

private:
    std::uint32_t state_;
};

}  // namespace vorlind
