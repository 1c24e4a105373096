// Recording: the video encoders that an AVI file can hold, and VideoRecorder, which writes the output
// pictures into an AVI file with one compressed video stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mosaic/error.h"
#include "mosaic/picture.h"

namespace vorlind {

struct CodecInfo {
    std::string code;     // the AVI FourCC, e.g. "MJPG"
    std::string name;     // the encoder's long name, shown in CodecBox
    std::string encoder;  // the encoder's short name, e.g. "mjpeg"
};

// CodecCodes / CodecNames: the video encoders whose stream the AVI muxer accepts and that, tried on
// this machine, open and record every size the program makes (odd sizes too) and a frame rate no
// standard knows; sorted by name (case-insensitive), then by encoder. No timing decides the list, so
// it is the same on every run of one FFmpeg build; an encoder too slow for a live picture has
// " (slow)" after its name. The trial's verdicts are kept in the user's cache folder per FFmpeg
// build; computed once per process.
const std::vector<CodecInfo>& availableCodecs();
// Every encoder that the AVI muxer accepts, in the same order, with why the trial refused it (empty:
// listed in availableCodecs).
struct CodecVerdict {
    CodecInfo codec;
    std::string refusal;
    bool slow = false;  // too slow for a live picture: listed, with " (slow)" after its name
};
const std::vector<CodecVerdict>& codecVerdicts();
// Position of the codec with this FourCC or encoder name (case-insensitive; a FourCC padded with
// blanks, such as "tga ", is also found without them); -1 when none.
int findCodec(const std::string& codeOrEncoder);
// The listed codec with this FourCC or encoder name, trying only the encoders of that name (not the
// whole list) when the cache holds no verdict on them: what one recording needs. When there is none,
// `refusal` says why the trial refused such an encoder, or is empty when no encoder has that name.
std::optional<CodecInfo> usableCodec(const std::string& codeOrEncoder, std::string& refusal);

// The recording's file name: ".avi" replaces any extension of the last path element.
std::string aviFileName(const std::string& path);
// The recording's frame rate: Round(frameRate) halves to even, from 1 (also for no rate yet or not a
// number) to 1000.
int recordingRate(double frameRate);

// The blinking status text while recording: " Recording" in odd seconds of the clock, empty in even;
// with the frames dropped so far when there are any.
std::string recordingStatusText(int secondOfMinute, std::int64_t dropped = 0);

// How a recording takes a frame while its encoder is still busy with earlier ones.
enum class Backlog {
    Wait,  // the caller waits for room: every frame is recorded (the command line)
    Drop,  // the frame is dropped and counted; the file shows the previous frame for its time (live)
};

// Where a recording's frames go on its encoder thread: the AVI file, or a test's stand-in. Destroying
// a sink that was neither finished nor salvaged removes what it wrote.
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
    void add(const Picture& frame, Picture* take);
    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<Impl>> finishing_;
    std::string path_;
};

}  // namespace vorlind
