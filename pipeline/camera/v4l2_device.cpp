// V4L2 capture through libv4l2: device listing, formats, controls, inputs and the stream that the
// capture supervisor drives.
#include "pipeline/camera/v4l2_device.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "pipeline/camera/capture_supervisor.h"
#include "pipeline/camera/format_names.h"
#include "pipeline/camera/frame_convert.h"
#include "pipeline/camera/retry.h"

namespace vorlind::camera {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Finds the video nodes of a directory, keeps those that can capture by streaming, and opens one
// as a device object that delivers pictures. Starting a device maps and queues its buffers and
// turns the stream on before the supervisor gets it; from then on the capture thread waits for a
// frame, takes it, converts it and gives its buffer back, or restarts the stream after trouble.
// The descriptor and the wanted size are atomics because other threads touch them while frames
// flow. The remaining stream state has one user at a time, which is why format and input changes
// are passed through the supervisor.
constexpr std::uint32_t kBgr24 = V4L2_PIX_FMT_BGR24;
// A request, not a promise: VIDIOC_REQBUFS writes back the count that the driver granted, and
// prepareStream maps that many.
constexpr unsigned kBufferCount = 4;
// Guards against drivers that never end an enumeration.
constexpr std::uint32_t kMaxEnumeration = 4096;

// A capture format of that pixel format and size, any field order; all zero for VIDIOC_G_FMT.
v4l2_format captureFormat(std::uint32_t pixelFormat = 0, std::uint32_t width = 0, std::uint32_t height = 0) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    return f;
}

// Descriptors from v4l2_open must stay with the v4l2_ calls, because libv4l2 keeps its conversion
// state per descriptor. Only probe opens and closes a plain one of its own.
class SystemDriver final : public V4l2Driver {
  public:
    bool probe(const fs::path& node, v4l2_capability& cap) override {
        std::error_code ec;
        // Tested before the open, so that an ordinary file or a pipe with a matching name is not
        // opened at all. The error_code overload turns a node that has just vanished into false
        // instead of an exception.
        if (!fs::is_character_file(node, ec)) return false;
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = retryInterrupted([&] { return ::ioctl(fd, VIDIOC_QUERYCAP, &cap); }) == 0;
        ::close(fd);
        return ok;
    }
    int open(const char* path, int flags) override { return v4l2_open(path, flags); }
    int close(int fd) override { return v4l2_close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return v4l2_ioctl(fd, request, arg); }
    void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int munmap(void* address, std::size_t length) override { return v4l2_munmap(address, length); }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

// One memory-mapped capture buffer, unmapped through the driver.
class Mapping {
  public:
    // Takes over a mapping that has already succeeded. The driver is kept by pointer and must
    // outlive the mapping, since the destructor unmaps through it.
    Mapping(V4l2Driver& driver, void* address, std::size_t length)
        : driver_(&driver), address_(address), length_(length) {}
    // The source is left with MAP_FAILED, which its destructor skips; otherwise both objects would
    // unmap the same address.
    Mapping(Mapping&& o) noexcept
        : driver_(o.driver_),
          address_(std::exchange(o.address_, MAP_FAILED)),
          length_(std::exchange(o.length_, 0)) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() {
        if (address_ != MAP_FAILED) driver_->munmap(address_, length_);
    }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }
    std::size_t length() const { return length_; }

  private:
    V4l2Driver* driver_;
    void* address_ = MAP_FAILED;
    std::size_t length_ = 0;
};

// A text for errno after a failed call; `what` names the call.
std::string reasonFor(int err, const char* what) {
    // The texts are meant for the user, so several errno values share one. The "disconnected"
    // group has to match deviceGone, or the message and the kind of exception would disagree.
    switch (err) {
        case EBUSY:
            return "the device is in use by another program";
        case ENODEV:
        case ENXIO:
        case ENOENT:
            return "the device was disconnected";
        case EACCES:
        case EPERM:
            return "no permission to use the device";
        default:
            return std::string(what) + ": " + std::strerror(err);
    }
}

// ENOENT belongs here because a node's path disappears with the device, which shows when reopen
// tries to open it again.
bool deviceGone(int err) {
    return err == ENODEV || err == ENXIO || err == ENOENT;
}

