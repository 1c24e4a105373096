// ReadAhead: a VideoReader's frames decoded on a thread of their own, a few frames ahead of the
// caller, so that decoding runs while the caller works on the frames before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "mosaic/picture.h"
#include "pipeline/video_reader.h"

namespace vorlind {

class ReadAhead {
  public:
    // Starts reading `reader` from its next frame; the caller leaves the reader alone (no call of its
    // own) until this is destroyed.
    explicit ReadAhead(VideoReader& reader, int depth = 3);
    ~ReadAhead();  // stops the reading and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // As VideoReader::read, in the same order; rethrows what the reader threw. The picture `out` held
    // before is kept for a later frame's pixels.
    bool read(Picture& out, std::int64_t& timestampUs, std::int64_t& durationUs);

  private:
    struct Frame {
        Picture picture;
        std::int64_t timestampUs = 0, durationUs = 0;
    };
    void run();

    VideoReader& reader_;
    const std::size_t depth_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Frame> ready_;
    std::vector<Picture> spare_;  // pictures the caller is done with
    bool ended_ = false;          // no frame after those ready
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace vorlind
