#include "mosaic/resample.h"

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mosaic/rounding.h"
#include "mosaic/worker_pool.h"

namespace vorlind {

namespace {

// The cases every resampling into `out` shares: no size, no source, or the source's own size (a copy).
// Returns true when `out` is finished.
bool trivialResample(const Picture& src, int w, int h, Picture& out) {
    if (w <= 0 || h <= 0) {
        out = Picture();
        return true;
    }
    if (src.empty()) {
        out.reset(w, h);
        return true;
    }
    if (w == src.width() && h == src.height()) {
        out.reshape(w, h);
        std::memcpy(out.data(), src.data(), src.byteSize());
        return true;
    }
    return false;
}

}  // namespace

Picture resampleNearest(const Picture& src, int w, int h) {
    if (w == src.width() && h == src.height()) return src;
    Picture out;
    resampleNearestInto(src, w, h, out);
    return out;
}

void resampleNearestInto(const Picture& src, int w, int h, Picture& out) {
    if (trivialResample(src, w, h, out)) return;
    out.reshape(w, h);
    std::vector<int> xs(w);
    for (int x = 0; x < w; ++x) xs[x] = mulDiv(x, src.width(), w);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src.row(mulDiv(y, src.height(), h));
        std::uint8_t* d = out.row(y);
        for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 3 * xs[x], 3);
    }
}

NearestView::NearestView(const Picture& source, int w, int h, bool mirrorH, bool mirrorV)
    : NearestView(source, Rect{0, 0, source.width(), source.height()}, w, h, mirrorH, mirrorV) {}

NearestView::NearestView(const Picture& source, Rect area, int w, int h, bool mirrorH, bool mirrorV)
    : src(source) {
    if (w <= 0 || h <= 0) return;
    cols.resize(static_cast<std::size_t>(w));
    rows.resize(static_cast<std::size_t>(h));
    for (int x = 0; x < w; ++x)
        cols[static_cast<std::size_t>(mirrorH ? w - 1 - x : x)] = area.x + mulDiv(x, area.w, w);
    for (int y = 0; y < h; ++y)
        rows[static_cast<std::size_t>(mirrorV ? h - 1 - y : y)] = area.y + mulDiv(y, area.h, h);
}

void NearestView::render(Picture& out) const {
    if (cols.empty() || rows.empty()) {
        out = Picture();
        return;
    }
    if (src.empty()) {
        out.reset(width(), height());  // black, as resampleNearest makes it
        return;
    }
    out.reshape(width(), height());
    for (int y = 0; y < height(); ++y) {
        const std::uint8_t* s = src.row(rows[static_cast<std::size_t>(y)]);
        std::uint8_t* d = out.row(y);
        for (int x = 0; x < width(); ++x)
            std::memcpy(d + 3 * x, s + 3 * cols[static_cast<std::size_t>(x)], 3);
    }
}

