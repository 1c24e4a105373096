// The V4L2 capture devices of the machine, reached through libv4l2.
//
// V4l2System lists the /dev/video* nodes that capture video (single-planar, with streaming I/O), by
// their card name, in the order of their node numbers, and opens one as a V4l2Device. A V4l2Device
// captures with memory-mapped buffers on its own thread and converts each frame to a Picture
// (FrameConverter for YUV 4:2:2, 24-bit RGB and motion JPEG; libv4l2's own conversion to BGR24 for any
// other pixel format of the device).
//
// A CaptureSupervisor keeps the stream alive: a buffer that the driver hands back with an error goes
// straight back to it, a short or damaged frame is dropped and counted, and a stream that delivers no
// frame for a while, or that keeps failing, is restarted (stream off and on, then the node closed and
// opened again) with a growing pause between tries. Only when that does not help does it give up.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/camera/capture_device.h"
#include "pipeline/camera/capture_supervisor.h"

struct v4l2_capability;

namespace vorlind::camera {

// The calls the device code makes to the kernel. The program's driver goes through libv4l2; tests
// give their own.
class V4l2Driver {
  public:
    virtual ~V4l2Driver() = default;
    // Reads the capabilities of a listed node without setting it up for capture; false when the node
    // is not a device or does not answer.
    virtual bool probe(const std::filesystem::path& node, v4l2_capability& cap) = 0;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// libv4l2 and the plain system calls.
V4l2Driver& systemV4l2Driver();

// The nodes named video<N> in `dir`, ordered by N (video2 before video10).
std::vector<std::filesystem::path> listVideoNodes(const std::filesystem::path& dir);

struct V4l2Node {
    std::filesystem::path path;
    std::string name;  // the card name
    std::string bus;   // bus info: where the device is plugged in
};

// The video<N> nodes of `dir` that are character devices able to capture video, in node order.
std::vector<V4l2Node> listCaptureNodes(const std::filesystem::path& dir,
                                       V4l2Driver& driver = systemV4l2Driver());

class V4l2System final : public CaptureSystem {
  public:
    explicit V4l2System(std::filesystem::path deviceDir = "/dev", V4l2Driver& driver = systemV4l2Driver(),
                        CaptureTiming timing = {});
    std::vector<std::string> deviceNames() override;
    std::vector<DeviceEntry> devices() override;
    std::unique_ptr<CaptureDevice> open(int index) override;

  private:
    std::filesystem::path deviceDir_;
    V4l2Driver& driver_;
    CaptureTiming timing_;
};

// Opens one node as a capture device named `name`; DeviceError when it cannot.
std::unique_ptr<CaptureDevice> openV4l2Device(const std::filesystem::path& node, const std::string& name,
                                              V4l2Driver& driver = systemV4l2Driver(),
                                              CaptureTiming timing = {});

}  // namespace vorlind::camera