// The error for errno after a failed call; `what` names the call.
[[noreturn]] void throwFor(int err, const char* what) {
    if (deviceGone(err)) throw DeviceGoneError(reasonFor(err, what));
    throw DeviceError(reasonFor(err, what));
}

// A fixed-size, possibly unterminated name field of a V4L2 structure.
template <std::size_t N>
std::string fieldText(const __u8 (&field)[N]) {
    // strnlen stops at N, so a name that fills its field without a terminator is still read within
    // bounds: a 32-byte card name with no zero byte gives a string of 32 characters.
    const auto* begin = reinterpret_cast<const char*>(field);
    return std::string(begin, strnlen(begin, N));
}

bool isCaptureDevice(const v4l2_capability& cap) {
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps this one node. A camera's metadata node can therefore carry the capture bit in
    // the first field but not in the second, and must be judged by the second.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Owns the descriptor from construction to destruction and is itself the stream that the
// supervisor drives. The inheritance from SupervisedStream is private, so users of the device
// cannot call wait, take or restart and disturb the capture thread.
class V4l2Device final : public CaptureDevice, private SupervisedStream {
  public:
    V4l2Device(V4l2Driver& driver, int fd, fs::path node, std::string name, CaptureTiming timing)
        : driver_(driver),
          node_(std::move(node)),
          name_(std::move(name)),
          fd_(fd),
          newestOnly_(timing.newestOnly),
          supervisor_(timing) {}
    ~V4l2Device() override {
        // Stopping comes before the close because turning the stream off and freeing the buffers
        // are calls on this descriptor.
        stop();
        driver_.close(fd_.load());
    }

    std::string name() const override { return name_; }

    std::vector<VideoFormat> formats() override {
        std::vector<VideoFormat> out;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The driver ends the list by failing at the first index past it, so a failure here is
            // the normal way out and not an error.
            if (call(VIDIOC_ENUM_FMT, &desc) < 0) break;
            if (desc.flags & V4L2_FMT_FLAG_EMULATED) continue;  // libv4l2's conversions, not the device's
            appendSizes(desc.pixelformat, out);
        }
        return out;
    }

    VideoFormat currentFormat() override {
        v4l2_format f = captureFormat();
        // A failed query gives an empty format instead of an exception. Where setFormat asked for
        // BGR24 in place of the device's own format, the pixel format reported here is that of the
        // converted frames.
        if (call(VIDIOC_G_FMT, &f) < 0) return {};
        return {f.fmt.pix.pixelformat, static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height)};
    }

    void setFormat(const VideoFormat& format) override {
        if (format.width <= 0 || format.height <= 0) throw DeviceError("invalid frame size");
        // Drivers refuse a new format with EBUSY while buffers are allocated, so the change has to
        // happen with the stream down. The size that the driver settles on may differ from the one
        // asked for; it is not kept here, because prepareStream reads it back with VIDIOC_G_FMT.
        supervisor_.whileStopped(*this, [&] {
            // Formats that we do not convert ourselves come through libv4l2 as BGR24.
            v4l2_format f = captureFormat(convertsNatively(format.pixelFormat) ? format.pixelFormat : kBgr24,
                                          static_cast<std::uint32_t>(format.width),
                                          static_cast<std::uint32_t>(format.height));
            if (call(VIDIOC_S_FMT, &f) < 0) throwFor(errno, "VIDIOC_S_FMT");
        });
    }

    void start(FrameMailbox& mailbox, CaptureEvents events) override {
        // Checked before anything is touched: prepareStream on a running stream would overwrite
        // the fields that the capture thread is reading.
        if (supervisor_.running()) throw DeviceError("the device is running already");
        try {
            prepareStream();
        } catch (const DeviceError&) {
            // prepareStream can fail halfway, for example with two of four buffers mapped.
            // Releasing what exists leaves the device free for another start.
            releaseBuffers();
            throw;
        }
        try {
            supervisor_.start(*this, mailbox, std::move(events));
        } catch (const DeviceError&) {
            // Here the stream is already on, so it must be turned off as well and not just have
            // its buffers released.
            stopStream();
            throw;
        }
    }

    void stop() override {
        if (!supervisor_.running()) return;
        // The order matters: the supervisor is stopped first, so that the buffers are not unmapped
        // while the capture thread converts from one of them.
        supervisor_.stop();
        stopStream();
    }

    bool running() const override { return supervisor_.running(); }

    CaptureCounts counts() const override { return supervisor_.counts(); }

    void setWantedSize(int width, int height) override {
        wantedWidth_ = width;
        wantedHeight_ = height;
    }

    std::vector<CameraControl> controls() override {
        std::vector<CameraControl> out;
        v4l2_queryctrl q{};
        // With this flag the driver returns the first control whose id is above the given one and
        // writes that id back without the flag. The flag is therefore set again after each
        // control, and the call fails once no higher id is left.
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        for (std::uint32_t n = 0; n < kMaxEnumeration && call(VIDIOC_QUERYCTRL, &q) == 0; ++n) {
            if (auto control = describe(q)) out.push_back(std::move(*control));
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return out;
    }

    void setControl(std::uint32_t id, std::int64_t value) override {
        v4l2_control c{};
        c.id = id;
        // The V4L2 field has 32 bits. A larger value is pinned to the nearest end instead of
        // wrapping: 3000000000 becomes 2147483647, where a bare cast would give a negative number.
        c.value = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
        if (call(VIDIOC_S_CTRL, &c) < 0) throwFor(errno, "VIDIOC_S_CTRL");
    }

    std::vector<VideoInput> inputs() override {
        std::vector<VideoInput> out;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_input in{};
            in.index = i;
            if (call(VIDIOC_ENUMINPUT, &in) < 0) break;
            out.push_back({static_cast<int>(in.index), fieldText(in.name)});
        }
        return out;
    }

    int currentInput() override {
        int index = -1;
        // A device without selectable inputs fails this call, and -1 stands for that.
        if (call(VIDIOC_G_INPUT, &index) < 0) return -1;
        return index;
    }

    void setInput(int index) override {
        if (index < 0) throw DeviceError("invalid input");
        supervisor_.whileStopped(*this, [&] {
            // VIDIOC_S_INPUT takes a pointer that the driver may also write through, so it gets a
            // copy of its own.
            int i = index;
            if (call(VIDIOC_S_INPUT, &i) < 0) throwFor(errno, "VIDIOC_S_INPUT");
        });
    }

  private:
    // One entry per discrete size, or the largest size of a range.
    void appendSizes(std::uint32_t pixelFormat, std::vector<VideoFormat>& out) {
        // Tells a device that listed at least one size from one that does not support the
        // enumeration; only the latter goes on to the query below.
        bool any = false;
        for (std::uint32_t i = 0; i < kMaxEnumeration; ++i) {
            v4l2_frmsizeenum s{};
            s.index = i;
            s.pixel_format = pixelFormat;
            if (call(VIDIOC_ENUM_FRAMESIZES, &s) < 0) break;
            any = true;
            if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                out.push_back(
                    {pixelFormat, static_cast<int>(s.discrete.width), static_cast<int>(s.discrete.height)});
            } else {
                out.push_back({pixelFormat, static_cast<int>(s.stepwise.max_width),
                               static_cast<int>(s.stepwise.max_height)});
                // A stepwise or continuous range is described entirely by its first entry, so
                // there is no further index to ask for.
                break;
            }
        }
        if (any) return;
        // No size list: ask for a huge frame, the driver answers with its largest.
        v4l2_format f = captureFormat(pixelFormat, FrameConverter::kMaxSide, FrameConverter::kMaxSide);
        // VIDIOC_TRY_FMT negotiates without changing the device. A driver may answer with another
        // pixel format, and the size would then belong to that one, hence the comparison.
        if (call(VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == pixelFormat)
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
        // The default stands in as the current value for buttons and write-only controls, which
        // have none to read, and for controls whose read fails.
        c.value = q.default_value;
        c.readOnly = (q.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
        // A grabbed control is held for the moment, often by the running stream, and is shown the
        // same way as one that another setting has switched off.
        c.inactive = (q.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
        if (c.type != ControlType::Button && !(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) {
            v4l2_control v{};
            v.id = q.id;
            if (call(VIDIOC_G_CTRL, &v) == 0) c.value = v.value;
        }
        // The minimum is tested first, as two non-negative numbers can be subtracted without
        // overflow. The span limit keeps a driver that reports an absurd range from causing
        // endless queries: 0 to 4095 is still walked, 0 to 4096 leaves the menu empty.
        if (c.type == ControlType::Menu && q.minimum >= 0 && q.maximum >= q.minimum &&
            q.maximum - q.minimum < static_cast<std::int32_t>(kMaxEnumeration)) {
            for (std::int32_t i = q.minimum; i <= q.maximum; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = static_cast<std::uint32_t>(i);
                // Menus may have gaps, with indices that the device does not support, so a failure
                // skips one entry and does not end the list. Entries keep their own index, which
                // is the value that setControl expects.
                if (call(VIDIOC_QUERYMENU, &m) < 0) continue;
                if (q.type == V4L2_CTRL_TYPE_MENU)
                    c.menu.push_back({i, fieldText(m.name)});
                else
                    c.menu.push_back({i, std::to_string(m.value)});
            }
        }
        return c;
    }

    int fd() const { return fd_.load(); }

    int call(unsigned long request, void* arg) {
        // Reads the descriptor anew for each attempt. errno is still that of the last attempt on
        // return, and callers rely on it.
        return retryInterrupted([&] { return driver_.ioctl(fd(), request, arg); });
    }

    // Buffers requested, mapped and queued, stream on; DeviceError when a call fails.
    void prepareStream() {
        v4l2_format f = captureFormat();
        if (call(VIDIOC_G_FMT, &f) < 0) throwFor(errno, "VIDIOC_G_FMT");
        // The device may still hold a format chosen by another program, or its power-on default.
        // If the converter cannot read it, BGR24 is requested at the same size, and the fields
        // below are filled from what the driver wrote back.
        if (!convertsNatively(f.fmt.pix.pixelformat) && f.fmt.pix.pixelformat != kBgr24) {
            f.fmt.pix.pixelformat = kBgr24;
            if (call(VIDIOC_S_FMT, &f) < 0) throwFor(errno, "VIDIOC_S_FMT");
        }
        pixelFormat_ = f.fmt.pix.pixelformat;
        width_ = static_cast<int>(f.fmt.pix.width);
        height_ = static_cast<int>(f.fmt.pix.height);
        bytesPerLine_ = f.fmt.pix.bytesperline;

        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (call(VIDIOC_REQBUFS, &req) < 0) throwFor(errno, "VIDIOC_REQBUFS");
        if (req.count == 0) throw DeviceError("the device offers no capture buffers");
        // Set as soon as the driver holds buffers, so that a failure in any later step still makes
        // releaseBuffers hand them back.
        buffersRequested_ = true;
        astray_ = 0;
        // Room is made before the first mmap, so that emplace_back cannot fail on memory and lose
        // an address that nothing owns yet.
        buffers_.reserve(req.count);
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b = captureBuffer(i);
            if (call(VIDIOC_QUERYBUF, &b) < 0) throwFor(errno, "VIDIOC_QUERYBUF");
            void* address = driver_.mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd(), b.m.offset);
            if (address == MAP_FAILED) throwFor(errno, "mmap");
            buffers_.emplace_back(driver_, address, b.length);
            // Each buffer is queued before the stream goes on, because the driver can only fill
            // buffers that it holds.
            if (call(VIDIOC_QBUF, &b) < 0) throwFor(errno, "VIDIOC_QBUF");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (call(VIDIOC_STREAMON, &type) < 0) throwFor(errno, "VIDIOC_STREAMON");
    }

    void stopStream() {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // STREAMOFF also takes every buffer out of the driver's queues, so none is being filled
        // when the mappings go away.
        call(VIDIOC_STREAMOFF, &type);  // fails harmlessly on a vanished device
        releaseBuffers();
    }

    void releaseBuffers() {
        // Unmapping comes before the request for zero buffers, since a driver may refuse with
        // EBUSY to free memory that is still mapped. The flag makes a repeated call harmless: the
        // second one finds nothing to do.
        buffers_.clear();
        if (!buffersRequested_) return;
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        call(VIDIOC_REQBUFS, &req);
        buffersRequested_ = false;
    }

    static v4l2_buffer captureBuffer(std::uint32_t index = 0) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return b;
    }

    // After a failed buffer call: every buffer that is neither queued nor waiting with a frame went
    // astray (a driver may dequeue a buffer and still report an error) and goes back to the driver.
    // The number of buffers that could not be given back.
    std::uint64_t requeueLost() {
        // Must run when no frame is still being read, because a buffer in the caller's hands looks
        // just like a lost one and is queued too. A buffer whose state cannot be queried is passed
        // over and not counted.
        std::uint64_t failed = 0;
        for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer b = captureBuffer(i);
            if (call(VIDIOC_QUERYBUF, &b) < 0) continue;
            if (b.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE)) continue;
            if (call(VIDIOC_QBUF, &b) < 0) ++failed;
        }
        return failed;
    }

    // Closes the node and opens it again with the format it had.
    void reopen() {
        // The new descriptor is opened before the old one is closed. If the open fails, fd_ still
        // holds a valid descriptor for the next try or for the destructor.
        const int fresh = driver_.open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fresh < 0) throwFor(errno, "open");
        driver_.close(fd_.exchange(fresh));
        // Needs the mappings of the old descriptor gone already, which restart sees to. The format
        // is set again from the saved fields, since a freshly opened node need not have kept it.
        v4l2_format f = captureFormat(pixelFormat_, static_cast<std::uint32_t>(width_),
                                      static_cast<std::uint32_t>(height_));
        if (call(VIDIOC_S_FMT, &f) < 0) throwFor(errno, "VIDIOC_S_FMT");
    }

    // A buffer call failed with `err`: the buffers go back and the stream goes on, unless the device
    // is gone.
    Delivery bufferFailed(int err, const char* what) {
        // Thrown before any requeue, since a missing device can take no buffers.
        if (deviceGone(err)) throwFor(err, what);
        Delivery d;
        d.kind = Delivery::Kind::BufferError;
        d.error = reasonFor(err, what);
        // The failed call itself counts as one. If a dequeue fails and one of four buffers then
        // cannot be queued, failedCalls is 2 and astray_ is 1; take tries that buffer again after
        // its next successful frame.
        astray_ = requeueLost();
        d.failedCalls = 1 + astray_;
        return d;
    }

    // The supervised stream, on the capture thread.
    StreamWait wait(milliseconds timeout, int wakeFd) override {
        pollfd fds[2] = {{fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = driver_.poll(fds, 2, static_cast<int>(timeout.count()));
        if (r < 0) {
            // Not repeated here, since another poll with the same timeout would start the full
            // wait over again.
            if (errno == EINTR) return StreamWait::Again;
            throw DeviceError(reasonFor(errno, "poll"));
        }
        // The wake descriptor is looked at first, so a request to the thread is not held up by
        // frames that keep arriving.
        if (fds[1].revents != 0) return StreamWait::Woken;
        if (fds[0].revents == 0) return StreamWait::TimedOut;
        // Remembered for take. A node in an error state makes poll return at once, and if take
        // then treated EAGAIN as "no frame yet", the thread could spin without the fault ever
        // being counted.
        pollError_ = (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        return StreamWait::Ready;
    }

    Delivery take() override {
        v4l2_buffer b = captureBuffer();
        if (call(VIDIOC_DQBUF, &b) < 0) {
            const int err = errno;
            if (err == EAGAIN && !pollError_) return {};
            // EIO (a transfer failed, the signal was lost) and the like: the buffer goes back and
            // the stream goes on.
            return bufferFailed(err, "VIDIOC_DQBUF");
        }
        // The index comes from the driver and selects a mapping below, so it is checked before
        // use.
        if (b.index >= buffers_.size()) throw DeviceError("the device returned an unknown buffer");
        std::uint64_t stale = 0;
        if (newestOnly_) {
            // Buffers the sensor filled while the last frame was converted wait here too: the newest
            // is taken, the older go back unconverted.
            while (true) {
                // The newer buffer is taken before the older one goes back, so a frame is in hand
                // when the queue runs dry. With buffers 2, 3 and 0 filled, 2 is held, 3 replaces
                // it, then 0 replaces 3; EAGAIN ends the loop with stale at 2 and buffer 0 left to
                // convert. The descriptor must be non-blocking, or this call would wait for the
                // next frame.
                v4l2_buffer newer = captureBuffer();
                if (call(VIDIOC_DQBUF, &newer) < 0) {
                    const int err = errno;
                    if (err == EAGAIN) break;
                    Delivery failed = bufferFailed(err, "VIDIOC_DQBUF");  // the one held goes back too
                    failed.stale = stale;
                    return failed;
                }
                if (newer.index >= buffers_.size())
                    throw DeviceError("the device returned an unknown buffer");
                if (call(VIDIOC_QBUF, &b) < 0) {
                    Delivery failed = bufferFailed(errno, "VIDIOC_QBUF");
                    failed.stale = stale;
                    return failed;
                }
                ++stale;
                b = newer;
            }
        }
        // Read before the conversion, so that the time spent converting does not count into it.
        const std::int64_t dequeuedUs = steadyMicros();

        Delivery d;
        d.stale = stale;
        d.kind = Delivery::Kind::Frame;
        // A frame marked as damaged or without data is still delivered as a Frame, but with its
        // picture left as constructed. Its buffer goes back like any other.
        if (!(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused != 0) {
            const Mapping& m = buffers_[b.index];
            // Keeps the span within the mapping whatever the driver reports: with 614400 bytes
            // mapped and 700000 reported, 614400 are read.
            const std::size_t used = std::min<std::size_t>(b.bytesused, m.length());
            converter_.setWantedSize(wantedWidth_.load(), wantedHeight_.load());
            d.picture =
                converter_.convert({pixelFormat_, width_, height_, bytesPerLine_, std::span(m.data(), used)});
        }
        // Queued only after the conversion, which reads straight from the mapped memory that the
        // driver may refill from here on. If it fails, the delivery remains a Frame with its
        // picture and carries the error along, unless the device is gone, in which case
        // bufferFailed throws.
        if (call(VIDIOC_QBUF, &b) < 0) {
            const Delivery failed = bufferFailed(errno, "VIDIOC_QBUF");
            d.error = failed.error;
            d.failedCalls = failed.failedCalls;
        } else if (astray_ > 0) {
            // Buffers an earlier failure left out are tried again, or the stream would run on fewer
            // and fewer of them; a failure here was counted when they went astray.
            astray_ = requeueLost();
        }
        d.timestampUs = static_cast<std::int64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec;
        // Most drivers stamp buffers on the monotonic clock when the sensor filled them; for the
        // others the time of the dequeue is the nearest known.
        const bool monotonic = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        d.clockUs = monotonic && d.timestampUs > 0 ? d.timestampUs : dequeuedUs;
        return d;
    }

    void restart(bool reopenFirst) override {
        // Tears down through the old descriptor first, because the buffers belong to it. A failure
        // further on releases whatever prepareStream got and goes to the caller, so that another
        // restart begins without buffers.
        stopStream();
        try {
            if (reopenFirst) reopen();
            prepareStream();
        } catch (const DeviceError&) {
            releaseBuffers();
            throw;
        }
    }

    V4l2Driver& driver_;
    const fs::path node_;
    const std::string name_;
    std::atomic<int> fd_;  // replaced by the capture thread when it opens the node afresh
    const bool newestOnly_;

    // Written by setWantedSize on a caller's thread and read by take for each frame it converts,
    // so a new size needs no restart.
    std::atomic<int> wantedWidth_{0};
    std::atomic<int> wantedHeight_{0};

    // Set before the capture thread starts and left alone by other threads until it has ended.
    std::vector<Mapping> buffers_;
    bool buffersRequested_ = false;
    std::uint32_t pixelFormat_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerLine_ = 0;
    // The capture thread's own.
    FrameConverter converter_;
    bool pollError_ = false;    // the last wait saw the node report an error
    std::uint64_t astray_ = 0;  // buffers that could not be given back after a failed call

    CaptureSupervisor supervisor_;  // last: its thread joined before the members above go
};

}  // namespace

std::vector<fs::path> listVideoNodes(const fs::path& dir) {
    std::vector<std::pair<unsigned, fs::path>> nodes;
    std::error_code ec;
    // A missing or unreadable directory sets ec and gives an empty list. An error midway ends the
    // walk with the nodes found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "video";
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned number = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const auto [ptr, err] = std::from_chars(first, last, number);
        // The digits must reach the end of the name and fit an unsigned: "video10" gives 10, while
        // "video1a" stops early and is skipped, as is a number too large to hold.
        if (err != std::errc() || ptr != last) continue;
        nodes.emplace_back(number, it->path());
    }
    // Pairs compare by number first, so 2 comes before 10, which a sort by name would reverse. The
    // path only decides between equal numbers, such as video1 and video01.
    std::sort(nodes.begin(), nodes.end());
    std::vector<fs::path> out;
    out.reserve(nodes.size());
    for (auto& n : nodes) out.push_back(std::move(n.second));
    return out;
}

std::vector<V4l2Node> listCaptureNodes(const fs::path& dir, V4l2Driver& driver) {
    std::vector<V4l2Node> out;
    for (const fs::path& node : listVideoNodes(dir)) {
        v4l2_capability cap{};
        if (!driver.probe(node, cap) || !isCaptureDevice(cap)) continue;
        out.push_back({node, fieldText(cap.card), fieldText(cap.bus_info)});
    }
    return out;
}

std::unique_ptr<CaptureDevice> openV4l2Device(const fs::path& node, const std::string& name,
                                              V4l2Driver& driver, CaptureTiming timing) {
    // O_NONBLOCK is needed by take, which empties the queue until EAGAIN. O_CLOEXEC keeps the
    // camera from staying open in programs that this process starts.
    const int fd = driver.open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw DeviceError(reasonFor(errno, "open"));
    v4l2_capability cap{};
    const int r = retryInterrupted([&] { return driver.ioctl(fd, VIDIOC_QUERYCAP, &cap); });
    if (r < 0 || !isCaptureDevice(cap)) {
        // The text is made before the close, which may change errno.
        const std::string reason = r < 0 ? reasonFor(errno, "VIDIOC_QUERYCAP") : "not a video capture device";
        driver.close(fd);
        throw DeviceError(reason);
    }
    return std::make_unique<V4l2Device>(driver, fd, node, name, timing);
}

V4l2Driver& systemV4l2Driver() {
    // Created on first use and kept until the program ends, so devices can hold a plain reference
    // to it.
    static SystemDriver driver;
    return driver;
}

V4l2System::V4l2System(fs::path deviceDir, V4l2Driver& driver, CaptureTiming timing)
    : deviceDir_(std::move(deviceDir)), driver_(driver), timing_(timing) {}

std::vector<std::string> V4l2System::deviceNames() {
    std::vector<std::string> names;
    for (auto& node : listCaptureNodes(deviceDir_, driver_)) names.push_back(std::move(node.name));
    return names;
}

std::vector<DeviceEntry> V4l2System::devices() {
    std::vector<DeviceEntry> out;
    for (auto& node : listCaptureNodes(deviceDir_, driver_))
        out.push_back({std::move(node.name), std::move(node.bus)});
    return out;
}

std::unique_ptr<CaptureDevice> V4l2System::open(int index) {
    // The index counts in a listing made at this moment, in the same order as deviceNames and
    // devices, so it names the same camera as long as no capture node has come or gone since.
    const std::vector<V4l2Node> nodes = listCaptureNodes(deviceDir_, driver_);
    if (index < 0 || static_cast<std::size_t>(index) >= nodes.size())
        throw DeviceError("the device was not found");
    const V4l2Node& node = nodes[static_cast<std::size_t>(index)];
    return openV4l2Device(node.path, node.name, driver_, timing_);
}

}  // namespace vorlind::camera
