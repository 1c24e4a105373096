// The fake V4L2 driver of the camera tests and the live loop's benchmark.
#include "fake_v4l2.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "pipeline/camera/format_names.h"

namespace vorlind::camera::fake {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The two camera formats that the fake treats apart: compressed frames copied from a stored JPEG
// and packed 4:2:2 frames with two bytes a pixel.
constexpr std::uint32_t kMjpg = V4L2_PIX_FMT_MJPEG;
constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
// Buffer 3 gets offset 3 * 16777216 = 50331648, and mmap divides by the step to get 3 back. The
// step exceeds the largest built-in frame, 1920 * 1080 * 2 = 4147200 bytes.
constexpr std::size_t kOffsetStep = 1 << 24;  // mmap offset of buffer i: i * kOffsetStep

// Copies at most N - 1 bytes into the zeroed field, so the text stays zero-terminated: a 32-byte
// card name keeps 31 characters and a longer one is cut.
template <std::size_t N>
void setText(__u8 (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Follows the system call convention, -1 with the reason in errno, so that a handler can refuse a
// request in one return statement.
int fail(int err) {
    errno = err;
    return -1;
}

// Names the calls that ioctl logs in the device's stats. REQBUFS is missing here because
// handleIoctl logs it itself together with its count; a null result means that ioctl logs nothing.
const char* requestName(unsigned long request) {
    switch (request) {
        case VIDIOC_S_FMT:
            return "S_FMT";
        case VIDIOC_STREAMON:
            return "STREAMON";
        case VIDIOC_STREAMOFF:
            return "STREAMOFF";
        default:
            return nullptr;
    }
}

}  // namespace

// The order of the modes counts: plug starts the camera in the first one, and VIDIOC_ENUM_FMT
// lists pixel formats by first appearance, here MJPEG as index 0 and YUYV as index 1.
FakeCamera webcamHd() {
    return {"HD Webcam C9",
            "usb-0000:00:14.0-2",
            {{kMjpg, 1920, 1080},
             {kMjpg, 1280, 720},
             {kMjpg, 640, 480},
             {kYuyv, 640, 480},
             {kYuyv, 1280, 720},
             {kYuyv, 1920, 1080}}};
}

// Starts in YUYV at 640 x 480 and offers MJPEG at that one size only, so a request for MJPEG at
// 1280 x 720 is answered with 640 x 480.
FakeCamera webcamVga() {
    return {"USB2.0 PC Camera",
            "usb-0000:00:14.0-4",
            {{kYuyv, 640, 480}, {kYuyv, 352, 288}, {kYuyv, 320, 240}, {kYuyv, 160, 120}, {kMjpg, 640, 480}}};
}

// The thread starts in the body, after every member is constructed, because sensorLoop uses the
// mutex, the nodes and the condition variable at once.
FakeV4l2::FakeV4l2(fs::path dir) : dir_(std::move(dir)) {
    sensor_ = std::jthread([this](std::stop_token stop) { sensorLoop(stop); });
}

// The sensor is joined before the descriptors are closed, since it still writes to them through
// signal. The stop request also ends its timed wait, so the join need not sit out the interval.
FakeV4l2::~FakeV4l2() {
    sensor_.request_stop();
    sensor_.join();
    for (auto& [fd, handle] : handles_) ::close(fd);
}

// Puts an empty file where the device node would be and registers a fresh Device under the number.
// The camera needs at least one mode. Plugging a number again replaces the entry, while handles
// already open keep the former Device alive through their shared pointer.
fs::path FakeV4l2::plug(int number, FakeCamera camera, std::chrono::microseconds interval) {
    const fs::path path = dir_ / ("video" + std::to_string(number));
    std::ofstream(path) << "";
    std::lock_guard lock(mutex_);
    // Compressed frames are made now, not while the sensor runs.
    for (const FakeMode& m : camera.modes)
        if (m.pixelFormat == kMjpg) jpegFor(m.width, m.height);
    auto d = std::make_shared<Device>();
    d->path = path;
    // Read before the next line moves the camera away.
    d->mode = camera.modes.front();
    d->camera = std::move(camera);
    d->interval = interval;
    nodes_[number] = std::move(d);
    return path;
}

// The counterpart of plug for a device that takes frames. A fixed format with a width above 0 is
// in force from the start; otherwise the first format offered is set at 640 x 480, so formats must
// then not be empty.
fs::path FakeV4l2::plugOutput(int number, FakeOutput output) {
    const fs::path path = dir_ / ("video" + std::to_string(number));
    std::ofstream(path) << "";
    std::lock_guard lock(mutex_);
    auto d = std::make_shared<Device>();
    d->path = path;
    d->isOutput = true;
    d->outputNode = std::move(output);
    d->output.format = d->outputNode.fixed.width > 0 ? d->outputNode.fixed
                                                     : FakeMode{d->outputNode.formats.front(), 640, 480};
    d->output.bytesPerLine = static_cast<std::uint32_t>(d->output.format.width * 2);
    nodes_[number] = std::move(d);
    return path;
}

// Returns a copy made under the mutex, so a caller can look at it while another thread goes on
// writing.
OutputStats FakeV4l2::output(int number) {
    std::lock_guard lock(mutex_);
    return device(number).output;
}

// Clears plugged first, because signal and the waiting writers both test it: open descriptors
// become readable and blocked writes wake to return ENODEV. The entry stays in nodes_, so the
// stats can still be read afterwards.
void FakeV4l2::unplug(int number) {
    std::lock_guard lock(mutex_);
    Device& d = device(number);
    d.plugged = false;
    fs::remove(d.path);
    signalOwner(d);
    writable_.notify_all();
}

// Call with the mutex held. A number that was not plugged in makes at() throw std::out_of_range.
FakeV4l2::Device& FakeV4l2::device(int number) {
    return *nodes_.at(number);
}

// Mapped and allocated are counted from the buffers at the moment of the call; the other figures
// are running totals kept by the handlers.
Stats FakeV4l2::stats(int number) {
    std::lock_guard lock(mutex_);
    Device& d = device(number);
    Stats s = d.stats;
    s.mapped =
        static_cast<int>(std::count_if(d.buffers.begin(), d.buffers.end(), [](auto& b) { return b.mapped; }));
    s.allocated = static_cast<int>(d.buffers.size());
    return s;
}

FakeMode FakeV4l2::current(int number) {
    std::lock_guard lock(mutex_);
    return device(number).mode;
}

// Answers for a node by its path without opening it, so the count of opens does not change. False
// means that no plugged device has this path.
bool FakeV4l2::probe(const fs::path& node, v4l2_capability& cap) {
    std::lock_guard lock(mutex_);
    for (auto& [number, d] : nodes_) {
        if (d->path != node || !d->plugged) continue;
        cap = {};
        setText(cap.driver, "fake");
        if (d->isOutput) {
            setText(cap.card, d->outputNode.card);
            setText(cap.bus_info, d->outputNode.bus);
            // V4L2_CAP_DEVICE_CAPS tells the client that device_caps is filled in and describes
            // this very node.
            cap.capabilities = d->outputNode.caps | V4L2_CAP_DEVICE_CAPS;
            cap.device_caps = d->outputNode.caps;
            return true;
        }
        setText(cap.card, d->camera.card);
        setText(cap.bus_info, d->camera.bus);
        cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        cap.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return true;
    }
    return false;
}

// Hands out a real eventfd as the device's descriptor, so that the system's poll can wait on it;
// signal makes it readable. A node can be opened several times, as opening claims nothing: a
// handle becomes the owner only through VIDIOC_REQBUFS.
int FakeV4l2::open(const char* path, int) {
    std::lock_guard lock(mutex_);
    for (auto& [number, d] : nodes_) {
        if (d->path != path || !d->plugged) continue;
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return -1;
        handles_[fd] = Handle{d};
        ++d->stats.opens;
        return fd;
    }
    return fail(ENOENT);
}

int FakeV4l2::close(int fd) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(fd);
    if (it == handles_.end()) return fail(EBADF);
    Device& d = *it->second.device;
    ++d.stats.closes;
    // Only the owner's close ends the stream; closing a second handle leaves it running. The false
    // keeps this stop out of the count of STREAMOFF calls.
    if (d.owner == fd) {
        // As the kernel does for a client that goes away: its stream stops, its buffers go.
        streamOff(d, false);
        d.buffers.clear();
        d.owner = -1;
    }
    // The entry goes and the descriptor is closed under one lock, which open takes too, so a
    // descriptor number that the system reuses cannot meet an old entry.
    handles_.erase(it);
    ::close(fd);
    return 0;
}

// The way in for all requests: finds the handle, refuses an unplugged device with ENODEV before
// anything is logged, and passes the rest to handleIoctl.
int FakeV4l2::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(fd);
    if (it == handles_.end()) return fail(EBADF);
    Device& d = *it->second.device;
    if (!d.plugged) return fail(ENODEV);
    if (const char* name = requestName(request)) d.stats.calls.push_back(name);
    const int r = handleIoctl(fd, it->second, request, arg);
    // Counts the requests turned down as busy, for instance by a second client while the first
    // owns the buffers.
    if (r < 0 && errno == EBUSY) ++d.stats.refused;
    // A request can change whether a frame is waiting, as when VIDIOC_DQBUF takes the last one, so
    // the descriptor's readiness is brought up to date after each one.
    signal(fd, it->second);
    return r;
}

