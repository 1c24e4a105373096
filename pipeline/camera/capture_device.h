// The capture-device interface: what the camera source needs from a video capture device.
//
// A CaptureSystem lists the devices of the machine and opens one. An open CaptureDevice is a
// "connected" device: its formats, controls and inputs can be read and set, and start() runs a
// capture thread that converts every frame to a Picture and puts it into the owner's FrameMailbox.
// Destroying the device stops the thread and releases the device.
//
// The program uses the V4L2 implementation (v4l2_device.h); a backend's device keeps its stream alive
// with a CaptureSupervisor (capture_supervisor.h). Tests inject their own implementation through the
// same interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mosaic/error.h"
#include "pipeline/frame_mailbox.h"

namespace vorlind::camera {

// A capture device that has been unplugged or has vanished: trying again does not help.
struct DeviceGoneError : DeviceError {
    using DeviceError::DeviceError;
};

// One format entry: a pixel format at one frame size (the largest size of a size range).
struct VideoFormat {
    std::uint32_t pixelFormat = 0;  // V4L2 four-character code
    int width = 0;
    int height = 0;
    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

enum class ControlType { Integer, Boolean, Menu, Button };

struct ControlMenuItem {
    std::int64_t value = 0;  // the value that selects the item
    std::string name;
};

// One picture setting of the device (brightness, contrast, white balance, ...).
struct CameraControl {
    std::uint32_t id = 0;
    std::string name;
    ControlType type = ControlType::Integer;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;
    std::int64_t defaultValue = 0;
    std::int64_t value = 0;
    bool readOnly = false;
    bool inactive = false;              // currently without effect (e.g. manual exposure while auto is on)
    std::vector<ControlMenuItem> menu;  // Menu only: the items the device offers
};

// One video input connector of the device (camera, composite, S-Video, ...).
struct VideoInput {
    int index = 0;
    std::string name;
};

// Called on the capture thread when the device stops delivering for good (unplugged, an ioctl error,
// no picture after all restarts). The text says why, without the device's name. The capture thread
// ends right after it; the device still counts as running until stop().
using FailureHandler = std::function<void(const std::string& reason)>;

// What a running device reports on its capture thread.
struct CaptureEvents {
    FailureHandler failed;  // called at most once per start
    // No frame came for the stall time-out (true; the device is being restarted), or frames come
    // again (false). Called only on a change.
    std::function<void(bool stalled)> stalled;
};

// What the capture thread met since the device was opened.
struct CaptureCounts {
    std::uint64_t frames = 0;    // frames handed on
    std::uint64_t dropped = 0;   // short, empty or damaged frames left out
    std::uint64_t errors = 0;    // failed buffer calls (the buffer went back to the driver)
    std::uint64_t restarts = 0;  // stream restarts after a stall or a burst of errors
    std::uint64_t stale = 0;     // frames passed over unconverted for a newer one (behind the sensor)
    friend bool operator==(const CaptureCounts&, const CaptureCounts&) = default;
};

class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;

    // The friendly name the device was opened by.
    virtual std::string name() const = 0;

    // One entry per pixel format and frame size, in the device's order.
    virtual std::vector<VideoFormat> formats() = 0;
    // The format the device is set to now (0 x 0 and pixel format 0 if it cannot say).
    virtual VideoFormat currentFormat() = 0;
    // Sets pixel format and size; the device may adjust the size. Allowed while running (the stream
    // restarts). DeviceError when the device refuses.
    virtual void setFormat(const VideoFormat& format) = 0;

    // Starts the capture thread. Frames go into `mailbox` (which must outlive the run); `events` are
    // called on the capture thread. DeviceError when the stream cannot start (device busy).
    virtual void start(FrameMailbox& mailbox, CaptureEvents events) = 0;
    // Stops the capture thread and the stream; returns when no more frames will be put and the failure
    // handler will not be called any more. Does nothing when not running.
    virtual void stop() = 0;
    // From a successful start() until stop().
    virtual bool running() const = 0;
    // Safe to call from any thread.
    virtual CaptureCounts counts() const { return {}; }
    // The smallest picture the engine needs from a frame (0 x 0: the full frame); compressed frames
    // may then be decoded smaller. Safe to call while running.
    virtual void setWantedSize(int /*width*/, int /*height*/) {}

    // Picture settings, read afresh from the device.
    virtual std::vector<CameraControl> controls() = 0;
    // DeviceError when the device refuses the value.
    virtual void setControl(std::uint32_t id, std::int64_t value) = 0;

    // Video inputs; currentInput() is -1 when the device cannot say.
    virtual std::vector<VideoInput> inputs() = 0;
    virtual int currentInput() = 0;
    // Allowed while running (the stream restarts). DeviceError when the device refuses.
    virtual void setInput(int index) = 0;
};

// A listed device: its friendly name and where it is plugged in.
struct DeviceEntry {
    std::string name;
    std::string bus;  // "" when the system cannot say
    friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

class CaptureSystem {
  public:
    virtual ~CaptureSystem() = default;
    // The friendly names of the capture devices, in a stable order (names may repeat).
    virtual std::vector<std::string> deviceNames() = 0;
    // The same list with each device's bus; a system that knows no buses leaves them empty.
    virtual std::vector<DeviceEntry> devices() {
        std::vector<DeviceEntry> out;
        for (std::string& name : deviceNames()) out.push_back({std::move(name), {}});
        return out;
    }
    // Opens the device at `index` of a fresh devices() list (never null); DeviceError on failure.
    // Opening is not exclusive: a device that another program holds usually opens, and its start()
    // fails.
    virtual std::unique_ptr<CaptureDevice> open(int index) = 0;
};

}  // namespace vorlind::camera