namespace {

// One axis of the fast linear filter: for output i, either a box [a, b] (reduction) or the pair
// (a, a + 1) with weight num / den on a + 1 (enlargement).
struct AxisPlan {
    std::vector<int> a, b, num;
    std::vector<std::uint64_t> inverse;  // ceil(2^32 / box size): the truncated mean without a division
    int den = 1;
    bool reduce = true;
};

AxisPlan planAxis(int s, int d) {
    AxisPlan p;
    p.a.resize(d);
    p.b.resize(d);
    p.num.resize(d);
    p.inverse.resize(d);
    p.reduce = d <= s;
    if (p.reduce) {
        for (int i = 0; i < d; ++i) {
            p.a[i] = mulDiv(i, s, d);
            p.b[i] = mulDiv(std::min(i + 1, d - 1), s, d);
            // Exact for sums below 2^32 / n, i.e. for boxes of fewer than 4104 pixels.
            const int boxSize = p.b[i] - p.a[i] + 1;  // at least 1: b is never before a
            const auto n = static_cast<std::uint64_t>(boxSize);
            p.inverse[i] = n < 4096 ? ((std::uint64_t{1} << 32) + n - 1) / n : 0;
        }
    } else {
        p.den = d - 1;
        for (int i = 0; i < d; ++i) {
            const long long pos = static_cast<long long>(i) * (s - 1);
            p.a[i] = static_cast<int>(pos / p.den);
            p.num[i] = static_cast<int>(pos % p.den);
            p.b[i] = std::min(p.a[i] + 1, s - 1);
        }
    }
    return p;
}

inline void storeMean(const AxisPlan& p, int i, unsigned sb, unsigned sg, unsigned sr, std::uint8_t* o) {
    if (const std::uint64_t inv = p.inverse[i]) {
        o[0] = static_cast<std::uint8_t>((sb * inv) >> 32);
        o[1] = static_cast<std::uint8_t>((sg * inv) >> 32);
        o[2] = static_cast<std::uint8_t>((sr * inv) >> 32);
    } else {
        const unsigned n = static_cast<unsigned>(p.b[i] - p.a[i] + 1);
        o[0] = static_cast<std::uint8_t>(sb / n);
        o[1] = static_cast<std::uint8_t>(sg / n);
        o[2] = static_cast<std::uint8_t>(sr / n);
    }
}

// Byte masks for summing interleaved B, G, R bytes 16 at a time: in the k-th block of 16 bytes after a
// pixel boundary, byte l belongs to channel (k + l) mod 3, since 16 leaves 1 over 3.
struct ChannelMasks {
    alignas(16) std::uint8_t bytes[3][3][16];
    alignas(16) std::uint8_t prefix[17][16];  // the first n bytes
    ChannelMasks() {
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                for (int l = 0; l < 16; ++l) bytes[k][c][l] = (k + l) % 3 == c ? 0xff : 0;
        for (int n = 0; n <= 16; ++n)
            for (int l = 0; l < 16; ++l) prefix[n][l] = l < n ? 0xff : 0;
    }
};
const ChannelMasks kMasks;

inline __m128i maskAt(const std::uint8_t (&m)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Sums the B, G and R bytes of `bytes` interleaved bytes at p (a pixel boundary). Reads stay below `limit`.
inline void sumPixels(const std::uint8_t* p, int bytes, const std::uint8_t* limit, unsigned sums[3]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc[3] = {zero, zero, zero};
    int k = 0, i = 0;
    auto add = [&](__m128i v) {
        for (int c = 0; c < 3; ++c)
            acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(_mm_and_si128(v, maskAt(kMasks.bytes[k][c])), zero));
        k = k == 2 ? 0 : k + 1;
    };
    for (; i + 16 <= bytes; i += 16) add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (i < bytes) {
        __m128i v;
        if (p + i + 16 <= limit) {
            v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                              maskAt(kMasks.prefix[bytes - i]));
        } else {
            alignas(16) std::uint8_t tail[16] = {};
            std::memcpy(tail, p + i, static_cast<std::size_t>(bytes - i));
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        add(v);
    }
    for (int c = 0; c < 3; ++c)
        sums[c] = static_cast<unsigned>(_mm_cvtsi128_si64(acc[c]) +
                                        _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[c], acc[c])));
}

// The reduction of one row: the pixels of a box are adjacent bytes.
void reduceRowPlain(const AxisPlan& p, int d, const std::uint8_t* in, const std::uint8_t* limit,
                    std::uint8_t* out) {
    unsigned sums[3];
    for (int i = 0; i < d; ++i) {
        sumPixels(in + 3 * p.a[i], 3 * (p.b[i] - p.a[i] + 1), limit, sums);
        storeMean(p, i, sums[0], sums[1], sums[2], out + 3 * i);
    }
}

// The same 32 bytes at a time. In the k-th block of 32 bytes after a pixel boundary, byte l belongs to
// channel (2k + l) mod 3; a block is summed whole and for two of its channels, the third is the rest.
struct WideMasks {
    alignas(32) std::uint8_t bytes[3][2][32];  // phase, then blue and green
    alignas(32) std::uint8_t prefix[33][32];   // the first n bytes
    WideMasks() {
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 2; ++c)
                for (int l = 0; l < 32; ++l) bytes[k][c][l] = (2 * k + l) % 3 == c ? 0xff : 0;
        for (int n = 0; n <= 32; ++n)
            for (int l = 0; l < 32; ++l) prefix[n][l] = l < n ? 0xff : 0;
    }
};
const WideMasks kWide;

