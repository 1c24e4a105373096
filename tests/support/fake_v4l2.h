// A fake V4L2 driver under the real V4l2Device: nodes that come and go in a folder, formats and sizes
// as real webcams list them, memory-mapped buffers that a sensor thread fills at a chosen rate, and
// knobs for the faults webcams show (a stream that goes quiet, EIO on buffer calls, short frames).
//
// It keeps the rules of the kernel's buffer queue that matter to a client: S_FMT and REQBUFS are
// refused (EBUSY) while buffers are allocated or the stream runs, REQBUFS 0 while buffers are still
// mapped, and a buffer can only be queued when the client holds it. What went on is counted.
//
// An output node stands for a loopback device that other programs read as a camera: it takes a
// format (S_FMT, G_FMT, S_PARM) and frames by write(), keeps the last frame, and can be made a slow
// reader (writes wait) or a full one (writes refused with EAGAIN).
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/camera/v4l2_device.h"
#include "pipeline/camera/v4l2_output.h"

namespace vorlind::camera::fake {

struct FakeMode {
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
};

struct FakeCamera {
    std::string card;
    std::string bus;
    std::vector<FakeMode> modes;  // in the device's order; the first is set at plug-in
};

// Two webcams as their drivers list them (motion JPEG first, then YUYV, at the usual sizes).
FakeCamera webcamHd();
FakeCamera webcamVga();

// A loopback output node as the driver shows it.
struct FakeOutput {
    std::string card = "Vorlind";
    std::string bus = "platform:v4l2loopback-000";
    std::uint32_t caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE | V4L2_CAP_STREAMING;
    std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUV420};  // the first is the default
    int maxWidth = 8192, maxHeight = 8192;
    FakeMode fixed;  // set (width > 0): the format is held, S_FMT refused with EBUSY, G_FMT gives it
};

struct OutputStats {
    FakeMode format;  // as set
    std::uint32_t bytesPerLine = 0;
    v4l2_fract timePerFrame{};    // as set by S_PARM
    std::uint64_t writes = 0;     // whole frames taken
    std::uint64_t badWrites = 0;  // writes of another size than the format's frame
    int waitingWrites = 0;        // writes held now
    std::vector<std::uint8_t> lastFrame;
    std::vector<std::string> calls;  // "S_FMT", "G_FMT", "S_PARM"
};

// Set by a test at any time; each count is used up one event at a time.
struct Faults {
    bool silent = false;      // the sensor delivers nothing while set
    int silentStreams = 0;    // this many stream-ons that deliver nothing at all
    int dqbufErrors = 0;      // DQBUFs that take the buffer off the queue and still fail with EIO
    int qbufErrors = 0;       // QBUFs that fail with EIO (the buffer stays with the client)
    int shortFrames = 0;      // frames with half their bytes (a JPEG loses its end)
    int emptyFrames = 0;      // frames with no bytes
    int errorFlagFrames = 0;  // frames marked V4L2_BUF_FLAG_ERROR
    bool holdWrites = false;  // an output node's writes wait while set (a reader that lags)
    int busyWrites = 0;       // an output node's writes refused with EAGAIN
};

struct Stats {
    int opens = 0;
    int closes = 0;
    int streamOns = 0;
    int streamOffs = 0;
    int refused = 0;                 // calls refused with EBUSY
    int heldAtStreamOff = 0;         // most buffers the client still held at a STREAMOFF
    int mapped = 0;                  // buffers mapped now
    int allocated = 0;               // buffers allocated now
    std::uint64_t filled = 0;        // frames the sensor put into buffers
    std::uint64_t missed = 0;        // frames the sensor had no queued buffer for
    int damagedTaken = 0;            // short, empty or flagged frames that the client dequeued
    std::vector<std::string> calls;  // the buffer and format calls, in order ("S_FMT", "REQBUFS 0", ...)
};

class FakeV4l2 final : public V4l2Driver, public V4l2OutputDriver {
  public:
    explicit FakeV4l2(std::filesystem::path dir);
    ~FakeV4l2() override;

    // The node video<number> appears in the folder with this camera; frames every `interval`.
    std::filesystem::path plug(int number, FakeCamera camera,
                               std::chrono::microseconds interval = std::chrono::microseconds(1000));
    // The output node video<number> appears in the folder.
    std::filesystem::path plugOutput(int number, FakeOutput output = {});
    OutputStats output(int number);
    // The node disappears; open handles get ENODEV and POLLERR | POLLHUP, as after a USB unplug.
    void unplug(int number);

    // The motion JPEG frame of a size (by default a generated test pattern), e.g. a photograph.
    void setJpeg(int width, int height, std::vector<std::uint8_t> jpeg) {
        std::lock_guard lock(mutex_);
        jpegs_[{width, height}] = std::move(jpeg);
    }

    // Changes the faults of the device at a node.
    template <typename Edit>
    void faults(int number, Edit edit) {
        std::lock_guard lock(mutex_);
        edit(device(number).faults);
        poke_ = true;
        changed_.notify_all();
        writable_.notify_all();
    }
    Stats stats(int number);
    // The format the device is set to.
    FakeMode current(int number);

    bool probe(const std::filesystem::path& node, v4l2_capability& cap) override;
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(std::size_t length, int prot, int flags, int fd, std::int64_t offset) override;
    int munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;

  private:
    enum class BufState { Client, Queued, Done };
    struct Buffer {
        std::vector<std::uint8_t> memory;
        BufState state = BufState::Client;
        bool mapped = false;
        std::uint32_t bytesused = 0;
        std::uint32_t flags = 0;
        std::uint32_t sequence = 0;
        timeval timestamp{};
        bool damaged = false;
    };
    struct Device {
        std::filesystem::path path;
        FakeCamera camera;
        std::chrono::microseconds interval{1000};
        bool plugged = true;
        FakeMode mode;
        std::vector<Buffer> buffers;
        int owner = -1;  // the handle that allocated the buffers
        bool streaming = false;
        bool silentStream = false;
        std::deque<std::uint32_t> queued, done;
        std::uint32_t sequence = 0;
        std::chrono::steady_clock::time_point due;
        Faults faults;
        Stats stats;
        bool isOutput = false;
        FakeOutput outputNode;
        OutputStats output;
    };
    struct Handle {
        std::shared_ptr<Device> device;
        bool signalled = false;
    };

    Device& device(int number);
    std::uint32_t sizeImage(const FakeMode& mode) const;
    int handleIoctl(int fd, Handle& handle, unsigned long request, void* arg);
    int outputIoctl(Device& d, unsigned long request, void* arg);
    void releaseBuffers(Device& d);
    void streamOff(Device& d, bool count);
    void fill(Device& d);
    void signal(int fd, Handle& handle);
    void signalOwner(Device& d);
    const std::vector<std::uint8_t>& jpegFor(int width, int height);
    void sensorLoop(std::stop_token stop);

    const std::filesystem::path dir_;
    std::mutex mutex_;
    std::condition_variable_any changed_;   // wakes the sensor (poke_ set)
    std::condition_variable_any writable_;  // wakes held writes
    bool poke_ = false;
    std::map<int, std::shared_ptr<Device>> nodes_;  // by node number; unplugged ones stay until replaced
    std::map<int, Handle> handles_;                 // by fd (an eventfd, readable while a frame waits)
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> jpegs_;
    std::jthread sensor_;  // last: stopped before the state above goes
};

}  // namespace vorlind::camera::fake
