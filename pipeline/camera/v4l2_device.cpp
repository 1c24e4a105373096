// V4L2 capture through libv4l2: device listing, formats, controls, inputs and the capture thread.
#include "pipeline/camera/v4l2_device.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "pipeline/camera/format_names.h"
#include "pipeline/camera/frame_convert.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBgr24 = V4L2_PIX_FMT_BGR24;
constexpr unsigned kBufferCount = 4;
// Guards against drivers that never end an enumeration.
constexpr std::uint32_t kMaxEnumeration = 4096;
// A few EIO results in a row are a glitch (signal loss); more mean the device is gone.
constexpr int kMaxConsecutiveIoErrors = 10;

// An open file descriptor, closed through libv4l2 (v4l2 = true) or plainly.
class UniqueFd {
  public:
    UniqueFd() = default;
    UniqueFd(int fd, bool v4l2) : fd_(fd), v4l2_(v4l2) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), v4l2_(o.v4l2_) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
            v4l2_ = o.v4l2_;
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ < 0) return;
        if (v4l2_)
            v4l2_close(fd_);
        else
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    bool v4l2_ = false;
};

// One memory-mapped capture buffer, unmapped through libv4l2.
class Mapping {
  public:
    Mapping(void* address, std::size_t length) : address_(address), length_(length) {}
    Mapping(Mapping&& o) noexcept
        : address_(std::exchange(o.address_, MAP_FAILED)), length_(std::exchange(o.length_, 0)) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (address_ != MAP_FAILED) v4l2_munmap(address_, length_);
    }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }
    std::size_t length() const { return length_; }

  private:
    void* address_ = MAP_FAILED;
    std::size_t length_ = 0;
};