__attribute__((target("avx2"))) inline __m256i wideMask(const std::uint8_t (&m)[32]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

__attribute__((target("avx2"))) inline unsigned long long laneSum(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<unsigned long long>(_mm_cvtsi128_si64(s) +
                                           _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

__attribute__((target("avx2"))) inline void addBlock(__m256i v, int k, __m256i acc[3]) {
    const __m256i zero = _mm256_setzero_si256();
    acc[0] = _mm256_add_epi64(acc[0], _mm256_sad_epu8(v, zero));
    acc[1] =
        _mm256_add_epi64(acc[1], _mm256_sad_epu8(_mm256_and_si256(v, wideMask(kWide.bytes[k][0])), zero));
    acc[2] =
        _mm256_add_epi64(acc[2], _mm256_sad_epu8(_mm256_and_si256(v, wideMask(kWide.bytes[k][1])), zero));
}

__attribute__((target("avx2"))) void reduceRowAvx2(const AxisPlan& p, int d, const std::uint8_t* in,
                                                   const std::uint8_t* limit, std::uint8_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < d; ++i) {
        const std::uint8_t* q = in + 3 * p.a[i];
        const int bytes = 3 * (p.b[i] - p.a[i] + 1);
        __m256i acc[3] = {zero, zero, zero};  // all, blue, green
        int k = 0, j = 0;
        for (; j + 32 <= bytes; j += 32, k = k == 2 ? 0 : k + 1)
            addBlock(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + j)), k, acc);
        if (j < bytes) {
            if (q + j + 32 <= limit) {
                addBlock(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + j)),
                                          wideMask(kWide.prefix[bytes - j])),
                         k, acc);
            } else {
                alignas(32) std::uint8_t tail[32] = {};
                std::memcpy(tail, q + j, static_cast<std::size_t>(bytes - j));
                addBlock(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), k, acc);
            }
        }
        const __m256i& blue = acc[1];
        const __m256i& green = acc[2];
        const __m256i& all = acc[0];
        const unsigned sb = static_cast<unsigned>(laneSum(blue)), sg = static_cast<unsigned>(laneSum(green));
        storeMean(p, i, sb, sg, static_cast<unsigned>(laneSum(all)) - sb - sg, out + 3 * i);
    }
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

void reduceRow(const AxisPlan& p, int d, const std::uint8_t* in, const std::uint8_t* limit,
               std::uint8_t* out) {
    if (kHaveAvx2)
        reduceRowAvx2(p, d, in, limit, out);
    else
        reduceRowPlain(p, d, in, limit, out);
}

__attribute__((target_clones("avx2", "default"))) void averageTwoRows(const std::uint8_t* __restrict p,
                                                                      const std::uint8_t* __restrict q, int n,
                                                                      std::uint8_t* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((p[i] + q[i]) >> 1);
}

__attribute__((target_clones("avx2", "default"))) void addRow(const std::uint8_t* __restrict p, int n,
                                                              std::uint32_t* __restrict sums) {
    for (int i = 0; i < n; ++i) sums[i] += p[i];
}

// Round((p * (den - num) + q * num) / den), halves to even, 8 bytes at a time. Exact while the sum stays
// below 2^24 (den < 2^16): the sum and every product of the remainder step are whole numbers a float
// holds exactly, and the quotient taken through the reciprocal is off by at most one, which the
// remainder corrects.
__attribute__((target("avx2,fma"))) int interpolateRowsAvx2(const std::uint8_t* p, const std::uint8_t* q,
                                                            int num, int den, int n, std::uint8_t* out) {
    const __m256i wp = _mm256_set1_epi32(den - num), wq = _mm256_set1_epi32(num), one = _mm256_set1_epi32(1);
    const __m256 fden = _mm256_set1_ps(static_cast<float>(den)), zero = _mm256_setzero_ps();
    const __m256 fone = _mm256_set1_ps(1.0f), inverse = _mm256_set1_ps(1.0f / static_cast<float>(den));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)));
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i)));
        const __m256 v =
            _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_mullo_epi32(a, wp), _mm256_mullo_epi32(b, wq)));
        __m256 f = _mm256_floor_ps(_mm256_mul_ps(v, inverse));
        __m256 rem = _mm256_fnmadd_ps(f, fden, v);
        const __m256 low = _mm256_cmp_ps(rem, zero, _CMP_LT_OQ);
        f = _mm256_sub_ps(f, _mm256_and_ps(low, fone));
        rem = _mm256_add_ps(rem, _mm256_and_ps(low, fden));
        const __m256 high = _mm256_cmp_ps(rem, fden, _CMP_GE_OQ);
        f = _mm256_add_ps(f, _mm256_and_ps(high, fone));
        rem = _mm256_sub_ps(rem, _mm256_and_ps(high, fden));
        const __m256 twice = _mm256_add_ps(rem, rem);
        const __m256i whole = _mm256_cvttps_epi32(f);
        const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(twice, fden, _CMP_GT_OQ));
        const __m256i half = _mm256_castps_si256(_mm256_cmp_ps(twice, fden, _CMP_EQ_OQ));
        const __m256i up = _mm256_or_si256(_mm256_and_si256(above, one),
                                           _mm256_and_si256(half, _mm256_and_si256(whole, one)));
        const __m256i r = _mm256_add_epi32(whole, up);  // 0..255
        const __m256i words = _mm256_packus_epi32(r, r);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(out + i, &lo, 4);
        std::memcpy(out + i + 4, &hi, 4);
    }
    return i;
}

