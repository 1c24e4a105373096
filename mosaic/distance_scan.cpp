/*
 * Measures how far one colour lies from a list of colours and then answers questions about those
 * distances. cityBlockDistances fills a buffer, padding included, and the other three functions
 * scan it without changing it, so it has to run first. Each public function picks an AVX2 or a
 * plain version by one flag set at start-up. The AVX2 scans read whole blocks of 16 entries, so
 * they rely on the padding holding kScanFar.
 */
#include "mosaic/distance_scan.h"

#include <immintrin.h>

#include <algorithm>

namespace vorlind {

namespace {

// Plain versions, for processors without AVX2.
int cityBlockPlain(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int n, int cr, int cg,
                   int cb, std::int16_t* out) {
    int m = kScanFar;
    for (int i = 0; i < n; ++i) {
        const int v = std::abs(r[i] - cr) + std::abs(g[i] - cg) + std::abs(b[i] - cb);
        out[i] = static_cast<std::int16_t>(v);
        m = std::min(m, v);
    }
    // Pads the buffer as the vector version does: with n = 20, entries 20 to 31 become kScanFar.
    for (int i = n; i < scanPadded(n); ++i) out[i] = kScanFar;
    return m;
}

// One pass, with the count starting again at 1 whenever a smaller value turns up. Distances 7, 3,
// 9, 3 give value 3, count 2 for floor 2, and value 7, count 1 for floor 3.
ScanMin minAbovePlain(const std::int16_t* d, int n, int floor) {
    ScanMin s{kScanFar, 0};
    for (int i = 0; i < n; ++i) {
        if (d[i] <= floor) continue;
        if (d[i] < s.value)
            s = {d[i], 1};
        else if (d[i] == s.value)
            ++s.count;
    }
    return s;
}

// Reads 16 bytes from each colour table, so the caller must have that many there. The bytes are
// widened to 16 bits first because the differences can be negative and the sum can reach 765.
__attribute__((target("avx2"))) inline __m256i distances16(const std::uint8_t* r, const std::uint8_t* g,
                                                           const std::uint8_t* b, __m256i vr, __m256i vg,
                                                           __m256i vb) {
    const __m256i xr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
    const __m256i xg = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g)));
    const __m256i xb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(xr, vr)),
                                             _mm256_abs_epi16(_mm256_sub_epi16(xg, vg))),
                            _mm256_abs_epi16(_mm256_sub_epi16(xb, vb)));
}

__attribute__((target("avx2"))) int cityBlockAvx2(const std::uint8_t* r, const std::uint8_t* g,
                                                  const std::uint8_t* b, int n, int cr, int cg, int cb,
                                                  std::int16_t* out) {
    const __m256i vr = _mm256_set1_epi16(static_cast<short>(cr));
    const __m256i vg = _mm256_set1_epi16(static_cast<short>(cg));
    const __m256i vb = _mm256_set1_epi16(static_cast<short>(cb));
    __m256i m = _mm256_set1_epi16(kScanFar);
    // The entries that fill complete blocks: n = 20 gives 16 and leaves a tail of 4.
    const int whole = n / kScanBlock * kScanBlock;
    for (int i = 0; i < whole; i += kScanBlock) {
        const __m256i d = distances16(r + i, g + i, b + i, vr, vg, vb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), d);
        m = _mm256_min_epi16(m, d);
    }
    if (whole < n) {
        // The tail through a small copy, so nothing reads past the colour tables.
        std::uint8_t tr[kScanBlock] = {}, tg[kScanBlock] = {}, tb[kScanBlock] = {};
        std::copy(r + whole, r + n, tr);
        std::copy(g + whole, g + n, tg);
        std::copy(b + whole, b + n, tb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + whole), distances16(tr, tg, tb, vr, vg, vb));
        // The unused slots of the copies are zero and were measured as if they were black. They
        // must be overwritten before the minimum is taken, or a dark colour would find a match
        // that does not exist.
        for (int i = n; i < whole + kScanBlock; ++i) out[i] = kScanFar;
        m = _mm256_min_epi16(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + whole)));
    }
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m);
    return *std::min_element(lanes, lanes + 16);
}

__attribute__((target("avx2"))) ScanMin minAboveAvx2(const std::int16_t* d, int n, int floor) {
    // floor is narrowed to 16 bits, so it has to fit in a signed 16-bit value.
    const __m256i f = _mm256_set1_epi16(static_cast<short>(floor));
    const __m256i far = _mm256_set1_epi16(kScanFar);
    __m256i m = far;
    const int padded = scanPadded(n);
    for (int i = 0; i < padded; i += kScanBlock) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        // Lanes at or below the floor are replaced by kScanFar, so they cannot win the minimum;
        // the padding has that value already.
        m = _mm256_min_epi16(m, _mm256_blendv_epi8(far, v, _mm256_cmpgt_epi16(v, f)));
    }
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m);
    const int value = *std::min_element(lanes, lanes + 16);
    // Leaves before the count, which would otherwise count the padding as matches.
    if (value == kScanFar) return {kScanFar, 0};
    const __m256i target = _mm256_set1_epi16(static_cast<short>(value));
    int count = 0;
    for (int i = 0; i < padded; i += kScanBlock) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        count +=
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, target))));
    }
    // The byte mask has two bits for each matching 16-bit lane, so three matches were counted as
    // 6.
    return {value, count / 2};
}

