// The AVI file of a recording: a FrameSink that writes beside the target under a new name
// "<name>.unfinished-XXXXXX.avi" (created here, never through a link), renames it into place when the
// recording is finished or salvaged, and removes it when the recording is abandoned without a frame.
// A recording cut short by a crash or a kill stays readable under the unfinished name, all but its
// last frames.
//
// Threads, ownership and failure are those of FrameSink: the recording owns the file, its encoder
// threads write it. A write that fails (a full disk, a file size limit) throws; salvage then cuts the
// file back to the frames that reached it whole and writes their index (avi_salvage.h).
#pragma once

#include <memory>
#include <string>

#include "pipeline/codec_trial.h"
#include "pipeline/frame_sink.h"

namespace vorlind {

// The recording's file name: ".avi" replaces any extension of the last path element.
std::string aviFileName(const std::string& path);

// The file for a recording to `path` (used as given) with `codec` at `framesPerSecond` (clamped to 1
// to 1000); `encoders` threads may compress frames at once where the codec compresses each frame on
// its own (Motion JPEG). Throws RecordingError ("unable to create AVI file <path>: <why>") when the
// codec is not one the trial lists or the file cannot be created; nothing is then left on disk.
std::unique_ptr<FrameSink> createAviFile(const std::string& path, const CodecInfo& codec, int framesPerSecond,
                                         int encoders);

}  // namespace vorlind
