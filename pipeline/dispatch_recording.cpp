// A camera frame with the recording: kept out of dispatch.cpp so that the programs that never record
// (the companion's picture commands) link no video encoder.
#include "pipeline/dispatch.h"
#include "pipeline/recorder.h"

namespace vorlind {

FrameResult FrameDispatch::cameraFrame(Picture frame, const DispatchParams& p, VideoRecorder* recorder,
                                       Clock::time_point now) {
    FrameResult result = cameraFrame(std::move(frame), p, now);
    if (result.handled && recorder && recorder->isOpen()) recorder->addFrame(output_);
    return result;
}

}  // namespace vorlind