const bool kHaveAvx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// Output row between rows p and q at num / den of the way, halves to even.
void interpolateRows(const std::uint8_t* p, const std::uint8_t* q, int num, int den, int n,
                     std::uint8_t* out) {
    int i = kHaveAvx2Fma && den < (1 << 16) ? interpolateRowsAvx2(p, q, num, den, n, out) : 0;
    for (; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(roundDiv(
            static_cast<std::int64_t>(p[i]) * den + static_cast<std::int64_t>(q[i] - p[i]) * num, den));
}

// Output row = truncated mean of `count` rows of n bytes, `stride` apart from `first`, byte by byte.
void averageRows(const std::uint8_t* first, std::size_t stride, int count, int n, std::uint64_t inverse,
                 std::uint8_t* out, std::vector<std::uint32_t>& sums) {
    if (count == 1) {
        std::memcpy(out, first, static_cast<std::size_t>(n));
        return;
    }
    if (count == 2) {
        averageTwoRows(first, first + stride, n, out);
        return;
    }
    sums.assign(static_cast<std::size_t>(n), 0);
    for (int y = 0; y < count; ++y) addRow(first + y * stride, n, sums.data());
    const std::uint32_t rows = static_cast<std::uint32_t>(count);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(inverse ? (sums[i] * inverse) >> 32 : sums[i] / rows);
}

// Applies a plan to `count` samples spaced `step` bytes apart, three channels each.
inline void applyAxis(const AxisPlan& p, int d, const std::uint8_t* in, std::size_t step, std::uint8_t* out,
                      std::size_t outStep) {
    for (int i = 0; i < d; ++i) {
        std::uint8_t* o = out + i * outStep;
        if (p.reduce) {
            unsigned sb = 0, sg = 0, sr = 0;
            for (int j = p.a[i]; j <= p.b[i]; ++j) {
                const std::uint8_t* q = in + j * step;
                sb += q[0];
                sg += q[1];
                sr += q[2];
            }
            storeMean(p, i, sb, sg, sr, o);
        } else {
            const std::uint8_t* q0 = in + p.a[i] * step;
            const std::uint8_t* q1 = in + p.b[i] * step;
            for (int c = 0; c < 3; ++c) {
                const int v0 = q0[c], v1 = q1[c];
                o[c] = static_cast<std::uint8_t>(roundDiv(
                    static_cast<std::int64_t>(v0) * p.den + static_cast<std::int64_t>(v1 - v0) * p.num[i],
                    p.den));
            }
        }
    }
}

}  // namespace

Picture resampleFastLinear(const Picture& src, int w, int h, int threads) {
    if (w == src.width() && h == src.height()) return src;
    Picture out;
    resampleFastLinearInto(src, w, h, out, threads);
    return out;
}

namespace {

// Fast linear resampling of `area` of src (not the whole picture's own size) into out.
void fastLinear(const Picture& src, Rect area, int w, int h, Picture& out, int threads) {
    // Rows first, into a scratch picture kept by the thread (or straight into `out` when the height stays).
    thread_local Picture scratch;
    const Picture* mid = &src;
    if (w != area.w) {
        Picture& rows = h == area.h ? out : scratch;
        rows.reshape(w, area.h);
        const AxisPlan px = planAxis(area.w, w);
        // Bands of rows, so that a worker's items are not too small.
        const int bands = std::min(area.h, 4 * std::max(threads, 1));
        WorkerPool::shared().parallelFor(bands, threads, [&](int band) {
            for (int y = band * area.h / bands; y < (band + 1) * area.h / bands; ++y) {
                const std::uint8_t* in = src.row(area.y + y) + 3 * area.x;
                if (px.reduce)
                    reduceRow(px, w, in, src.data() + src.byteSize(), rows.row(y));
                else
                    applyAxis(px, w, in, 3, rows.row(y), 3);
            }
        });
        if (&rows == &out) return;
        mid = &rows;
    }

    // Then columns, a whole output row at a time so that memory is read in order.
    out.reshape(w, h);
    const AxisPlan py = planAxis(mid->height(), h);
    const int bands = std::min(h, 4 * std::max(threads, 1));
    WorkerPool::shared().parallelFor(bands, threads, [&](int band) {
        std::vector<std::uint32_t> sums;
        for (int y = band * h / bands; y < (band + 1) * h / bands; ++y) {
            if (py.reduce)
                averageRows(mid->row(py.a[y]), mid->stride(), py.b[y] - py.a[y] + 1, 3 * w, py.inverse[y],
                            out.row(y), sums);
            else
                interpolateRows(mid->row(py.a[y]), mid->row(py.b[y]), py.num[y], py.den, 3 * w, out.row(y));
        }
    });
}

}  // namespace

