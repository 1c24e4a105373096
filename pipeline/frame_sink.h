// FrameSink: where a recording's frames go on its encoder threads (see VideoRecorder): the AVI file
// (avi_file.h), or a test's stand-in.
//
// Threads: start is called on the recording caller's thread, before any frame; the other calls on the
// recording's encoder threads, as each says. Ownership: the recording owns its sink and destroys it on
// its encoder thread once the file is finished, salvaged or abandoned. Failure: add, compress, put and
// finish throw (RecordingError) with what went wrong; the recording then calls salvage.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mosaic/picture.h"

namespace vorlind {

// Destroying a sink that was neither finished nor salvaged removes what it wrote.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // The size of every frame to come; called on the recording caller's thread, before add.
    virtual void start(int width, int height) = 0;
    // A frame at its place in time (frames numbered from 0 at the recording's rate); may be slow.
    virtual void add(const Picture& frame, std::int64_t index) = 0;
    // Ends the file and puts it in place.
    virtual void finish() = 0;
    // After add or finish failed: ends the file with the frames that reached it and puts it in place.
    // Returns how many frames it keeps, with `where` it is; 0: nothing is kept.
    virtual std::int64_t salvage(std::string& where) {
        (void)where;
        return 0;
    }

    // A sink whose frames are compressed each on its own (Motion JPEG) can compress several at once:
    // compress() is then called from the recording's encoder threads, each `worker` (0 to encoders
    // - 1) from one thread at a time, and put() writes what it gave, in frame order, from one thread
    // at a time. Sinks that cannot say false and are only given add().
    virtual bool compressesFramesAlone() const { return false; }
    // The frame's compressed bytes, valid until this worker's next call; may be slow.
    virtual std::span<const std::uint8_t> compress(const Picture& frame, int worker) {
        (void)frame;
        (void)worker;
        return {};
    }
    // Writes a frame that compress() made, at its place in time.
    virtual void put(std::span<const std::uint8_t> bytes, std::int64_t index) {
        (void)bytes;
        (void)index;
    }
};

}  // namespace vorlind
