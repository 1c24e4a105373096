// Recording: the video encoders that an AVI file can hold, and VideoRecorder, which writes the output
// pictures into an AVI file with one compressed video stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mosaic/picture.h"

namespace vorlind {

struct CodecInfo {
    std::string code;     // the AVI FourCC, e.g. "MJPG"
    std::string name;     // the encoder's long name, shown in CodecBox
    std::string encoder;  // the encoder's short name, e.g. "mjpeg"
};

// CodecCodes / CodecNames: the video encoders whose stream the AVI muxer accepts and that open on
// this machine for a plain 24-bit picture, sorted by name (case-insensitive), then by encoder, so the
// order is the same on every run. Computed once.
const std::vector<CodecInfo>& availableCodecs();
// Position of the codec with this FourCC or encoder name (case-insensitive); -1 when none.
int findCodec(const std::string& codeOrEncoder);

// The recording's file name: ".avi" replaces any extension of the last path element.
std::string aviFileName(const std::string& path);
// The recording's frame rate: Round(frameRate) halves to even, at least 1 (also for no rate yet).
int recordingRate(double frameRate);

// The blinking status text while recording: " Recording" in odd seconds of the clock, empty in even.
std::string recordingStatusText(int secondOfMinute);

class VideoRecorder {
  public:
    VideoRecorder();
    ~VideoRecorder();  // finishes an open recording
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Starts a recording to `path` (used as given: apply aviFileName first) with the codec and the
    // whole frames per second (at least 1). The file is written beside `path` as
    // "<name>.unfinished-<process id>.avi" and replaces an existing file of that name when the
    // recording is finished; a recording cut short by a crash or a kill stays readable under the
    // unfinished name, all but its last frame. Throws
    // std::runtime_error ("unable to create AVI file ...") when the file cannot be created or the
    // codec is unknown; the recorder then stays closed.
    void open(const std::string& path, const CodecInfo& codec, int framesPerSecond);
    // Appends a frame. The first frame sets the frame size; later frames of another size are scaled
    // to it. Throws std::runtime_error when the codec refuses the stream or writing fails; the
    // recording is then abandoned and its temporary file removed.
    void addFrame(const Picture& frame);
    // Finishes the file and puts it in place. A recording without frames writes no file. Returns the
    // frames written. Throws std::runtime_error when the file cannot be finished (it is then removed).
    std::int64_t close();

    bool isOpen() const;
    std::int64_t framesWritten() const;
    const std::string& path() const { return path_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
};

}  // namespace vorlind
