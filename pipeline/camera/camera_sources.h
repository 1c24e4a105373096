// The machine's cameras from every way in, as one list with each camera once.
//
// A camera may be offered several times: by PipeWire's libcamera node, by PipeWire's V4L2 node, and
// as a /dev/video node. The list shows it once and opens it the first of those ways that is there
// (libcamera, then PipeWire's V4L2 node, then V4L2 directly). Two offers are the same camera when
// they name the same /dev/video node, or the same bus and the same name; a libcamera node that says
// no bus is the offer of the first other camera of its name. A camera's entry (name and bus) does
// not depend on the way it is opened: the name is the V4L2 card name when the camera has a V4L2
// side, so that a stored choice finds it again whichever way is there.
//
// Cameras are listed in the order of their /dev/video nodes, then those only PipeWire knows.
// Not thread-safe: one owner thread (the window's) calls it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/camera/capture_device.h"
#include "pipeline/camera/pipewire_camera.h"
#include "pipeline/camera/v4l2_device.h"

namespace vorlind::camera {

enum class Backend { PipeWireLibcamera, PipeWireV4l2, PipeWireOther, V4l2 };

// One way to a camera.
struct CameraOffer {
    Backend backend = Backend::V4l2;
    int index = 0;  // in its own system's list
    std::string name;
    std::string bus;
    std::string devicePath;  // "" when the offer does not say
    friend bool operator==(const CameraOffer&, const CameraOffer&) = default;
};

// The cameras of `offers`, each once: the offer to open it by, carrying the camera's entry (name
// and bus, see above), in list order.
std::vector<CameraOffer> chooseOffers(const std::vector<CameraOffer>& offers);

// Says how to reach PipeWire: -1 for the session's daemon, else a connection handed over (the
// camera portal's). Called whenever a connection is wanted and there is none.
using PipeWireRemote = std::function<int()>;

struct CameraSourcesOptions {
    bool usePipeWire = true;
    bool useV4l2 = true;    // false inside a sandbox, where the portal is the way in
    PipeWireRemote remote;  // empty: the session's daemon
    std::filesystem::path deviceDir = "/dev";
    V4l2Driver* driver = nullptr;  // null: the system's
    CaptureTiming v4l2Timing{};
    PipeWireTiming pipewireTiming{};
};

class CameraSources final : public CaptureSystem {
  public:
    explicit CameraSources(CameraSourcesOptions options = {});
    ~CameraSources() override;

    std::vector<std::string> deviceNames() override;
    std::vector<DeviceEntry> devices() override;
    // The camera at `index` of the last devices() list (made afresh when there was none).
    std::unique_ptr<CaptureDevice> open(int index) override;

    // The last list's offers, parallel to devices().
    const std::vector<CameraOffer>& offers() const { return chosen_; }
    // Called on another thread when a PipeWire camera comes or goes; cheap and non-blocking.
    void setChangeHandler(std::function<void()> changed);
    // Device nodes left out of the list from the next devices() on: the program's own virtual camera,
    // which a loopback device shows as a camera while it is written, must not feed itself.
    void setExcludedNodes(std::vector<std::string> paths) { excluded_ = std::move(paths); }

  private:
    std::vector<CameraOffer> gather();
    PipeWireSystem* pipewire();

    CameraSourcesOptions options_;
    std::unique_ptr<PipeWireSystem> pipewire_;
    std::vector<PipeWireNode> pipewireNodes_;  // of the last gather()
    std::vector<V4l2Node> v4l2Nodes_;          // of the last gather()
    std::vector<CameraOffer> chosen_;
    std::function<void()> changed_;
    std::vector<std::string> excluded_;
};

}  // namespace vorlind::camera