// Bytes of one buffer: 640 x 480 in YUYV gives 614400, in RGB24 921600. For MJPEG the two bytes a
// pixel are room for the compressed frame, whose real length goes into bytesused.
std::uint32_t FakeV4l2::sizeImage(const FakeMode& mode) const {
    const auto pixels = static_cast<std::uint32_t>(mode.width * mode.height);
    return mode.pixelFormat == V4L2_PIX_FMT_RGB24 ? pixels * 3 : pixels * 2;
}

// Runs with the mutex held by ioctl. Querying and setting the format is open to any handle, while
// queueing, dequeueing and starting or stopping the stream need the handle that owns the buffers.
int FakeV4l2::handleIoctl(int fd, Handle& handle, unsigned long request, void* arg) {
    Device& d = *handle.device;
    if (d.isOutput) return outputIoctl(d, request, arg);
    const bool owner = d.owner == fd;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& cap = *static_cast<v4l2_capability*>(arg);
            cap = {};
            setText(cap.card, d.camera.card);
            setText(cap.bus_info, d.camera.bus);
            // Without V4L2_CAP_DEVICE_CAPS here, unlike in probe: device_caps stays 0 and the
            // client has to go by capabilities.
            cap.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto& desc = *static_cast<v4l2_fmtdesc*>(arg);
            // Each pixel format once, in order of first appearance. The HD webcam's six modes give
            // two formats, so index 2 returns EINVAL, which tells the client that the list has
            // ended.
            std::vector<std::uint32_t> formats;
            for (const FakeMode& m : d.camera.modes)
                if (std::find(formats.begin(), formats.end(), m.pixelFormat) == formats.end())
                    formats.push_back(m.pixelFormat);
            if (desc.index >= formats.size()) return fail(EINVAL);
            desc.pixelformat = formats[desc.index];
            desc.flags = desc.pixelformat == kMjpg ? V4L2_FMT_FLAG_COMPRESSED : 0;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto& size = *static_cast<v4l2_frmsizeenum*>(arg);
            std::uint32_t n = 0;
            for (const FakeMode& m : d.camera.modes) {
                if (m.pixelFormat != size.pixel_format) continue;
                // The index counts only the modes of the format asked for. For YUYV on the HD
                // webcam, index 1 passes over the three MJPEG modes and 640 x 480 and gives 1280 x
                // 720.
                if (n++ != size.index) continue;
                size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
                size.discrete = {static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)};
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto& f = *static_cast<v4l2_format*>(arg);
            if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
            FakeMode mode = d.mode;
            if (request != VIDIOC_G_FMT) {
                // The offered size nearest to the one asked for, in the pixel format asked for if offered.
                const bool offered = std::any_of(d.camera.modes.begin(), d.camera.modes.end(), [&](auto& m) {
                    return m.pixelFormat == f.fmt.pix.pixelformat;
                });
                const std::uint32_t format =
                    offered ? f.fmt.pix.pixelformat : d.camera.modes.front().pixelFormat;
                long best = -1;
                for (const FakeMode& m : d.camera.modes) {
                    if (m.pixelFormat != format) continue;
                    // Asked for MJPEG at 800 x 600, the HD webcam's distances are 1600, 600 and
                    // 280, so 640 x 480 wins. On a tie the mode listed first stays.
                    const long distance = std::labs(m.width - static_cast<long>(f.fmt.pix.width)) +
                                          std::labs(m.height - static_cast<long>(f.fmt.pix.height));
                    if (best < 0 || distance < best) {
                        best = distance;
                        mode = m;
                    }
                }
            }
            if (request == VIDIOC_S_FMT) {
                // The buffers were sized for the mode in force at VIDIOC_REQBUFS, so it must not
                // change until they are released. VIDIOC_TRY_FMT skips this and works during a
                // stream.
                if (!d.buffers.empty() || d.streaming) return fail(EBUSY);
                d.mode = mode;
            }
            // The client gets the mode chosen, which can differ from its request, so it has to
            // read these fields back.
            f.fmt.pix.pixelformat = mode.pixelFormat;
            f.fmt.pix.width = static_cast<std::uint32_t>(mode.width);
            f.fmt.pix.height = static_cast<std::uint32_t>(mode.height);
            f.fmt.pix.field = V4L2_FIELD_NONE;
            f.fmt.pix.bytesperline =
                mode.pixelFormat == kMjpg ? 0 : static_cast<std::uint32_t>(mode.width * 2);
            f.fmt.pix.sizeimage = sizeImage(mode);
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto& req = *static_cast<v4l2_requestbuffers*>(arg);
            if (req.memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
            // One handle at a time owns the buffers; another can have them only after the owner
            // asks for 0 buffers or closes.
            if (d.owner >= 0 && !owner) return fail(EBUSY);
            if (d.streaming) return fail(EBUSY);
            // Logged before the check for mappings, so a request refused because a buffer is still
            // mapped shows in the list too.
            d.stats.calls.push_back("REQBUFS " + std::to_string(req.count));
            // mmap gave the client a pointer straight into the buffer's memory, which releasing
            // would leave dangling.
            if (std::any_of(d.buffers.begin(), d.buffers.end(), [](auto& b) { return b.mapped; }))
                return fail(EBUSY);
            releaseBuffers(d);
            // A count of 0 frees the buffers and gives up ownership, so that another handle can
            // set a format and ask for its own.
            if (req.count == 0) {
                d.owner = -1;
                return 0;
            }
            // At most 8 buffers, and the number granted goes back in the request: a client that
            // asks for 32 must work with 8.
            req.count = std::min<std::uint32_t>(req.count, 8);
            d.buffers.resize(req.count);
            for (Buffer& b : d.buffers) b.memory.assign(sizeImage(d.mode), 0);
            d.owner = fd;
            return 0;
        }
        case VIDIOC_QUERYBUF:
        case VIDIOC_QBUF:
        case VIDIOC_DQBUF: {
            auto& vb = *static_cast<v4l2_buffer*>(arg);
            // EBUSY when another handle owns the buffers, EINVAL when nobody has asked for any
            // yet.
            if (!owner) return fail(d.owner >= 0 ? EBUSY : EINVAL);
            if (request == VIDIOC_DQBUF) {
                if (!d.streaming) return fail(EINVAL);
                // Does not wait for a frame, as on a descriptor opened non-blocking; the client
                // polls and tries again.
                if (d.done.empty()) return fail(EAGAIN);
                const std::uint32_t i = d.done.front();
                d.done.pop_front();
                Buffer& b = d.buffers[i];
                // Set before the fault below, so after an injected error the buffer is in neither
                // queue and the sensor cannot fill it until it is queued again.
                b.state = BufState::Client;
                if (d.faults.dqbufErrors > 0) {
                    // A driver that dequeues the buffer and then reports an error, without its index.
                    --d.faults.dqbufErrors;
                    return fail(EIO);
                }
                // Counted when the client receives the buffer, so damaged frames dropped by a
                // STREAMOFF do not count.
                if (b.damaged) ++d.stats.damagedTaken;
                vb.index = i;
                vb.bytesused = b.bytesused;
                vb.flags = b.flags;
                vb.sequence = b.sequence;
                vb.timestamp = b.timestamp;
                vb.length = static_cast<std::uint32_t>(b.memory.size());
                vb.m.offset = static_cast<std::uint32_t>(i * kOffsetStep);
                return 0;
            }
            if (vb.index >= d.buffers.size()) return fail(EINVAL);
            Buffer& b = d.buffers[vb.index];
            if (request == VIDIOC_QUERYBUF) {
                vb.length = static_cast<std::uint32_t>(b.memory.size());
                vb.m.offset = static_cast<std::uint32_t>(vb.index * kOffsetStep);
                vb.flags = (b.mapped ? V4L2_BUF_FLAG_MAPPED : 0) |
                           (b.state == BufState::Queued ? V4L2_BUF_FLAG_QUEUED : 0) |
                           (b.state == BufState::Done ? V4L2_BUF_FLAG_DONE : 0);
                return 0;
            }
            // Only a buffer in the client's hands can be queued. This keeps each index in at most
            // one of the two queues, and once at that; a second VIDIOC_QBUF for the same buffer
            // gets EINVAL.
            if (b.state != BufState::Client) return fail(EINVAL);
            // The injected error leaves the buffer with the client, so the same call can be
            // repeated.
            if (d.faults.qbufErrors > 0) {
                --d.faults.qbufErrors;
                return fail(EIO);
            }
            b.state = BufState::Queued;
            d.queued.push_back(vb.index);
            return 0;
        }
        case VIDIOC_STREAMON:
            if (!owner || d.buffers.empty()) return fail(EINVAL);
            // Starting a running stream again succeeds and changes nothing, neither the count nor
            // the time of the next frame.
            if (!d.streaming) {
                d.streaming = true;
                ++d.stats.streamOns;
                // Each start uses up one of the silent streams asked for: with 1 set, the first
                // stream gives no frames and the next one does.
                d.silentStream = d.faults.silentStreams > 0;
                if (d.silentStream) --d.faults.silentStreams;
                // The first frame is due at once. The flag and the notification wake sensorLoop,
                // which could otherwise sleep up to 50 ms before it sees the new stream.
                d.due = Clock::now();
                poke_ = true;
                changed_.notify_all();
            }
            return 0;
        case VIDIOC_STREAMOFF:
            if (!owner) return fail(EINVAL);
            streamOff(d, true);
            return 0;
        case VIDIOC_ENUMINPUT: {
            auto& in = *static_cast<v4l2_input*>(arg);
            if (in.index != 0) return fail(EINVAL);
            setText(in.name, "Camera 1");
            in.type = V4L2_INPUT_TYPE_CAMERA;
            return 0;
        }
        case VIDIOC_G_INPUT:
            *static_cast<int*>(arg) = 0;
            return 0;
        case VIDIOC_S_INPUT:
            return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
        default:
            return fail(EINVAL);  // no controls, no other ioctls
    }
}

