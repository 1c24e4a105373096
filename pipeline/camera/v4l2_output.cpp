// The output pictures written to a V4L2 video output device (see v4l2_output.h).
#include "pipeline/camera/v4l2_output.h"

#include <fcntl.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pipeline/camera/retry.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SystemOutputDriver final : public V4l2OutputDriver {
  public:
    bool probe(const fs::path& node, v4l2_capability& cap) override {
        std::error_code ec;
        if (!fs::is_character_file(node, ec)) return false;
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        return ok;
    }
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return retryInterrupted([&] { return ::ioctl(fd, request, arg); });
    }
    ssize_t write(int fd, const void* data, std::size_t size) override { return ::write(fd, data, size); }
};

std::string fieldText(const __u8* field, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return {text, strnlen(text, size)};
}

int retried(V4l2OutputDriver& driver, int fd, unsigned long request, void* arg) {
    return retryInterrupted([&] { return driver.ioctl(fd, request, arg); });
}

// Black in studio-range YUYV: Y 16, U and V 128.
void fillBlack(std::uint8_t* frame, std::size_t bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        frame[i] = 16;
        frame[i + 1] = 128;
    }
}

// BGR to YUYV, two pixels a step, the pair's average rounded up. The coefficients and rounding are
// libyuv's for 32-bit pixels (the path this conversion replaced), so the frames are the same bytes.

void bgrToYuyvPairs(const std::uint8_t* bgr, std::uint8_t* yuyv, int pairs) {
    for (int i = 0; i < pairs; ++i, bgr += 6, yuyv += 4) {
        const int b0 = bgr[0], g0 = bgr[1], r0 = bgr[2], b1 = bgr[3], g1 = bgr[4], r1 = bgr[5];
        const int b = (b0 + b1 + 1) >> 1, g = (g0 + g1 + 1) >> 1, r = (r0 + r1 + 1) >> 1;
        yuyv[0] = static_cast<std::uint8_t>((66 * r0 + 129 * g0 + 25 * b0 + 0x1080) >> 8);
        yuyv[1] = static_cast<std::uint8_t>((112 * b - 74 * g - 38 * r + 0x8000) >> 8);
        yuyv[2] = static_cast<std::uint8_t>((66 * r1 + 129 * g1 + 25 * b1 + 0x1080) >> 8);
        yuyv[3] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * b + 0x8000) >> 8);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same arithmetic on 16-bit lanes, eight pixels (SSSE3) or sixteen (AVX2) a step. Every
// intermediate stays within 0..65535 (Y at most 60324; U and V between 4208 and 61328 with the 0x8000
// offset added first), so wrapping 16-bit arithmetic gives the exact values. The byte shuffles pick
// blue, green and red of eight pixels from two overlapping 16-byte loads (bytes 0-15 and 8-23).
#define VORLIND_YUYV_KERNEL(Vec, P, SI, LOAD, SHUFFLE_MASK, STORE)                                           \
    const Vec bLo = SHUFFLE_MASK(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);                \
    const Vec bHi = SHUFFLE_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, 13, -1);            \
    const Vec gLo = SHUFFLE_MASK(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);               \
    const Vec gHi = SHUFFLE_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1);             \
    const Vec rLo = SHUFFLE_MASK(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);               \
    const Vec rHi = SHUFFLE_MASK(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1);             \
    const Vec yR = P##_set1_epi16(66), yG = P##_set1_epi16(129), yB = P##_set1_epi16(25);                    \
    const Vec yAdd = P##_set1_epi16(0x1080), uvAdd = P##_set1_epi16(static_cast<short>(0x8000));             \
    const Vec c112 = P##_set1_epi16(112), c74 = P##_set1_epi16(74), c38 = P##_set1_epi16(38);                \
    const Vec c94 = P##_set1_epi16(94), c18 = P##_set1_epi16(18), lowWord = P##_set1_epi32(0xFFFF);          \
    constexpr int kPairs = static_cast<int>(sizeof(Vec)) / 4;                                                \
    int i = 0;                                                                                               \
    for (; i + kPairs <= pairs; i += kPairs, bgr += 6 * kPairs, yuyv += 4 * kPairs) {                        \
        const Vec lo = LOAD(0), hi = LOAD(8);                                                                \
        const Vec b = P##_or_##SI(P##_shuffle_epi8(lo, bLo), P##_shuffle_epi8(hi, bHi));                     \
        const Vec g = P##_or_##SI(P##_shuffle_epi8(lo, gLo), P##_shuffle_epi8(hi, gHi));                     \
        const Vec r = P##_or_##SI(P##_shuffle_epi8(lo, rLo), P##_shuffle_epi8(hi, rHi));                     \
        const Vec y =                                                                                        \
            P##_srli_epi16(P##_add_epi16(P##_add_epi16(P##_mullo_epi16(r, yR), P##_mullo_epi16(g, yG)),      \
                                         P##_add_epi16(P##_mullo_epi16(b, yB), yAdd)),                       \
                           8);                                                                               \
        /* The pair's average lands in its first (even) lane. */                                             \
        const Vec ab = P##_avg_epu16(b, P##_srli_##SI(b, 2));                                                \
        const Vec ag = P##_avg_epu16(g, P##_srli_##SI(g, 2));                                                \
        const Vec ar = P##_avg_epu16(r, P##_srli_##SI(r, 2));                                                \
        const Vec u =                                                                                        \
            P##_srli_epi16(P##_sub_epi16(P##_add_epi16(P##_mullo_epi16(ab, c112), uvAdd),                    \
                                         P##_add_epi16(P##_mullo_epi16(ag, c74), P##_mullo_epi16(ar, c38))), \
                           8);                                                                               \
        const Vec v =                                                                                        \
            P##_srli_epi16(P##_sub_epi16(P##_add_epi16(P##_mullo_epi16(ar, c112), uvAdd),                    \
                                         P##_add_epi16(P##_mullo_epi16(ag, c94), P##_mullo_epi16(ab, c18))), \
                           8);                                                                               \
        /* U in the even lanes, V in the odd ones; each lane Y | chroma << 8 is one YUYV byte pair. */       \
        const Vec uv = P##_or_##SI(P##_and_##SI(u, lowWord), P##_slli_epi32(v, 16));                         \
        STORE(P##_or_##SI(y, P##_slli_epi16(uv, 8)));                                                        \
    }                                                                                                        \
    bgrToYuyvPairs(bgr, yuyv, pairs - i);