void resampleFastLinearInto(const Picture& src, int w, int h, Picture& out, int threads) {
    if (trivialResample(src, w, h, out)) return;
    fastLinear(src, {0, 0, src.width(), src.height()}, w, h, out, threads);
}

Picture resampleFastLinearArea(const Picture& src, Rect area, int w, int h) {
    // Without a row pass the column pass would read src as a whole: the area is cut out first then.
    if (area == Rect{0, 0, src.width(), src.height()} || w == area.w || w <= 0 || h <= 0 || src.empty())
        return resampleFastLinear(cutRect(src, area), w, h);
    Picture out;
    fastLinear(src, area, w, h, out, 1);
    return out;
}

namespace {

// Adds a block's B + G + R, B and G sums to the fields of `sum` at bits 0, 21 and 42.
__attribute__((target("avx2"))) inline __m256i addPacked(__m256i sum, __m256i v, __m256i blue,
                                                         __m256i green) {
    const __m256i zero = _mm256_setzero_si256();
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, zero));
    sum = _mm256_add_epi64(sum, _mm256_slli_epi64(_mm256_sad_epu8(_mm256_and_si256(v, blue), zero), 21));
    return _mm256_add_epi64(sum, _mm256_slli_epi64(_mm256_sad_epu8(_mm256_and_si256(v, green), zero), 42));
}

// R source rows of a reduction (stride apart), every box's truncated mean of each row added to acc (three
// channels a box). A box takes 11 to 2741 pixels (the last box may be one pixel): the box's last, partial
// block is read as its last 32 bytes with the bytes before it masked off, so that no read leaves the box,
// and the three sums of a block are kept in one accumulator, 21 bits a channel (the B + G + R sum of a box
// stays below 2^21). Rows taken together share the box's set-up.
template <int R>
__attribute__((target("avx2"))) void addBoxMeansAvx2(const AxisPlan& p, int d, const std::uint8_t* in,
                                                     std::size_t stride, std::uint32_t* acc) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blue[3] = {wideMask(kWide.bytes[0][0]), wideMask(kWide.bytes[1][0]),
                             wideMask(kWide.bytes[2][0])};
    const __m256i green[3] = {wideMask(kWide.bytes[0][1]), wideMask(kWide.bytes[1][1]),
                              wideMask(kWide.bytes[2][1])};
    constexpr std::uint64_t kField = (1u << 21) - 1;
    for (int i = 0; i < d; ++i) {
        const std::uint8_t* q = in + 3 * p.a[i];
        const int bytes = 3 * (p.b[i] - p.a[i] + 1);
        unsigned sb[R], sg[R], sr[R];
        if (bytes < 32) {  // the last box, one pixel
            for (int r = 0; r < R; ++r)
                sb[r] = q[r * stride], sg[r] = q[r * stride + 1], sr[r] = q[r * stride + 2];
        } else {
            __m256i sum[R];
            for (int r = 0; r < R; ++r) sum[r] = zero;
            auto block = [&](int at, int k) __attribute__((target("avx2"))) {
                for (int r = 0; r < R; ++r)
                    sum[r] = addPacked(
                        sum[r], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + r * stride + at)),
                        blue[k], green[k]);
            };
            int j = 0;
            for (; j + 96 <= bytes; j += 96)  // the channel phase repeats every three blocks
                for (int k = 0; k < 3; ++k) block(j + 32 * k, k);
            for (int k = 0; j + 32 <= bytes; j += 32, ++k) block(j, k);
            if (j < bytes) {
                // The last 32 bytes start 32 bytes before a pixel boundary: channel phase as in block 2.
                const __m256i head = wideMask(kWide.prefix[32 - (bytes - j)]);
                for (int r = 0; r < R; ++r) {
                    const __m256i v =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + r * stride + bytes - 32));
                    sum[r] = addPacked(sum[r], _mm256_andnot_si256(head, v), blue[2], green[2]);
                }
            }
            for (int r = 0; r < R; ++r) {
                const __m128i h =
                    _mm_add_epi64(_mm256_castsi256_si128(sum[r]), _mm256_extracti128_si256(sum[r], 1));
                const std::uint64_t t =
                    static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h))));
                sb[r] = static_cast<unsigned>((t >> 21) & kField);
                sg[r] = static_cast<unsigned>(t >> 42);
                sr[r] = static_cast<unsigned>(t & kField) - sb[r] - sg[r];
            }
        }
        std::uint32_t* o = acc + 3 * i;
        const std::uint64_t inv = p.inverse[i];  // boxes this small have one
        for (int r = 0; r < R; ++r) {
            o[0] += static_cast<std::uint32_t>((sb[r] * inv) >> 32);
            o[1] += static_cast<std::uint32_t>((sg[r] * inv) >> 32);
            o[2] += static_cast<std::uint32_t>((sr[r] * inv) >> 32);
        }
    }
}