// The requests of an output node, which has no buffers or owner here: its frames arrive through
// write, sized by the format kept in OutputStats.
int FakeV4l2::outputIoctl(Device& d, unsigned long request, void* arg) {
    OutputStats& out = d.output;
    const FakeOutput& node = d.outputNode;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& cap = *static_cast<v4l2_capability*>(arg);
            cap = {};
            setText(cap.card, node.card);
            setText(cap.bus_info, node.bus);
            cap.capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
            cap.device_caps = node.caps;
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto& f = *static_cast<v4l2_format*>(arg);
            if (f.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return fail(EINVAL);
            out.calls.push_back(request == VIDIOC_G_FMT   ? "G_FMT"
                                : request == VIDIOC_S_FMT ? "S_FMT"
                                                          : "TRY_FMT");
            FakeMode mode = out.format;
            if (request != VIDIOC_G_FMT) {
                // A node with a fixed format refuses VIDIOC_S_FMT, but answers VIDIOC_TRY_FMT with
                // that format whatever was asked.
                if (node.fixed.width > 0) {
                    if (request == VIDIOC_S_FMT) return fail(EBUSY);
                } else {
                    // As loopback drivers do: any size up to the largest, a format offered or the default.
                    const bool offered = std::find(node.formats.begin(), node.formats.end(),
                                                   f.fmt.pix.pixelformat) != node.formats.end();
                    mode.pixelFormat = offered ? f.fmt.pix.pixelformat : node.formats.front();
                    // With a maxWidth of 1920, a request for 4000 becomes 1920 and one for 0
                    // becomes 2.
                    mode.width = std::clamp(static_cast<int>(f.fmt.pix.width), 2, node.maxWidth);
                    mode.height = std::clamp(static_cast<int>(f.fmt.pix.height), 2, node.maxHeight);
                }
            }
            // YUYV packs two bytes a pixel into a row; the other formats count the luma row alone,
            // and their chroma adds half as much again to sizeimage. 640 x 480 thus needs 614400
            // or 460800 bytes.
            const std::uint32_t bpl = mode.pixelFormat == kYuyv ? static_cast<std::uint32_t>(mode.width * 2)
                                                                : static_cast<std::uint32_t>(mode.width);
            // VIDIOC_TRY_FMT gets the same answer but stores nothing, so write goes on expecting
            // the former frame size.
            if (request == VIDIOC_S_FMT) {
                out.format = mode;
                out.bytesPerLine = bpl;
            }
            f.fmt.pix.pixelformat = mode.pixelFormat;
            f.fmt.pix.width = static_cast<std::uint32_t>(mode.width);
            f.fmt.pix.height = static_cast<std::uint32_t>(mode.height);
            f.fmt.pix.field = V4L2_FIELD_NONE;
            f.fmt.pix.bytesperline = bpl;
            f.fmt.pix.sizeimage = mode.pixelFormat == kYuyv
                                      ? bpl * static_cast<std::uint32_t>(mode.height)
                                      : bpl * static_cast<std::uint32_t>(mode.height) * 3 / 2;
            return 0;
        }
        case VIDIOC_S_PARM:
        case VIDIOC_G_PARM: {
            auto& parm = *static_cast<v4l2_streamparm*>(arg);
            if (parm.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return fail(EINVAL);
            if (request == VIDIOC_S_PARM) {
                out.calls.push_back("S_PARM");
                out.timePerFrame = parm.parm.output.timeperframe;
            }
            parm.parm.output.timeperframe = out.timePerFrame;
            return 0;
        }
        default:
            return fail(EINVAL);
    }
}