__attribute__((target("avx2"))) void collectAvx2(const std::int16_t* d, int n, int limit,
                                                 std::vector<int>& out) {
    const __m256i above = _mm256_set1_epi16(static_cast<short>(limit));
    const int padded = scanPadded(n);
    for (int i = 0; i < padded; i += kScanBlock) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        // Two mask bits per 16-bit lane; keep one.
        unsigned mask =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(v, above))) ^ 0xffffffffu;
        // Example: if lanes 0 and 3 qualify, bits 0, 1, 6 and 7 are set and bits 0 and 6 remain;
        // halving the bit position gives the lane back. Taking the lowest bit first keeps the
        // indices ascending.
        mask &= 0x55555555u;
        while (mask) {
            const int lane = __builtin_ctz(mask) / 2;
            // Keeps padding out of the result even when limit is as large as kScanFar.
            if (i + lane < n) out.push_back(i + lane);
            mask &= mask - 1;
        }
    }
}

// The M smallest entries of every lane, each lane's kept in ascending order: the m-th smallest
// overall (m <= M) is among them, so it is found by taking the lanes' heads m times.
template <int M>
__attribute__((target("avx2"))) int smallestAtAvx2(const std::int16_t* d, int n, int m) {
    const __m256i far = _mm256_set1_epi16(kScanFar);
    __m256i t[M];
    for (int j = 0; j < M; ++j) t[j] = far;
    const int padded = scanPadded(n);
    for (int i = 0; i < padded; i += kScanBlock) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        // Inserts v into each lane's sorted list: the smaller value stays at each level and the
        // larger moves on, the last one dropping out. With M = 2, a lane holding 4, 9 that meets 6
        // becomes 4, 6 and loses the 9.
        for (int j = 0; j < M; ++j) {
            const __m256i lo = _mm256_min_epi16(t[j], v);
            v = _mm256_max_epi16(t[j], v);
            t[j] = lo;
        }
    }
    alignas(32) std::int16_t lanes[M][16];
    for (int j = 0; j < M; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[j]), t[j]);
    int depth[16] = {};
    int value = kScanFar;
    // Merges the 16 sorted lanes: depth[l] is the place of lane l's smallest entry not yet taken,
    // and each round takes the smallest of these heads. Equal distances in different places are
    // taken one by one, so they count separately.
    for (int round = 0; round < m; ++round) {
        int best = 0;
        for (int l = 1; l < 16; ++l)
            if (lanes[depth[l]][l] < lanes[depth[best]][best]) best = l;
        value = lanes[depth[best]][best];
        if (++depth[best] == M) {  // this lane is used up: park it on a far entry
            depth[best] = 0;
            lanes[0][best] = kScanFar;
        }
    }
    return value;
}

// Only as deep as the place asked for: a shallower network is cheaper per block.
int smallestAtAvx2(const std::int16_t* d, int n, int m) {
    switch (m) {
        case 1:
            return smallestAtAvx2<1>(d, n, m);
        case 2:
            return smallestAtAvx2<2>(d, n, m);
        case 3:
            return smallestAtAvx2<3>(d, n, m);
        default:
            return smallestAtAvx2<kSmallestMax>(d, n, m);
    }
}

// Set while static objects are initialised. A scan that runs earlier, from another file's
// initialiser, can still read false and then takes the plain path.
const bool haveAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

int cityBlockDistances(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int n, int cr,
                       int cg, int cb, std::int16_t* out) {
    return haveAvx2 ? cityBlockAvx2(r, g, b, n, cr, cg, cb, out)
                    : cityBlockPlain(r, g, b, n, cr, cg, cb, out);
}

// An exact match has distance 0, so it is found only with a negative floor such as -1.
ScanMin minAbove(const std::int16_t* d, int n, int floor) {
    return haveAvx2 ? minAboveAvx2(d, n, floor) : minAbovePlain(d, n, floor);
}

int smallestAt(const std::int16_t* d, int n, int m) {
    if (haveAvx2) return smallestAtAvx2(d, n, m);
    std::int16_t best[kSmallestMax];
    // Sorts into best and leaves d as it is, so the same buffer can be scanned again. With m
    // greater than n the entry returned would not have been set.
    std::partial_sort_copy(d, d + n, best, best + m);
    return best[m - 1];
}

void collectAtMost(const std::int16_t* d, int n, int limit, std::vector<int>& out) {
    // Has to come before either version, as both only append.
    out.clear();
    if (haveAvx2) return collectAvx2(d, n, limit, out);
    for (int i = 0; i < n; ++i)
        if (d[i] <= limit) out.push_back(i);
}

}  // namespace vorlind
