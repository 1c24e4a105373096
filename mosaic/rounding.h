// Exact rounding helpers. Round is to nearest with halves to the even neighbour (22.5 gives 22).
#pragma once

#include <cmath>
#include <cstdint>

namespace vorlind {

// Round(num / den) for den > 0, exactly, halves to even.
constexpr std::int64_t roundDiv(std::int64_t num, std::int64_t den) {
    std::int64_t q = num / den, r = num % den;
    if (r < 0) {
        r += den;
        --q;
    }  // floor division
    const std::int64_t twice = 2 * r;
    if (twice > den || (twice == den && (q & 1) != 0)) ++q;
    return q;
}

// Round of a double, halves to even (independent of the current rounding mode).
inline std::int64_t roundHalfEven(double v) {
    const double f = std::floor(v);
    const double diff = v - f;
    std::int64_t q = static_cast<std::int64_t>(f);
    if (diff > 0.5 || (diff == 0.5 && (q & 1) != 0)) ++q;
    return q;
}

// x * a div b for non-negative values, without overflow for picture sizes.
constexpr int mulDiv(int x, int a, int b) {
    return static_cast<int>(static_cast<std::int64_t>(x) * a / b);
}

constexpr std::uint8_t clampByte(std::int64_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace vorlind