// Boxes of 11 to 2741 pixels take the one-pass sums (the last box is one pixel).
bool boxesFit(const AxisPlan& p, int d) {
    for (int i = 0; i + 1 < d; ++i)
        if (p.b[i] - p.a[i] + 1 < 11 || p.b[i] - p.a[i] + 1 > 2741) return false;
    return true;
}

}  // namespace

struct FastLinearRows::Plans {
    AxisPlan x, y;
    bool streaming = false;  // each source row's means added up as it is read
    // A view's boxes across: box i is the source columns col[k] for k in first[i]..first[i + 1] - 1,
    // each counted count[k] times (the view repeats a column where it enlarges). Where those columns
    // are adjacent, span[i] is the first and spanLength[i] their number (else -1), and the box is the
    // span once plus the repeats: extra columns xcol[k] counted xcount[k] more times, k from
    // extraFirst[i] to extraFirst[i + 1] - 1.
    std::vector<int> first, col, count;
    std::vector<int> span, spanLength, extraFirst, xcol, xcount;
};

FastLinearRows::FastLinearRows(const Picture& src, int w, int h) : src_(src), w_(w), plans_(new Plans) {
    plans_->x = planAxis(src.width(), w);
    plans_->y = planAxis(src.height(), h);
    plans_->streaming = kHaveAvx2 && boxesFit(plans_->x, w);
}

FastLinearRows::FastLinearRows(const NearestView& view, int w, int h)
    : src_(view.src), view_(&view), w_(w), plans_(new Plans) {
    plans_->x = planAxis(view.width(), w);
    plans_->y = planAxis(view.height(), h);
    const AxisPlan& px = plans_->x;
    for (int i = 0; i < w; ++i) {
        plans_->first.push_back(static_cast<int>(plans_->col.size()));
        for (int x = px.a[i]; x <= px.b[i]; ++x) {
            const int c = view.cols[static_cast<std::size_t>(x)];
            if (x > px.a[i] && plans_->col.back() == c) {
                ++plans_->count.back();
            } else {
                plans_->col.push_back(c);
                plans_->count.push_back(1);
            }
        }
    }
    plans_->first.push_back(static_cast<int>(plans_->col.size()));
    Plans& pl = *plans_;
    for (int i = 0; i < w; ++i) {
        const auto k0 = static_cast<std::size_t>(pl.first[static_cast<std::size_t>(i)]);
        const auto k1 = static_cast<std::size_t>(pl.first[static_cast<std::size_t>(i) + 1]);
        int lo = pl.col[k0], hi = pl.col[k0];
        bool adjacent = true;
        for (std::size_t k = k0 + 1; k < k1; ++k) {
            adjacent = adjacent && std::abs(pl.col[k] - pl.col[k - 1]) == 1;
            lo = std::min(lo, pl.col[k]);
            hi = std::max(hi, pl.col[k]);
        }
        pl.span.push_back(adjacent ? lo : -1);
        pl.spanLength.push_back(hi - lo + 1);
        pl.extraFirst.push_back(static_cast<int>(pl.xcol.size()));
        for (std::size_t k = k0; adjacent && k < k1; ++k)
            if (pl.count[k] > 1) {
                pl.xcol.push_back(pl.col[k]);
                pl.xcount.push_back(pl.count[k] - 1);
            }
    }
    pl.extraFirst.push_back(static_cast<int>(pl.xcol.size()));
}

FastLinearRows::~FastLinearRows() {
    delete plans_;
}