// Takes one frame and keeps its bytes as the last frame. A frame of the wrong size is accepted as
// well and only counted as bad, so the writer learns of it from the stats, not from the result.
ssize_t FakeV4l2::write(int fd, const void* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    const auto it = handles_.find(fd);
    if (it == handles_.end()) return fail(EBADF);
    // A shared pointer of its own: the wait below lets go of the mutex, and a close in that time
    // erases the handle.
    const std::shared_ptr<Device> device = it->second.device;
    Device& d = *device;
    if (!d.isOutput) return fail(EINVAL);
    // Raised only around the wait, so output can show from another thread that a write is being
    // held.
    ++d.output.waitingWrites;
    writable_.wait(lock, [&] { return !d.faults.holdWrites || !d.plugged; });
    --d.output.waitingWrites;
    // Tested after the wait, because unplugging is one of the two things that end it.
    if (!d.plugged) return fail(ENODEV);
    if (d.faults.busyWrites > 0) {
        --d.faults.busyWrites;
        return fail(EAGAIN);
    }
    // One write is one whole frame of the format set.
    std::size_t expected = static_cast<std::size_t>(d.output.bytesPerLine) * d.output.format.height;
    if (d.output.format.pixelFormat != kYuyv) expected = expected * 3 / 2;
    if (size == expected)
        ++d.output.writes;
    else
        ++d.output.badWrites;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    d.output.lastFrame.assign(bytes, bytes + size);
    return static_cast<ssize_t>(size);
}

