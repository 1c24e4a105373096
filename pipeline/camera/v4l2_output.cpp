// The output pictures written to a V4L2 video output device (see v4l2_output.h).
#include "pipeline/camera/v4l2_output.h"

#include <fcntl.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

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

}  // namespace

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

YuyvWriter::YuyvWriter(int width, int height, std::size_t bytesPerLine)
    : width_(width), height_(height), bytesPerLine_(bytesPerLine) {
    frame_.resize(bytesPerLine_ * static_cast<std::size_t>(height_));
    fillBlack(frame_.data(), frame_.size());
}

void YuyvWriter::convert(const Picture& picture) {
    if (picture.empty()) return;
    const int canvasStride = width_ * 4;
    if (picture.width() == width_ && picture.height() == height_) {
        // The usual case: a few rows at a time through 32-bit pixels that stay in the cache.
        constexpr int kStrip = 16;
        strip_.resize(static_cast<std::size_t>(canvasStride) * kStrip);
        for (int y = 0; y < height_; y += kStrip) {
            const int rows = std::min(kStrip, height_ - y);
            libyuv::RGB24ToARGB(picture.row(y), static_cast<int>(picture.stride()), strip_.data(),
                                canvasStride, width_, rows);
            libyuv::ARGBToYUY2(strip_.data(), canvasStride,
                               frame_.data() + static_cast<std::size_t>(y) * bytesPerLine_,
                               static_cast<int>(bytesPerLine_), width_, rows);
        }
        return;
    }
    const Rect place = fitInto(picture.width(), picture.height(), width_, height_);
    canvas_.resize(static_cast<std::size_t>(canvasStride) * static_cast<std::size_t>(height_));
    if (place != placed_) {
        // Opaque black around the picture.
        for (std::size_t i = 0; i < canvas_.size(); i += 4) {
            canvas_[i] = canvas_[i + 1] = canvas_[i + 2] = 0;
            canvas_[i + 3] = 255;
        }
        placed_ = place;
    }
    std::uint8_t* target = canvas_.data() + static_cast<std::size_t>(place.y) * canvasStride +
                           static_cast<std::size_t>(place.x) * 4;
    if (place.w == picture.width() && place.h == picture.height()) {
        libyuv::RGB24ToARGB(picture.data(), static_cast<int>(picture.stride()), target, canvasStride,
                            picture.width(), picture.height());
    } else {
        source_.resize(static_cast<std::size_t>(picture.width()) * 4 *
                       static_cast<std::size_t>(picture.height()));
        libyuv::RGB24ToARGB(picture.data(), static_cast<int>(picture.stride()), source_.data(),
                            picture.width() * 4, picture.width(), picture.height());
        libyuv::ARGBScale(source_.data(), picture.width() * 4, picture.width(), picture.height(), target,
                          canvasStride, place.w, place.h, libyuv::kFilterBilinear);
    }
    libyuv::ARGBToYUY2(canvas_.data(), canvasStride, frame_.data(), static_cast<int>(bytesPerLine_), width_,
                       height_);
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
    driver_.close(fd_);
}

void VirtualCamera::submit(const Picture& picture) {
    if (picture.empty()) return;
    std::lock_guard lock(mutex_);
    ++counts_.submitted;
    if (fresh_) ++counts_.dropped;
    slot_ = picture;
    fresh_ = true;
    wake_.notify_one();
}

VirtualCameraCounts VirtualCamera::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::optional<std::string> VirtualCamera::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool VirtualCamera::writeFrame(const std::vector<std::uint8_t>& frame) {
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
    Picture work;
    auto due = Clock::now();  // black goes out at once: a reader has a picture before the first frame
    while (true) {
        bool fresh = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, stop, due, [this] { return fresh_; });
            if (stop.stop_requested()) return;
            if (fresh_) {
                std::swap(slot_, work);  // the writer's old picture becomes the next slot: no new buffer
                fresh_ = false;
                fresh = true;
            }
        }
        if (fresh) yuyv.convert(work);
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
        due = Clock::now() + interval_;
    }
}

}  // namespace vorlind::camera