__attribute__((target("ssse3"))) void bgrToYuyvSsse3(const std::uint8_t* bgr, std::uint8_t* yuyv, int pairs) {
#define LOAD(at) _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + (at)))
#define STORE(value) _mm_storeu_si128(reinterpret_cast<__m128i*>(yuyv), value)
    VORLIND_YUYV_KERNEL(__m128i, _mm, si128, LOAD, _mm_setr_epi8, STORE)
#undef LOAD
#undef STORE
}

// Each 128-bit half takes eight pixels of its own: the low half bytes 0-23, the high half 24-47.
#define SHUFFLE_MASK2(...) _mm256_setr_m128i(_mm_setr_epi8(__VA_ARGS__), _mm_setr_epi8(__VA_ARGS__))
__attribute__((target("avx2"))) void bgrToYuyvAvx2(const std::uint8_t* bgr, std::uint8_t* yuyv, int pairs) {
#define LOAD(at)                                                           \
    _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bgr + 24 + (at)), \
                        reinterpret_cast<const __m128i*>(bgr + (at)))
#define STORE(value) _mm256_storeu_si256(reinterpret_cast<__m256i*>(yuyv), value)
    VORLIND_YUYV_KERNEL(__m256i, _mm256, si256, LOAD, SHUFFLE_MASK2, STORE)
#undef LOAD
#undef STORE
}
#undef SHUFFLE_MASK2
#undef VORLIND_YUYV_KERNEL
#endif

}  // namespace

std::vector<YuyvRowConversion> yuyvRowConversions() {
    std::vector<YuyvRowConversion> out;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) out.push_back(bgrToYuyvAvx2);
    if (__builtin_cpu_supports("ssse3")) out.push_back(bgrToYuyvSsse3);
#endif
    out.push_back(bgrToYuyvPairs);
    return out;
}

V4l2OutputDriver& systemV4l2OutputDriver() {
    static SystemOutputDriver driver;
    return driver;
}

bool isVideoOutputDevice(const v4l2_capability& cap) {
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Frames go in by write(); memory-to-memory devices (hardware codecs) take output too, but are no
    // camera for anyone.
    return (caps & V4L2_CAP_VIDEO_OUTPUT) && (caps & V4L2_CAP_READWRITE) &&
           !(caps & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE));
}

std::vector<V4l2Node> listOutputNodes(const fs::path& dir, V4l2OutputDriver& driver) {
    std::vector<V4l2Node> out;
    for (const fs::path& node : listVideoNodes(dir)) {
        v4l2_capability cap{};
        if (!driver.probe(node, cap) || !isVideoOutputDevice(cap)) continue;
        out.push_back(
            {node, fieldText(cap.card, sizeof cap.card), fieldText(cap.bus_info, sizeof cap.bus_info)});
    }
    return out;
}

std::vector<std::string> loopbackPkexecArguments() {
    return {"pkexec", "modprobe", "v4l2loopback", "exclusive_caps=1", "card_label=Vorlind"};
}