void FakeV4l2::releaseBuffers(Device& d) {
    d.buffers.clear();
    d.queued.clear();
    d.done.clear();
}

// Stops the stream and drops frames not yet dequeued; every buffer goes back to the client and
// must be queued again before the next start. Used by VIDIOC_STREAMOFF and, uncounted, by close.
void FakeV4l2::streamOff(Device& d, bool count) {
    if (d.streaming && count) {
        ++d.stats.streamOffs;
        // Buffers the client had not given back: of 4 with 2 queued and 1 done, 1 is held. The
        // largest number over all stops is kept, and it has to be counted before the loop below
        // resets the states.
        const int held = static_cast<int>(std::count_if(d.buffers.begin(), d.buffers.end(),
                                                        [](auto& b) { return b.state == BufState::Client; }));
        d.stats.heldAtStreamOff = std::max(d.stats.heldAtStreamOff, held);
    }
    d.streaming = false;
    for (Buffer& b : d.buffers) b.state = BufState::Client;
    d.queued.clear();
    d.done.clear();
    signalOwner(d);
}

// Returns the buffer's own memory, so what fill writes is visible to the client without a copy.
// The length must be exactly that reported by VIDIOC_QUERYBUF.
void* FakeV4l2::mmap(std::size_t length, int, int, int fd, std::int64_t offset) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(fd);
    if (it == handles_.end()) return errno = EBADF, MAP_FAILED;
    Device& d = *it->second.device;
    const auto index = static_cast<std::size_t>(offset) / kOffsetStep;
    if (d.owner != fd || index >= d.buffers.size() || length != d.buffers[index].memory.size())
        return errno = EINVAL, MAP_FAILED;
    d.buffers[index].mapped = true;
    return d.buffers[index].memory.data();
}