int xioctl(int fd, unsigned long request, void* arg, bool v4l2 = true) {
    int r;
    do {
        r = v4l2 ? v4l2_ioctl(fd, request, arg) : ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// A text for errno after a failed call; `what` names the call.
std::string reasonFor(int err, const char* what) {
    switch (err) {
        case EBUSY:
            return "the device is in use by another program";
        case ENODEV:
        case ENXIO:
            return "the device was disconnected";
        case EACCES:
        case EPERM:
            return "no permission to use the device";
        default:
            return std::string(what) + ": " + std::strerror(err);
    }
}

// A fixed-size, possibly unterminated name field of a V4L2 structure.
template <std::size_t N>
std::string fieldText(const __u8 (&field)[N]) {
    const auto* begin = reinterpret_cast<const char*>(field);
    return std::string(begin, strnlen(begin, N));
}

bool isCaptureDevice(const v4l2_capability& cap) {
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

class V4l2Device final : public CaptureDevice {
  public:
    V4l2Device(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
    ~V4l2Device() override { stop(); }

    std::string name() const override { return name_; }

    std::vector<VideoFormat> formats() override {
        std::vector<VideoFormat> out;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd_.get(), VIDIOC_ENUM_FMT, &desc) < 0) break;
            if (desc.flags & V4L2_FMT_FLAG_EMULATED) continue;  // libv4l2's conversions, not the device's
            appendSizes(desc.pixelformat, out);
        }
        return out;
    }

    VideoFormat currentFormat() override {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.get(), VIDIOC_G_FMT, &f) < 0) return {};
        return {f.fmt.pix.pixelformat, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height)};
    }

    bool setFormat(const VideoFormat& format, std::string& error) override {
        if (format.width <= 0 || format.height <= 0) {
            error = "invalid frame size";
            return false;
        }
        return whileStopped(error, [&](std::string& err) {
            v4l2_format f{};
            f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // Formats that we do not convert ourselves come through libv4l2 as BGR24.
            f.fmt.pix.pixelformat = convertsNatively(format.pixelFormat) ? format.pixelFormat : kBgr24;
            f.fmt.pix.width = static_cast<std::uint32_t>(format.width);
            f.fmt.pix.height = static_cast<std::uint32_t>(format.height);
            f.fmt.pix.field = V4L2_FIELD_ANY;
            if (xioctl(fd_.get(), VIDIOC_S_FMT, &f) < 0) {
                err = reasonFor(errno, "VIDIOC_S_FMT");
                return false;
            }
            return true;
        });
    }

    bool start(FrameMailbox& mailbox, FailureHandler onFailure, std::string& error) override {
        if (thread_.joinable()) {
            error = "the device is running already";
            return false;
        }
        if (!prepareStream(error)) {
            releaseBuffers();
            return false;
        }
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            error = reasonFor(errno, "eventfd");
            stopStream();
            return false;
        }
        wakeFd_ = UniqueFd(wake, false);
        mailbox_ = &mailbox;
        onFailure_ = std::move(onFailure);
        thread_ = std::jthread([this](std::stop_token stop) { captureLoop(stop); });
        return true;
    }

    void stop() override {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_.get(), &one, sizeof one);
        thread_.join();
        thread_ = {};
        wakeFd_.reset();
        stopStream();
        mailbox_ = nullptr;
        onFailure_ = nullptr;
    }

    bool running() const override { return thread_.joinable(); }

    std::vector<CameraControl> controls() override {
        std::vector<CameraControl> out;
        v4l2_queryctrl q{};
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        for (std::uint32_t n = 0; n < kMaxEnumeration && xioctl(fd_.get(), VIDIOC_QUERYCTRL, &q) == 0; ++n) {
            if (auto control = describe(q)) out.push_back(std::move(*control));
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return out;
    }

    bool setControl(std::uint32_t id, std::int64_t value, std::string& error) override {
        v4l2_control c{};
        c.id = id;
        c.value = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
        if (xioctl(fd_.get(), VIDIOC_S_CTRL, &c) < 0) {
            error = reasonFor(errno, "VIDIOC_S_CTRL");
            return false;
        }
        return true;
    }

    std::vector<VideoInput> inputs() override {
        std::vector<VideoInput> out;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_input in{};
            in.index = i;
            if (xioctl(fd_.get(), VIDIOC_ENUMINPUT, &in) < 0) break;
            out.push_back({static_cast<int>(in.index), fieldText(in.name)});
        }
        return out;
    }

    int currentInput() override {
        int index = -1;
        if (xioctl(fd_.get(), VIDIOC_G_INPUT, &index) < 0) return -1;
        return index;
    }

    bool setInput(int index, std::string& error) override {
        if (index < 0) {
            error = "invalid input";
            return false;
        }
        return whileStopped(error, [&](std::string& err) {
            int i = index;
            if (xioctl(fd_.get(), VIDIOC_S_INPUT, &i) < 0) {
                err = reasonFor(errno, "VIDIOC_S_INPUT");
                return false;
            }
            return true;
        });
    }

  private:
    // One entry per discrete size, or the largest size of a range.
    void appendSizes(std::uint32_t pixelFormat, std::vector<VideoFormat>& out) {
        bool any = false;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_frmsizeenum s{};
            s.index = i;
            s.pixel_format = pixelFormat;
            if (xioctl(fd_.get(), VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
            any = true;
            if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                out.push_back(
                    {pixelFormat, static_cast<int>(s.discrete.width), static_cast<int>(s.discrete.height)});
            } else {
                out.push_back({pixelFormat, static_cast<int>(s.stepwise.max_width),
                               static_cast<int>(s.stepwise.max_height)});
                break;
            }
        }
        if (any) return;
        // No size list: ask for a huge frame, the driver answers with its largest.
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.pixelformat = pixelFormat;
        f.fmt.pix.width = FrameConverter::kMaxSide;
        f.fmt.pix.height = FrameConverter::kMaxSide;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd_.get(), VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == pixelFormat)
            out.push_back(
                {pixelFormat, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height)});
    }

    std::optional<CameraControl> describe(const v4l2_queryctrl& q) {
        if (q.flags & V4L2_CTRL_FLAG_DISABLED) return std::nullopt;
        CameraControl c;
        switch (q.type) {
            case V4L2_CTRL_TYPE_INTEGER:
                c.type = ControlType::Integer;
                break;
            case V4L2_CTRL_TYPE_BOOLEAN:
                c.type = ControlType::Boolean;
                break;
            case V4L2_CTRL_TYPE_MENU:
            case V4L2_CTRL_TYPE_INTEGER_MENU:
                c.type = ControlType::Menu;
                break;
            case V4L2_CTRL_TYPE_BUTTON:
                c.type = ControlType::Button;
                break;
            default:
                return std::nullopt;  // classes, strings, compound controls: not picture settings
        }
        c.id = q.id;
        c.name = fieldText(q.name);
        c.minimum = q.minimum;
        c.maximum = q.maximum;
        c.step = q.step;
        c.defaultValue = q.default_value;
        c.value = q.default_value;
        c.readOnly = (q.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
        c.inactive = (q.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
        if (c.type != ControlType::Button && !(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) {
            v4l2_control v{};
            v.id = q.id;
            if (xioctl(fd_.get(), VIDIOC_G_CTRL, &v) == 0) c.value = v.value;
        }
        if (c.type == ControlType::Menu && q.minimum >= 0 && q.maximum >= q.minimum &&
            q.maximum - q.minimum < static_cast<std::int32_t>(kMaxEnumeration)) {
            for (std::int32_t i = q.minimum; i <= q.maximum; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = static_cast<std::uint32_t>(i);
                if (xioctl(fd_.get(), VIDIOC_QUERYMENU, &m) < 0) continue;
                if (q.type == V4L2_CTRL_TYPE_MENU)
                    c.menu.push_back({i, fieldText(m.name)});
                else
                    c.menu.push_back({i, std::to_string(m.value)});
            }
        }
        return c;
    }

    // Runs `change` with the stream stopped, and restarts the stream afterwards if it was running.
    template <typename Change>
    bool whileStopped(std::string& error, Change change) {
        FrameMailbox* mailbox = mailbox_;
        FailureHandler onFailure = onFailure_;
        const bool wasRunning = running();
        stop();
        const bool ok = change(error);
        if (wasRunning) {
            std::string restartError;
            if (!start(*mailbox, std::move(onFailure), restartError)) {
                if (ok) error = restartError;
                return false;
            }
        }
        return ok;
    }

    // Buffers requested, mapped and queued, stream on.
    bool prepareStream(std::string& error) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.get(), VIDIOC_G_FMT, &f) < 0) {
            error = reasonFor(errno, "VIDIOC_G_FMT");
            return false;
        }
        if (!convertsNatively(f.fmt.pix.pixelformat) && f.fmt.pix.pixelformat != kBgr24) {
            f.fmt.pix.pixelformat = kBgr24;
            if (xioctl(fd_.get(), VIDIOC_S_FMT, &f) < 0) {
                error = reasonFor(errno, "VIDIOC_S_FMT");
                return false;
            }
        }
        pixelFormat_ = f.fmt.pix.pixelformat;
        width_ = static_cast<int>(f.fmt.pix.width);
        height_ = static_cast<int>(f.fmt.pix.height);
        bytesPerLine_ = f.fmt.pix.bytesperline;

        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.get(), VIDIOC_REQBUFS, &req) < 0) {
            error = reasonFor(errno, "VIDIOC_REQBUFS");
            return false;
        }
        if (req.count == 0) {
            error = "the device offers no capture buffers";
            return false;
        }
        buffersRequested_ = true;
        buffers_.reserve(req.count);
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &b) < 0) {
                error = reasonFor(errno, "VIDIOC_QUERYBUF");
                return false;
            }
            void* address =
                v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), b.m.offset);
            if (address == MAP_FAILED) {
                error = reasonFor(errno, "mmap");
                return false;
            }
            buffers_.emplace_back(address, b.length);
            if (xioctl(fd_.get(), VIDIOC_QBUF, &b) < 0) {
                error = reasonFor(errno, "VIDIOC_QBUF");
                return false;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.get(), VIDIOC_STREAMON, &type) < 0) {
            error = reasonFor(errno, "VIDIOC_STREAMON");
            return false;
        }
        return true;
    }

    void stopStream() {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);  // fails harmlessly on a vanished device
        releaseBuffers();
    }

    void releaseBuffers() {
        buffers_.clear();
        if (!buffersRequested_) return;
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        xioctl(fd_.get(), VIDIOC_REQBUFS, &req);
        buffersRequested_ = false;
    }

    // The capture thread: wait for a buffer, convert it, give it back at once, hand the picture on.
    void captureLoop(std::stop_token stop) {
        FrameConverter converter;
        int ioErrors = 0;
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        while (!stop.stop_requested()) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return fail(reasonFor(errno, "poll"));
            }
            if (fds[1].revents != 0 || stop.stop_requested()) return;
            if (fds[0].revents == 0) continue;
            const bool pollError = (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;

            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_.get(), VIDIOC_DQBUF, &b) < 0) {
                const int err = errno;
                if (err == EAGAIN && !pollError) continue;
                if (err == EAGAIN) return fail("the device stopped responding");
                if (err == EIO && ++ioErrors <= kMaxConsecutiveIoErrors) continue;
                return fail(reasonFor(err, "VIDIOC_DQBUF"));
            }
            ioErrors = 0;
            if (b.index >= buffers_.size()) return fail("the device returned an unknown buffer");

            std::optional<Picture> picture;
            if (!(b.flags & V4L2_BUF_FLAG_ERROR)) {
                const Mapping& m = buffers_[b.index];
                std::size_t used = b.bytesused != 0 ? b.bytesused : m.length();
                used = std::min(used, m.length());
                picture = converter.convert(
                    {pixelFormat_, width_, height_, bytesPerLine_, std::span(m.data(), used)});
            }
            if (xioctl(fd_.get(), VIDIOC_QBUF, &b) < 0) return fail(reasonFor(errno, "VIDIOC_QBUF"));
            // A damaged frame is skipped; the next one may be whole.
            if (picture) {
                const std::int64_t us =
                    static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec;
                mailbox_->put(std::move(*picture), us);
            }
        }
    }

    void fail(const std::string& reason) {
        if (onFailure_) onFailure_(reason);
    }

    UniqueFd fd_;
    std::string name_;

    // Set before the capture thread starts and left alone until it has ended.
    std::vector<Mapping> buffers_;
    bool buffersRequested_ = false;
    std::uint32_t pixelFormat_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerLine_ = 0;
    FrameMailbox* mailbox_ = nullptr;
    FailureHandler onFailure_;
    UniqueFd wakeFd_;
    std::jthread thread_;  // last: joined (by stop()) before the members above go
};

}  // namespace