void FastLinearRows::row(int y, std::uint8_t* out) const {
    if (view_) {
        viewRow(y, out);
        return;
    }
    // Each source row of the box is reduced across first, as the two passes of fastLinear do; then the
    // truncated means are averaged down.
    const AxisPlan& px = plans_->x;
    const AxisPlan& py = plans_->y;
    const int a = py.a[y], b = py.b[y], n = 3 * w_;
    thread_local std::vector<std::uint32_t> sums;
    if (plans_->streaming) {
        sums.assign(static_cast<std::size_t>(n), 0);
        int j = a;
        for (; j + 3 <= b; j += 4) addBoxMeansAvx2<4>(px, w_, src_.row(j), src_.stride(), sums.data());
        for (; j + 1 <= b; j += 2) addBoxMeansAvx2<2>(px, w_, src_.row(j), src_.stride(), sums.data());
        if (j == b) addBoxMeansAvx2<1>(px, w_, src_.row(j), src_.stride(), sums.data());
        const std::uint64_t inverse = py.inverse[y];
        const std::uint32_t rows = static_cast<std::uint32_t>(b - a + 1);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(inverse ? (sums[i] * inverse) >> 32 : sums[i] / rows);
        return;
    }
    thread_local std::vector<std::uint8_t> reduced;
    reduced.resize(static_cast<std::size_t>(b - a + 1) * n);
    const std::uint8_t* limit = src_.data() + src_.byteSize();
    for (int j = a; j <= b; ++j)
        reduceRow(px, w_, src_.row(j), limit, &reduced[static_cast<std::size_t>(j - a) * n]);
    averageRows(reduced.data(), static_cast<std::size_t>(n), b - a + 1, n, py.inverse[y], out, sums);
}

// As row() for a view: each view row of the box reduced across (its truncated box means), then the
// rows' truncated mean. A source row the view repeats is reduced once.
void FastLinearRows::viewRow(int y, std::uint8_t* out) const {
    const Plans& pl = *plans_;
    const int a = pl.y.a[y], b = pl.y.b[y], n = 3 * w_;
    thread_local std::vector<std::uint32_t> sums;
    thread_local std::vector<std::uint8_t> reduced;
    sums.assign(static_cast<std::size_t>(n), 0);
    reduced.resize(static_cast<std::size_t>(n));
    int reducedRow = -1;
    for (int j = a; j <= b; ++j) {
        const int r = view_->rows[static_cast<std::size_t>(j)];
        if (r != reducedRow) {
            reducedRow = r;
            const std::uint8_t* in = src_.row(r);
            const std::uint8_t* limit = src_.data() + src_.byteSize();
            for (int i = 0; i < w_; ++i) {
                const auto ci = static_cast<std::size_t>(i);
                if (pl.span[ci] >= 0) {
                    unsigned sums3[3];
                    sumPixels(in + 3 * pl.span[ci], 3 * pl.spanLength[ci], limit, sums3);
                    for (int k = pl.extraFirst[ci]; k < pl.extraFirst[ci + 1]; ++k) {
                        const std::uint8_t* q = in + 3 * pl.xcol[static_cast<std::size_t>(k)];
                        const auto c = static_cast<unsigned>(pl.xcount[static_cast<std::size_t>(k)]);
                        sums3[0] += c * q[0];
                        sums3[1] += c * q[1];
                        sums3[2] += c * q[2];
                    }
                    storeMean(pl.x, i, sums3[0], sums3[1], sums3[2], &reduced[3 * ci]);
                    continue;
                }
                unsigned sb = 0, sg = 0, sr = 0;
                for (int k = pl.first[static_cast<std::size_t>(i)];
                     k < pl.first[static_cast<std::size_t>(i) + 1]; ++k) {
                    const std::uint8_t* q = in + 3 * pl.col[static_cast<std::size_t>(k)];
                    const auto c = static_cast<unsigned>(pl.count[static_cast<std::size_t>(k)]);
                    sb += c * q[0];
                    sg += c * q[1];
                    sr += c * q[2];
                }
                storeMean(pl.x, i, sb, sg, sr, &reduced[3 * static_cast<std::size_t>(i)]);
            }
        }
        for (int k = 0; k < n; ++k) sums[static_cast<std::size_t>(k)] += reduced[static_cast<std::size_t>(k)];
    }
    const std::uint64_t inverse = pl.y.inverse[y];
    const auto count = static_cast<std::uint32_t>(b - a + 1);
    for (int k = 0; k < n; ++k) {
        const std::uint32_t v = sums[static_cast<std::size_t>(k)];
        out[k] = static_cast<std::uint8_t>(inverse ? (v * inverse) >> 32 : v / count);
    }
}