int FakeV4l2::munmap(void* address, std::size_t) {
    std::lock_guard lock(mutex_);
    // Looks the buffer up by its address alone, on every node, as the call carries no descriptor.
    for (auto& [number, d] : nodes_)
        for (Buffer& b : d->buffers)
            if (b.memory.data() == address) {
                b.mapped = false;
                return 0;
            }
    // A buffer whose device was unplugged and replaced, or that went with its handle.
    return 0;
}

int FakeV4l2::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    // Waits without the mutex; holding it would keep the sensor from filling the very frame that
    // is awaited.
    const int r = ::poll(fds, count, timeoutMs);
    if (r < 0) return r;
    std::lock_guard lock(mutex_);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        const auto it = handles_.find(fds[i].fd);
        // An eventfd can only look readable, so the error and hang-up of an unplugged device are
        // added here. Descriptors that are not the fake's keep the system's answer.
        if (it != handles_.end() && !it->second.device->plugged) fds[i].revents |= POLLERR | POLLHUP;
        if (fds[i].revents != 0) ++ready;
    }
    return ready;
}

// Brings the eventfd in line with the device: readable while the owner has a frame to dequeue, or
// for any handle once the device is unplugged.
void FakeV4l2::signal(int fd, Handle& handle) {
    const Device& d = *handle.device;
    const bool ready = !d.plugged || (d.owner == fd && !d.done.empty());
    // Acts on changes only, so the eventfd's counter is 0 or 1: one write makes it readable and
    // one read clears it, however many frames are waiting.
    if (ready == handle.signalled) return;
    std::uint64_t value = 1;
    if (ready) [[maybe_unused]]
        auto n = ::write(fd, &value, sizeof value);
    else [[maybe_unused]]
        auto n = ::read(fd, &value, sizeof value);
    handle.signalled = ready;
}