int evenSide(int side) {
    return std::max(2, side & ~1);
}

Rect fitInto(int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0) return {0, 0, 0, 0};
    // The wider of the two shapes decides which side fills the frame.
    int w = frameWidth, h = frameHeight;
    if (static_cast<std::int64_t>(width) * frameHeight > static_cast<std::int64_t>(frameWidth) * height)
        h = static_cast<int>((static_cast<std::int64_t>(frameWidth) * height + width / 2) / width);
    else
        w = static_cast<int>((static_cast<std::int64_t>(frameHeight) * width + height / 2) / height);
    w = std::clamp(w & ~1, 2, frameWidth);
    h = std::clamp(h, 1, frameHeight);
    return {((frameWidth - w) / 2) & ~1, (frameHeight - h) / 2, w, h};
}

void YuyvWriter::FreePages::operator()(std::uint8_t* pages) const {
    std::free(pages);  // from aligned_alloc
}

YuyvWriter::YuyvWriter(int width, int height, std::size_t bytesPerLine)
    : width_(width),
      height_(height),
      bytesPerLine_(bytesPerLine),
      frameBytes_(bytesPerLine * static_cast<std::size_t>(height)) {
    constexpr std::size_t kPage = 4096;
    const std::size_t bytes = std::max<std::size_t>((frameBytes_ + kPage - 1) / kPage * kPage, kPage);
    frame_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, bytes)));
    if (!frame_) throw std::bad_alloc();
    // Large pages where the system gives them on request: fewer address translations for the
    // conversion and for the kernel's copy of each frame.
    ::madvise(frame_.get(), bytes, MADV_HUGEPAGE);
    fillBlack(frame_.get(), frameBytes_);  // touches every page now, not during the first frames
}

void YuyvWriter::convert(const Picture& picture) {
    if (picture.empty()) return;
    const Rect place = picture.width() == width_ && picture.height() == height_
                           ? Rect{0, 0, width_, height_}
                           : fitInto(picture.width(), picture.height(), width_, height_);
    if (place != placed_) {
        fillBlack(frame_.get(), frameBytes_);
        placed_ = place;
    }
    std::uint8_t* target = frame_.get() + static_cast<std::size_t>(place.y) * bytesPerLine_ +
                           static_cast<std::size_t>(place.x) * 2;
    if (place.w == picture.width() && place.h == picture.height()) {
        static const YuyvRowConversion row = yuyvRowConversions().front();
        for (int y = 0; y < place.h; ++y)
            row(picture.row(y), target + static_cast<std::size_t>(y) * bytesPerLine_, place.w / 2);
        return;
    }
    const int sourceStride = picture.width() * 4, scaledStride = place.w * 4;
    source_.resize(static_cast<std::size_t>(sourceStride) * static_cast<std::size_t>(picture.height()));
    scaled_.resize(static_cast<std::size_t>(scaledStride) * static_cast<std::size_t>(place.h));
    libyuv::RGB24ToARGB(picture.data(), static_cast<int>(picture.stride()), source_.data(), sourceStride,
                        picture.width(), picture.height());
    libyuv::ARGBScale(source_.data(), sourceStride, picture.width(), picture.height(), scaled_.data(),
                      scaledStride, place.w, place.h, libyuv::kFilterBilinear);
    libyuv::ARGBToYUY2(scaled_.data(), scaledStride, target, static_cast<int>(bytesPerLine_), place.w,
                       place.h);
}

