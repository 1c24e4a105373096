// The cameras that PipeWire offers: its "Video/Source" nodes (libcamera cameras, V4L2 cameras
// published by the session manager, other programs' video sources).
//
// PipeWireSystem keeps one connection to the daemon, on a PipeWire thread loop of its own, which
// receives every device's buffers and keeps the newest. A running device's capture thread is a
// CaptureSupervisor, as for V4L2: it takes the buffer, converts it to a Picture (FrameConverter), puts
// it into the owner's FrameMailbox and gives the buffer back. A stream that sends nothing for the stall
// time-out is reconnected, with a growing pause between tries, to the node of the same identity (a
// node that went away and came back gets a new id); after the last try the device fails.
//
// The connection is the session's daemon, found through the environment, or a file descriptor
// handed over by the camera portal (inside a sandbox). Nothing here blocks for long: a call that
// needs the daemon's answer waits at most a second or so.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/camera/capture_device.h"
#include "pipeline/camera/capture_supervisor.h"

namespace vorlind::camera {

// Which part of the system made the node.
enum class NodeApi { Libcamera, V4l2, Other };

// One camera node as PipeWire describes it.
struct PipeWireNode {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    std::string name;  // what the user sees (the V4L2 card name for a V4L2 node)
    NodeApi api = NodeApi::Other;
    std::string devicePath;  // the /dev/video node of a V4L2 node, "" otherwise
    std::string bus;         // where the camera is plugged in, "" when unknown
    std::string nodeName;    // node.name: stays the same when the node comes back
    friend bool operator==(const PipeWireNode&, const PipeWireNode&) = default;
};

struct PipeWireTiming {
    CaptureTiming capture{};                        // how patiently a running device is kept alive
    std::chrono::milliseconds answerTimeout{2000};  // for each question to the daemon
};

class PipeWireSystem final : public CaptureSystem {
  public:
    // Connects to the daemon (`fd` < 0: the session's; else this connection, which is taken over).
    // DeviceError when there is none.
    static std::unique_ptr<PipeWireSystem> connect(int fd = -1, PipeWireTiming timing = {});
    ~PipeWireSystem() override;
    PipeWireSystem(const PipeWireSystem&) = delete;
    PipeWireSystem& operator=(const PipeWireSystem&) = delete;

    std::vector<std::string> deviceNames() override;
    std::vector<DeviceEntry> devices() override;
    std::unique_ptr<CaptureDevice> open(int index) override;

    // The camera nodes now, in the order of their ids.
    std::vector<PipeWireNode> nodes();
    // DeviceError when the node is gone.
    std::unique_ptr<CaptureDevice> openNode(const PipeWireNode& node);
    // Called on the PipeWire thread when a camera node comes or goes; must be cheap and not block.
    void setChangeHandler(std::function<void()> changed);
    // False once the daemon went away; the list is then empty.
    bool connected() const;

    struct Shared;

  private:
    explicit PipeWireSystem(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace vorlind::camera