// Visits every handle open on the device and leaves it to signal to tell the owner from the
// others; after an unplug all of them must wake.
void FakeV4l2::signalOwner(Device& d) {
    for (auto& [fd, handle] : handles_)
        if (handle.device.get() == &d) signal(fd, handle);
}

// Made once for each size and then reused; call with the mutex held. The picture is grey, each
// pixel's three bytes being its number modulo 251, so pixel 252 has the value 1.
const std::vector<std::uint8_t>& FakeV4l2::jpegFor(int width, int height) {
    auto& jpeg = jpegs_[{width, height}];
    if (!jpeg.empty()) return jpeg;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i / 3 % 251);
    tjhandle h = tjInitCompress();
    // Left null so that TurboJPEG allocates the output itself, which is why tjFree releases it
    // after the copy.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, bgr.data(), width, width * 3, height, TJPF_BGR, &out, &size, TJSAMP_422, 75, 0);
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

// Moves the buffer queued longest to the done queue with a frame in it. The caller holds the mutex
// and has checked that a buffer is queued.
void FakeV4l2::fill(Device& d) {
    const std::uint32_t i = d.queued.front();
    d.queued.pop_front();
    Buffer& b = d.buffers[i];
    Faults& f = d.faults;
    b.flags = 0;
    // Worked out before the counters go down below; afterwards the last faulty frame would look
    // sound.
    b.damaged = f.shortFrames > 0 || f.emptyFrames > 0 || f.errorFlagFrames > 0;
    if (d.mode.pixelFormat == kMjpg) {
        const auto& jpeg = jpegFor(d.mode.width, d.mode.height);
        const std::size_t n = std::min(jpeg.size(), b.memory.size());
        std::copy_n(jpeg.begin(), n, b.memory.begin());
        b.bytesused = static_cast<std::uint32_t>(n);
    } else {
        // Even bytes are luma, a ramp from 16 to 214 that starts again every 200 bytes; odd bytes
        // are chroma at the neutral 128, so the picture is grey.
        for (std::size_t k = 0; k < b.memory.size(); ++k)
            b.memory[k] = static_cast<std::uint8_t>(k & 1 ? 128 : 16 + k % 200);
        b.bytesused = static_cast<std::uint32_t>(b.memory.size());
    }
    // One fault a frame, in this order: with one short and one empty frame asked for, the first
    // frame has half its length and the next a length of 0.
    if (f.shortFrames > 0) {
        --f.shortFrames;
        b.bytesused /= 2;
    } else if (f.emptyFrames > 0) {
        --f.emptyFrames;
        b.bytesused = 0;
    } else if (f.errorFlagFrames > 0) {
        --f.errorFlagFrames;
        b.flags = V4L2_BUF_FLAG_ERROR;
    }
    // Stamped on the monotonic clock when filled, as UVC and most drivers do.
    b.flags |= V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    b.sequence = d.sequence++;
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    // Split into whole seconds and the rest: 12345678 microseconds become 12 and 345678.
    b.timestamp = {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    b.state = BufState::Done;
    d.done.push_back(i);
    ++d.stats.filled;
    signalOwner(d);
}

// Plays the sensor of all cameras in one thread: gives each streaming device its frame when due,
// then sleeps until the earliest next one. The mutex is held except during that sleep.
void FakeV4l2::sensorLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // With nothing streaming the loop looks again after 50 ms.
        auto next = Clock::now() + std::chrono::milliseconds(50);
        for (auto& [number, d] : nodes_) {
            if (!d->plugged || !d->streaming) continue;
            if (Clock::now() >= d->due) {
                // A frame for which no buffer is queued is lost, as with a real sensor.
                if (!d->silentStream && !d->faults.silent) {
                    if (!d->queued.empty())
                        fill(*d);
                    else
                        ++d->stats.missed;
                }
                // Counting from the due time, not from now, keeps the rate from drifting. After a
                // long delay the missed times are skipped instead of made up in a burst: due at 0
                // with an interval of 100 ms and woken at 250, the next frame comes at 350.
                d->due += d->interval;
                if (d->due < Clock::now()) d->due = Clock::now() + d->interval;
            }
            next = std::min(next, d->due);
        }
        // Reading the flag also clears it, so one STREAMON cuts one sleep short. The stop token
        // lets the destructor end the wait.
        changed_.wait_until(lock, stop, next, [this] { return std::exchange(poke_, false); });
    }
}

}  // namespace vorlind::camera::fake