VirtualCamera::VirtualCamera(const fs::path& node, int width, int height, double framesPerSecond,
                             V4l2OutputDriver& driver)
    : node_(node), driver_(driver) {
    const std::string name = node.string();
    fd_ = driver_.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw DeviceError("the virtual camera " + name + " cannot be opened: " + std::strerror(errno));
    try {
        v4l2_capability cap{};
        if (retried(driver_, fd_, VIDIOC_QUERYCAP, &cap) < 0 || !isVideoOutputDevice(cap))
            throw DeviceError(name + " is no virtual camera device (it takes no video output)");

        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        f.fmt.pix.width = static_cast<std::uint32_t>(evenSide(width));
        f.fmt.pix.height = static_cast<std::uint32_t>(evenSide(height));
        f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        f.fmt.pix.bytesperline = f.fmt.pix.width * 2;
        f.fmt.pix.sizeimage = f.fmt.pix.bytesperline * f.fmt.pix.height;
        f.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
        if (retried(driver_, fd_, VIDIOC_S_FMT, &f) < 0) {
            // A device whose format is held (another program writes to it, or it was fixed when made):
            // its own format, if it is one this output writes.
            const int why = errno;
            f = {};
            f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            if (retried(driver_, fd_, VIDIOC_G_FMT, &f) < 0)
                throw DeviceError("the virtual camera " + name +
                                  " refuses the picture format: " + std::strerror(why));
        }
        const auto& pix = f.fmt.pix;
        if (pix.pixelformat != V4L2_PIX_FMT_YUYV)
            throw DeviceError("the virtual camera " + name + " takes no YUYV frames");
        if (pix.width < 2 || pix.height < 2 || pix.width % 2 != 0 || pix.width > 16384 || pix.height > 16384)
            throw DeviceError("the virtual camera " + name + " has a frame size this output cannot write (" +
                              std::to_string(pix.width) + " x " + std::to_string(pix.height) + ")");
        width_ = static_cast<int>(pix.width);
        height_ = static_cast<int>(pix.height);
        bytesPerLine_ = std::max<std::size_t>(pix.bytesperline, static_cast<std::size_t>(width_) * 2);
        frameBytes_ = bytesPerLine_ * static_cast<std::size_t>(height_);

        const double fps = framesPerSecond >= 1 && framesPerSecond <= 240 ? framesPerSecond : 30.0;
        interval_ = std::chrono::microseconds(std::lround(1e6 / fps));
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        parm.parm.output.timeperframe = {1000, static_cast<std::uint32_t>(std::lround(fps * 1000))};
        // A device without a frame interval of its own still takes the frames.
        retried(driver_, fd_, VIDIOC_S_PARM, &parm);
    } catch (...) {
        driver_.close(fd_);
        throw;
    }
    writer_ = std::jthread([this](const std::stop_token& stop) { writeLoop(stop); });
}

VirtualCamera::~VirtualCamera() {
    writer_.request_stop();
    if (writer_.joinable()) writer_.join();
    slot_.reset();  // a copy not written hands its buffer back to spare_, which must still be there
    driver_.close(fd_);
}

void VirtualCamera::submit(std::shared_ptr<const Picture> picture) {
    if (!picture || picture->empty()) return;
    std::shared_ptr<const Picture> replaced;  // let go of outside the lock
    std::lock_guard lock(mutex_);
    ++counts_.submitted;
    if (slot_) ++counts_.dropped;
    replaced = std::exchange(slot_, std::move(picture));
    wake_.notify_one();
}

void VirtualCamera::submit(const Picture& picture) {
    if (picture.empty()) return;
    std::unique_ptr<Picture> buffer;
    {
        std::lock_guard lock(mutex_);
        buffer = std::move(spare_);
    }
    if (!buffer) buffer = std::make_unique<Picture>();
    *buffer = picture;  // into memory of the right size already, after the first frames
    // The buffer comes back when the writer (or a newer picture) lets go of it.
    submit(std::shared_ptr<const Picture>(buffer.release(), [this](const Picture* done) {
        std::unique_ptr<Picture> back(const_cast<Picture*>(done));
        std::lock_guard lock(mutex_);
        spare_ = std::move(back);
    }));
}

VirtualCameraCounts VirtualCamera::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::optional<std::string> VirtualCamera::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool VirtualCamera::writeFrame(std::span<const std::uint8_t> frame) {
    std::size_t done = 0;
    while (done < frameBytes_) {
        const ssize_t n = driver_.write(fd_, frame.data() + done, frameBytes_ - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && done == 0) return false;  // no room now: this frame is lost
        const std::string why = n < 0 ? std::strerror(errno) : "nothing was written";
        std::lock_guard lock(mutex_);
        failure_ = "the virtual camera " + node_.string() + " stopped taking frames: " + why;
        return false;
    }
    return true;
}

void VirtualCamera::writeLoop(const std::stop_token& stop) {
    YuyvWriter yuyv(width_, height_, bytesPerLine_);
    std::shared_ptr<const Picture> work;
    auto due = Clock::now();  // black goes out at once: a reader has a picture before the first frame
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, stop, due, [this] { return slot_ != nullptr; });
            if (stop.stop_requested()) return;
            work = std::move(slot_);
        }
        const bool fresh = work != nullptr;
        if (fresh) {
            yuyv.convert(*work);
            work.reset();  // converted: the caller may reuse the picture's memory
        }
        const bool written = writeFrame(yuyv.frame());
        {
            std::lock_guard lock(mutex_);
            if (failure_) return;
            if (!written)
                ++counts_.dropped;
            else if (fresh)
                ++counts_.written;
            else
                ++counts_.repeated;
        }
        // The last picture goes again when none came for an interval. After a new picture the first
        // repeat waits half an interval more: a source at the output's own rate whose frame comes a
        // little late would otherwise cost a repeat and the new frame, two writes, in one interval.
        due = Clock::now() + (fresh ? interval_ + interval_ / 2 : interval_);
    }
}

}  // namespace vorlind::camera
