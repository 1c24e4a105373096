// A synthetic capture system for the camera tests: devices described by plain data, which record
// what is asked of them; a test delivers frames and failures by hand.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/camera/capture_device.h"
#include "pipeline/camera/format_names.h"

namespace vorlind::camera::testing {

inline constexpr std::uint32_t kYuyv = fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kMjpg = fourcc('M', 'J', 'P', 'G');

struct SyntheticInfo {
    SyntheticInfo(std::string n, std::vector<VideoFormat> f = {})
        : name(std::move(n)), formats(std::move(f)) {}
    std::string name;
    std::vector<VideoFormat> formats;
    VideoFormat current{kYuyv, 320, 240};
    std::string startError;    // non-empty: start() fails with it (e.g. busy)
    std::string openError;     // non-empty: open() fails with it
    bool adjustTo160 = false;  // setFormat gives 160 x 120 whatever was asked
    std::string formatError;   // non-empty: setFormat() refuses with it
    std::string restartError;  // non-empty: a running stream does not come back after setFormat()
};

class SyntheticDevice;

class SyntheticSystem final : public CaptureSystem {
  public:
    std::vector<SyntheticInfo> devices;
    std::vector<int> opened;          // index of every open(), in order
    SyntheticDevice* live = nullptr;  // the device open now (the controller holds at most one)
    int liveCount = 0;

    std::vector<std::string> deviceNames() override {
        std::vector<std::string> names;
        for (const auto& d : devices) names.push_back(d.name);
        return names;
    }
    std::unique_ptr<CaptureDevice> open(int index) override;
};

class SyntheticDevice final : public CaptureDevice {
  public:
    SyntheticDevice(SyntheticSystem& system, SyntheticInfo s) : info(std::move(s)), system_(system) {
        ++system_.liveCount;
        system_.live = this;
    }
    ~SyntheticDevice() override {
        --system_.liveCount;
        if (system_.live == this) system_.live = nullptr;
    }

    std::vector<VideoFormat> setFormats;  // every setFormat() argument
    int starts = 0;

    std::string name() const override { return info.name; }
    std::vector<VideoFormat> formats() override { return info.formats; }
    VideoFormat currentFormat() override { return info.current; }
    void setFormat(const VideoFormat& format) override {
        setFormats.push_back(format);
        if (!info.formatError.empty()) throw DeviceError(info.formatError);
        info.current = info.adjustTo160 ? VideoFormat{format.pixelFormat, 160, 120} : format;
        if (running() && !info.restartError.empty()) {
            stop();
            throw DeviceError(info.restartError);
        }
    }
    void start(FrameMailbox& mailbox, CaptureEvents events) override {
        ++starts;
        if (!info.startError.empty()) throw DeviceError(info.startError);
        mailbox_ = &mailbox;
        onFailure_ = std::move(events.failed);
        onStall_ = std::move(events.stalled);
    }
    void stop() override {
        mailbox_ = nullptr;
        onFailure_ = nullptr;
        onStall_ = nullptr;
    }
    bool running() const override { return mailbox_ != nullptr; }

    std::vector<CameraControl> controls() override { return {}; }
    void setControl(std::uint32_t, std::int64_t) override { throw DeviceError("no such control"); }
    std::vector<VideoInput> inputs() override { return {{0, "Camera 1"}}; }
    int currentInput() override { return 0; }
    void setInput(int index) override {
        if (index != 0) throw DeviceError("no such input");
    }

    // A frame of the current size, as the capture thread would put it.
    void deliver(std::int64_t timestampUs) {
        deliver(timestampUs, Picture(info.current.width, info.current.height));
    }
    void deliver(std::int64_t timestampUs, Picture frame) {
        if (mailbox_) mailbox_->put(std::move(frame), timestampUs);
    }
    // The device gives up, reported from another thread as a capture thread would.
    void fail(const std::string& reason) {
        if (!onFailure_) return;
        std::thread([&] { onFailure_(reason); }).join();
    }
    // The device stops sending (true) or sends again (false), reported as a capture thread would.
    void stall(bool stalled) {
        if (!onStall_) return;
        std::thread([&] { onStall_(stalled); }).join();
    }

    SyntheticInfo info;  // a test may change it while the device is open

  private:
    SyntheticSystem& system_;
    FrameMailbox* mailbox_ = nullptr;
    FailureHandler onFailure_;
    std::function<void(bool)> onStall_;
};

inline std::unique_ptr<CaptureDevice> SyntheticSystem::open(int index) {
    opened.push_back(index);
    if (index < 0 || index >= static_cast<int>(devices.size())) throw DeviceError("no such device");
    const SyntheticInfo& info = devices[static_cast<std::size_t>(index)];
    if (!info.openError.empty()) throw DeviceError(info.openError);
    return std::make_unique<SyntheticDevice>(*this, info);
}

// Five YUYV sizes, as a typical webcam lists them.
inline std::vector<VideoFormat> fiveFormats() {
    return {{kYuyv, 640, 480}, {kYuyv, 352, 288}, {kYuyv, 320, 240}, {kYuyv, 176, 144}, {kYuyv, 160, 120}};
}

}  // namespace vorlind::camera::testing
