// The V4L2 capture devices of the machine, reached through libv4l2.
//
// V4l2System lists the /dev/video* nodes that capture video (single-planar, with streaming I/O), by
// their card name, in the order of their node numbers, and opens one as a V4l2Device. A V4l2Device
// captures with memory-mapped buffers on its own thread and converts each frame to a Picture
// (FrameConverter for YUV 4:2:2, 24-bit RGB and motion JPEG; libv4l2's own conversion to BGR24 for any
// other pixel format of the device).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/camera/capture_device.h"

namespace vorlind::camera {

// The nodes named video<N> in `dir`, ordered by N (video2 before video10).
std::vector<std::filesystem::path> listVideoNodes(const std::filesystem::path& dir);

struct V4l2Node {
    std::filesystem::path path;
    std::string name;  // the card name
};

// The video<N> nodes of `dir` that are character devices able to capture video, in node order.
std::vector<V4l2Node> listCaptureNodes(const std::filesystem::path& dir);

class V4l2System final : public CaptureSystem {
  public:
    explicit V4l2System(std::filesystem::path deviceDir = "/dev");
    std::vector<std::string> deviceNames() override;
    std::unique_ptr<CaptureDevice> open(int index, std::string& error) override;

  private:
    std::filesystem::path deviceDir_;
};

// Opens one node as a capture device named `name`; nullptr with `error` set when it cannot.
std::unique_ptr<CaptureDevice> openV4l2Device(const std::filesystem::path& node, const std::string& name,
                                              std::string& error);

}  // namespace vorlind::camera