namespace {

double cubicWeight(double t) {
    constexpr double a = -0.5;
    t = std::fabs(t);
    if (t <= 1.0) return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
    if (t < 2.0) return ((a * t - 5.0 * a) * t + 8.0 * a) * t - 4.0 * a;
    return 0.0;
}

struct Taps {
    std::vector<int> first;       // first source index of each output sample
    std::vector<int> count;       // number of taps
    std::vector<double> weights;  // `maxTaps` weights per output sample, normalised
    int maxTaps = 4;
};

// Bicubic taps along one axis; when reducing, the kernel widens so that every source pixel counts.
Taps planCubic(int s, int d) {
    Taps t;
    const double scale = static_cast<double>(s) / d;
    const double support = scale > 1.0 ? 2.0 * scale : 2.0;
    const double kscale = scale > 1.0 ? 1.0 / scale : 1.0;
    t.maxTaps = static_cast<int>(std::ceil(support * 2.0)) + 1;
    t.first.resize(d);
    t.count.resize(d);
    t.weights.assign(static_cast<std::size_t>(d) * t.maxTaps, 0.0);
    for (int i = 0; i < d; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = static_cast<int>(std::floor(centre - support)) + 1;
        const int hi = static_cast<int>(std::floor(centre + support));
        double sum = 0.0;
        int n = 0;
        double* wts = &t.weights[static_cast<std::size_t>(i) * t.maxTaps];
        const int first = lo;
        for (int j = lo; j <= hi && n < t.maxTaps; ++j, ++n) {
            const double wv = cubicWeight((j - centre) * kscale);
            wts[n] = wv;
            sum += wv;
        }
        if (sum != 0.0)
            for (int k = 0; k < n; ++k) wts[k] /= sum;
        t.first[i] = first;
        t.count[i] = n;
    }
    return t;
}

void cubicAxis(const Taps& t, int s, int d, const std::uint8_t* in, std::size_t step, std::uint8_t* out,
               std::size_t outStep) {
    for (int i = 0; i < d; ++i) {
        double acc[3] = {0, 0, 0};
        const double* wts = &t.weights[static_cast<std::size_t>(i) * t.maxTaps];
        for (int k = 0; k < t.count[i]; ++k) {
            const int j = std::clamp(t.first[i] + k, 0, s - 1);
            const std::uint8_t* q = in + j * step;
            acc[0] += wts[k] * q[0];
            acc[1] += wts[k] * q[1];
            acc[2] += wts[k] * q[2];
        }
        std::uint8_t* o = out + i * outStep;
        for (int c = 0; c < 3; ++c) o[c] = clampByte(roundHalfEven(acc[c]));
    }
}

}  // namespace

Picture resampleBicubic(const Picture& src, int w, int h) {
    if (w <= 0 || h <= 0) return Picture();
    if (w == src.width() && h == src.height()) return src;
    if (src.empty()) return Picture(w, h);
    Picture mid;
    if (w == src.width()) {
        mid = src;
    } else {
        mid.reset(w, src.height());
        const Taps tx = planCubic(src.width(), w);
        for (int y = 0; y < src.height(); ++y) cubicAxis(tx, src.width(), w, src.row(y), 3, mid.row(y), 3);
    }
    if (h == mid.height()) return mid;
    Picture out(w, h);
    const Taps ty = planCubic(mid.height(), h);
    for (int x = 0; x < w; ++x)
        cubicAxis(ty, mid.height(), h, mid.data() + 3 * x, mid.stride(), out.data() + 3 * x, out.stride());
    return out;
}

Picture fitCentred(const Picture& src, int w, int h) {
    if (w <= 0 || h <= 0) return Picture();
    if (src.width() == w && src.height() == h) return src;
    Picture out(w, h);
    if (src.empty()) return out;
    // The side that reaches the frame first decides the scale; the other is rounded to it.
    int fw = w, fh = h;
    if (static_cast<std::int64_t>(src.width()) * h >= static_cast<std::int64_t>(src.height()) * w)
        fh = std::clamp(static_cast<int>(roundDiv(static_cast<std::int64_t>(src.height()) * w, src.width())),
                        1, h);
    else
        fw = std::clamp(static_cast<int>(roundDiv(static_cast<std::int64_t>(src.width()) * h, src.height())),
                        1, w);
    const Picture fitted = resampleFastLinear(src, fw, fh);
    copyRect(fitted, {0, 0, fw, fh}, out, (w - fw) / 2, (h - fh) / 2);
    return out;
}

}  // namespace vorlind
