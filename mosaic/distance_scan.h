// Vector scans over one cell's candidate distances: the hot loop of tile matching.
// Distances are city-block distances in RGB (0..765) held as 16-bit values. Every buffer holds n
// entries rounded up to a multiple of kScanBlock; the padding reads as "farther than anything".
#pragma once

#include <cstdint>
#include <vector>

namespace vorlind {

inline constexpr int kScanBlock = 16;
inline constexpr std::int16_t kScanFar = 0x7fff;

inline int scanPadded(int n) {
    return (n + kScanBlock - 1) / kScanBlock * kScanBlock;
}

// Writes the distances of (cr, cg, cb) to the n colours r[i], g[i], b[i] into out (padded) and returns
// the smallest one.
int cityBlockDistances(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int n, int cr,
                       int cg, int cb, std::int16_t* out);

// The smallest distance above `floor` (kScanFar when none) and how often it occurs.
struct ScanMin {
    int value;
    int count;
};
ScanMin minAbove(const std::int16_t* d, int n, int floor);

// The m-th smallest of the n distances, counting equal ones separately (1 <= m <= kSmallestMax, m <= n).
inline constexpr int kSmallestMax = 4;
int smallestAt(const std::int16_t* d, int n, int m);

// Indices of the distances <= limit, ascending.
void collectAtMost(const std::int16_t* d, int n, int limit, std::vector<int>& out);

}  // namespace vorlind