std::vector<fs::path> listVideoNodes(const fs::path& dir) {
    std::vector<std::pair<unsigned, fs::path>> nodes;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "video";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned number = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [ptr, err] = std::from_chars(first, last, number);
        if (err != std::errc() || ptr != last) continue;
        nodes.emplace_back(number, it->path());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<fs::path> out;
    out.reserve(nodes.size());
    for (auto& n : nodes) out.push_back(std::move(n.second));
    return out;
}

std::vector<V4l2Node> listCaptureNodes(const fs::path& dir) {
    std::vector<V4l2Node> out;
    for (const fs::path& node : listVideoNodes(dir)) {
        std::error_code ec;
        if (!fs::is_character_file(node, ec)) continue;
        UniqueFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), false);
        if (!fd) continue;
        v4l2_capability cap{};
        if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap, false) < 0 || !isCaptureDevice(cap)) continue;
        out.push_back({node, fieldText(cap.card)});
    }
    return out;
}

std::unique_ptr<CaptureDevice> openV4l2Device(const fs::path& node, const std::string& name,
                                              std::string& error) {
    UniqueFd fd(v4l2_open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), true);
    if (!fd) {
        error = reasonFor(errno, "open");
        return nullptr;
    }
    v4l2_capability cap{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) {
        error = reasonFor(errno, "VIDIOC_QUERYCAP");
        return nullptr;
    }
    if (!isCaptureDevice(cap)) {
        error = "not a video capture device";
        return nullptr;
    }
    return std::make_unique<V4l2Device>(std::move(fd), name);
}

V4l2System::V4l2System(fs::path deviceDir) : deviceDir_(std::move(deviceDir)) {}

std::vector<std::string> V4l2System::deviceNames() {
    std::vector<std::string> names;
    for (auto& node : listCaptureNodes(deviceDir_)) names.push_back(std::move(node.name));
    return names;
}

std::unique_ptr<CaptureDevice> V4l2System::open(int index, std::string& error) {
    const std::vector<V4l2Node> nodes = listCaptureNodes(deviceDir_);
    if (index < 0 || static_cast<std::size_t>(index) >= nodes.size()) {
        error = "the device was not found";
        return nullptr;
    }
    const V4l2Node& node = nodes[static_cast<std::size_t>(index)];
    return openV4l2Device(node.path, node.name, error);
}

}  // namespace vorlind::camera
