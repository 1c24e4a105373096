// The output pictures as a camera for other programs: a V4L2 video output device (a v4l2loopback
// node) that video-call programs, streaming programs and browsers read as a webcam.
//
// The device is found by what it can do (a /dev/video* node whose device capabilities include
// V4L2_CAP_VIDEO_OUTPUT), never by its name. VirtualCamera sets it once, when the output starts, to
// packed YUYV 4:2:2 (BT.601 studio range) at an even size and the measured frame interval, and writes
// one frame per write() on a thread of its own:
//
// - YUYV, not I420: every uncompressed USB webcam offers YUYV, so every program that reads webcams takes
//   it, some of them (and several browsers' camera code on a loopback device) only that; it keeps twice
//   I420's colour resolution down the picture, and it is what the camera side of this program reads,
//   so a frame can be checked by converting it back with the same code.
// - The size stays what it was set to: a picture of another size is fitted into it, centred, its shape
//   kept, black around it. A reader never sees the format change under it.
// - submit() never waits for the device: the newest picture replaces one not written yet (counted as
//   dropped), so a slow reader costs frames, never the live picture.
// - When no picture comes, the last one (black before the first) is written again at the frame rate, so
//   readers that time out on a quiet camera keep their picture; the first repeat comes one and a half
//   intervals after a new picture, so a source at the same rate that is a little late costs no extra
//   write.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/picture.h"
#include "pipeline/camera/v4l2_device.h"

struct v4l2_capability;

namespace vorlind::camera {

// The calls the output makes to the kernel. The program's driver makes the plain system calls; tests
// give their own.
class V4l2OutputDriver {
  public:
    virtual ~V4l2OutputDriver() = default;
    // Reads the capabilities of a listed node; false when the node is not a device or does not answer.
    virtual bool probe(const std::filesystem::path& node, v4l2_capability& cap) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t size) = 0;
};

V4l2OutputDriver& systemV4l2OutputDriver();

// True when the capabilities describe a device that takes video frames written to it.
bool isVideoOutputDevice(const v4l2_capability& cap);

// The video<N> nodes of `dir` that take video output, in node order.
std::vector<V4l2Node> listOutputNodes(const std::filesystem::path& dir = "/dev",
                                      V4l2OutputDriver& driver = systemV4l2OutputDriver());

// The command that makes such a device, as the user types it, and the argument vector that runs it
// through pkexec (no shell: the card label carries no quotes there).
inline constexpr const char* kLoopbackCommand =
    "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Vorlind\"";
std::vector<std::string> loopbackPkexecArguments();

// The even size (at least 2 x 2) a device is asked for, for an output of `width` x `height`.
int evenSide(int side);

// Where a picture of `width` x `height` lands in a frame of `frameWidth` x `frameHeight`: scaled to fit,
// its shape kept, centred; left edge and width even (whole YUYV pixel pairs).
Rect fitInto(int width, int height, int frameWidth, int frameHeight);

// Converts `pairs` pixel pairs of a BGR row to YUYV: the Y of each pixel, the U and V of the pair's
// average. yuyvRowConversions() are the ones this machine can run, the fastest first; all give the same
// bytes, and YuyvWriter uses the first.
using YuyvRowConversion = void (*)(const std::uint8_t* bgr, std::uint8_t* yuyv, int pairs);
std::vector<YuyvRowConversion> yuyvRowConversions();

// Packed YUYV (BT.601 studio range) of a picture that fills `width` x `height` as fitInto says.
// A picture is converted straight into the frame, which is the buffer handed to write(): page-aligned,
// its pages touched once when it is made. Only the picture's own rectangle is converted each time; the
// black around it is written when the rectangle changes.
class YuyvWriter {
  public:
    YuyvWriter(int width, int height, std::size_t bytesPerLine);
    // Converts `picture` (any size) into frame().
    void convert(const Picture& picture);
    std::span<const std::uint8_t> frame() const { return {frame_.get(), frameBytes_}; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerLine() const { return bytesPerLine_; }

  private:
    struct FreePages {
        void operator()(std::uint8_t* pages) const;
    };
    int width_, height_;
    std::size_t bytesPerLine_;
    std::size_t frameBytes_;
    std::unique_ptr<std::uint8_t[], FreePages> frame_;
    std::vector<std::uint8_t> source_;  // a picture to scale, as 32-bit pixels
    std::vector<std::uint8_t> scaled_;  // it scaled to its rectangle, as 32-bit pixels
    Rect placed_{0, 0, 0, 0};           // the last picture's rectangle; black all round it
};

struct VirtualCameraCounts {
    std::uint64_t submitted = 0;  // pictures handed to submit()
    std::uint64_t written = 0;    // new pictures written to the device
    std::uint64_t repeated = 0;   // frames written again because no new picture came
    std::uint64_t dropped = 0;    // pictures replaced by a newer one before they were written
};

class VirtualCamera {
  public:
    // Opens the output node and sets it to YUYV at evenSide(width) x evenSide(height) and `framesPerSecond`
    // (1 to 240; other values count as 30). A device that keeps a size of its own (another program
    // set it) keeps it and the pictures are fitted to it. DeviceError when the node cannot be opened,
    // is no output device or takes no YUYV.
    VirtualCamera(const std::filesystem::path& node, int width, int height, double framesPerSecond,
                  V4l2OutputDriver& driver = systemV4l2OutputDriver());
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Hands over the newest picture. The output keeps a reference until it has converted the picture,
    // then lets go of it; the picture must not change meanwhile (it is shared as immutable). Never
    // waits for the device.
    void submit(std::shared_ptr<const Picture> picture);
    // The same for a picture the caller keeps changing: it is copied first.
    void submit(const Picture& picture);

    const std::filesystem::path& node() const { return node_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::chrono::microseconds frameInterval() const { return interval_; }
    VirtualCameraCounts counts() const;
    // Why writing stopped (the device went away, a write error); nothing while it runs.
    std::optional<std::string> failure() const;

  private:
    void writeLoop(const std::stop_token& stop);
    bool writeFrame(std::span<const std::uint8_t> frame);

    const std::filesystem::path node_;
    V4l2OutputDriver& driver_;
    int fd_ = -1;
    int width_ = 0, height_ = 0;
    std::size_t bytesPerLine_ = 0;
    std::size_t frameBytes_ = 0;
    std::chrono::microseconds interval_{};

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::shared_ptr<const Picture> slot_;  // the newest picture not yet taken by the writer
    VirtualCameraCounts counts_;
    std::optional<std::string> failure_;
    std::unique_ptr<Picture> spare_;  // a copy's buffer the writer let go of, for the next copy
    std::jthread writer_;             // last: stopped before the state above goes
};

}  // namespace vorlind::camera
