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

    // Advances as `count` draws of next(n) with n > 0 would, in about 64 steps: a worker can take up
    // the sequence at any cell without drawing the cells before it.
    void skip(std::uint64_t count) {
        std::uint32_t mul = 1, add = 0;                // the step applied so far: x -> mul * x + add
        std::uint32_t stepMul = kMul, stepAdd = kAdd;  // the step 2^i draws make
        for (; count > 0; count >>= 1) {
            if (count & 1) {
                mul *= stepMul;
                add = add * stepMul + stepAdd;
            }
            stepAdd = stepAdd * stepMul + stepAdd;
            stepMul *= stepMul;
        }
        state_ = state_ * mul + add;
    }

    int next(int n) {
        if (n <= 0) return 0;
        state_ = state_ * kMul + kAdd;
        return static_cast<int>((static_cast<std::uint64_t>(state_) * static_cast<std::uint32_t>(n)) >> 32);
    }

  private:
    static constexpr std::uint32_t kMul = 134775813u, kAdd = 1u;
    std::uint32_t state_;
};

}  // namespace vorlind
