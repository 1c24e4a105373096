// FramesAhead: independent mosaic frames (FrameEngine::framesIndependent) made several at once for
// batch work, each on a thread of its own from a copy of the engine's state, handed back in the order
// they were given. The copies share the library's pictures (shared pixels) and have their own of what
// a frame writes. The output is the one the frames make one at a time: frame k takes up the random
// sequence k frames on. The live picture keeps one frame at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/frame_options.h"

namespace vorlind::cli {

class FramesAhead {
  public:
    // Frames given from now on are the engine's next ones, made on `threads` threads; the engine is
    // left alone (and must outlive this) until finish().
    FramesAhead(const FrameEngine& engine, int threads);
    ~FramesAhead();  // stops the threads; frames not taken are dropped
    FramesAhead(const FramesAhead&) = delete;
    FramesAhead& operator=(const FramesAhead&) = delete;

    // Hands the next frame on (one that keeps the engine's grid).
    void put(Picture frame);
    // The recorded output of the oldest frame not taken yet, waiting for it; `out`'s pixels serve a
    // later frame. Rethrows what making it threw.
    void take(Picture& out);
    // A frame given before and made, whose pixels can take a later frame (empty when there is none).
    Picture usedFrame();
    // Frames given and not yet taken.
    int pending() const { return static_cast<int>(given_ - taken_); }
    // Frames given in all.
    std::int64_t given() const { return given_; }

  private:
    void work(int slot);

    const FrameEngine& engine_;
    const Random start_;  // the random sequence at the first frame given here
    std::vector<std::unique_ptr<MosaicState>> states_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::pair<std::int64_t, Picture>> queue_;  // frames not started, with their numbers
    std::map<std::int64_t, Picture> done_;                // outputs not taken, by number
    std::vector<Picture> spare_;                          // pictures to make outputs in
    std::vector<Picture> used_;                           // frames made, for the reader to reuse
    std::exception_ptr error_;
    bool stopping_ = false;
    std::int64_t given_ = 0, taken_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace vorlind::cli
