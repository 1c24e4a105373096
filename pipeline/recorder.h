// VideoRecorder: a recording's frames queued and handed to its encoder threads, which write them into
// a FrameSink (the AVI file of avi_file.h, or a test's stand-in). The codec list is codec_trial.h's.
//
// Threads: a recorder is used from one thread (the recording caller's); its encoder threads are its
// own and end when the recording is finished, at the latest when the recorder is destroyed. Ownership:
// the recorder copies each frame it is given and owns the sink. Failure: an encoder thread's failure
// is kept and thrown (RecordingError) by the caller's next addFrame or close, or handed to the
// background finish's callback; the frames that reached the file are kept (FrameSink::salvage).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mosaic/error.h"
#include "mosaic/picture.h"
#include "pipeline/avi_file.h"
#include "pipeline/codec_trial.h"
#include "pipeline/frame_sink.h"

namespace vorlind {

// The recording's frame rate: Round(frameRate) halves to even, from 1 (also for no rate yet or not a
// number) to 1000.
int recordingRate(double frameRate);

// How a recording takes a frame while its encoder is still busy with earlier ones.
enum class Backlog {
    Wait,  // the caller waits for room: every frame is recorded (the command line)
    Drop,  // the frame is dropped and counted; the file shows the previous frame for its time (live)
};

struct RecordingOutcome {
    std::int64_t frames = 0;   // frames in the file
    std::int64_t dropped = 0;  // frames dropped because the encoder was behind
    std::string error;         // empty when the file was finished (or, without frames, not made); else
                               // why not, and where the frames that were kept are
};

// A recording: frames are queued (at most kQueuedFrames waiting) and encoded on a thread of the
// recording's own, so the caller never waits for the codec unless it asked to (Backlog::Wait).
class VideoRecorder {
  public:
    static constexpr int kQueuedFrames = 2;

    VideoRecorder();
    ~VideoRecorder();  // finishes an open recording and waits for those finishing in the background
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Starts a recording to `path` (used as given: apply aviFileName first) with the codec and the
    // whole frames per second (at least 1). The file is written beside `path` under a new name
    // "<name>.unfinished-XXXXXX.avi" (created here, never through a link) and replaces an existing
    // file of that name only when the recording is finished; a recording cut short by a crash or a
    // kill stays readable under the unfinished name, all but its last frames. Throws
    // RecordingError ("unable to create AVI file ...") when the file cannot be created or the
    // codec is unknown; the recorder then stays closed.
    // `encoders` threads compress frames at once where the codec compresses each frame on its own
    // (Motion JPEG); the file is the same for any number.
    void open(const std::string& path, const CodecInfo& codec, int framesPerSecond,
              Backlog backlog = Backlog::Wait, int encoders = 1);
    // Starts a recording into `sink` (open() with a sink of the caller's).
    void record(std::unique_ptr<FrameSink> sink, Backlog backlog, int encoders = 1);
    // Takes a copy of the frame. The first frame sets the frame size; later frames of another size are
    // scaled to it. Throws RecordingError when the codec refuses the stream (the file is removed) or
    // the encoder thread failed on an earlier frame (a full disk, say): the recording is then ended
    // with the frames that reached the file, indexed as far as the disk allows, and the error says
    // where they are. Either way the recorder is closed.
    void addFrame(const Picture& frame);
    // The same, taking the frame's pixels rather than a copy: `frame` is left with a picture of an
    // earlier frame (pixels to reuse) or empty.
    void addFrame(Picture&& frame);
    // Adds the frame added last once more, encoded again as it was (for a caller that handed its
    // pixels over and then has the same picture to record). Nothing before the first frame.
    void repeatFrame();
    // Waits until the file is finished and in place. A recording without frames writes no file (an
    // existing file of the name stays). Returns the frames in the file. Throws RecordingError when
    // the file cannot be finished: what it holds is kept as addFrame says.
    std::int64_t close();
    // Ends the recording at once: the encoder thread finishes the file and then calls `done` from
    // that thread. The recorder is closed on return and may start the next recording.
    void finishInBackground(std::function<void(const RecordingOutcome&)> done);

    bool isOpen() const;
    // Frames taken into the open recording (encoded or waiting), and frames dropped.
    std::int64_t framesWritten() const;
    std::int64_t framesDropped() const;
    const std::string& path() const { return path_; }

  private:
    struct Impl;
    // `repeat`: the last frame again, `frame` unread.
    void add(const Picture& frame, Picture* take, bool repeat = false);
    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<Impl>> finishing_;
    std::string path_;
};

}  // namespace vorlind
