// Frame dispatch: every frame of the camera or the video file goes through here. A camera frame is
// cut to the aspect ratio, counted, compared for motion, turned into the output picture by
// triggerDst and, while recording, appended to the recording; a file frame is counted and turned
// into the output picture only.
//
// The program owns one FrameDispatch on its UI thread for the whole run, next to the MosaicState. The
// caller fills DispatchParams at the moment of the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "mosaic/matcher.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/picture.h"
#include "pipeline/frame_rate.h"
#include "pipeline/motion.h"

namespace vorlind {

class VideoRecorder;

// What the output picture shows.
enum class OutputType { None, Mosaic, Pixelated, FlipH, FlipV };

// Every output type once, in the order of the window's list: the name the command line takes and the
// window's caption. The list, the command line's parser and its usage text are all read from here.
struct OutputTypeName {
    OutputType type;
    const char* cliName;
    const char* caption;
};
inline constexpr OutputTypeName kOutputTypes[] = {
    {OutputType::None, "none", "None"},
    {OutputType::Mosaic, "mosaic", "Mosaic"},
    {OutputType::Pixelated, "pixelated", "Pixelated"},
    {OutputType::FlipH, "flip-h", "Flip H"},
    {OutputType::FlipV, "flip-v", "Flip V"},
};

// What a frame reads, taken at the moment of the call.
struct DispatchParams {
    OutputType outputType = OutputType::Mosaic;
    bool sourceRatio = true;         // frames keep their own shape: they are not cut
    float videoRatio = 4.0f / 3.0f;  // VideoRatio, the cut when sourceRatio is off
    bool flipH = false;              // the mosaic mirrored left to right (Mosaic only)
    bool flipV = false;              // the mosaic mirrored top to bottom (Mosaic only)
    bool dynamicMotion = false;      // a still camera scene turns idle; static motion is mosaic.staticMotion
    int motionSensitivity = 90;      // 0..100, see motionThreshold
    bool logoWhenIdle = false;       // an idle scene shows the logo as a mosaic (else the output freezes)
    int idleTimeout = 3;             // seconds of stillness before the scene is idle
    bool fileSource = false;         // the video file is the active source
    MosaicParams mosaic;

    bool motionMode() const { return dynamicMotion || mosaic.staticMotion; }
};

// The part of a w x h picture that ReformatFrame keeps for a ratio (width / height): the centred
// full-height columns Round((w - h*r)/2) .. Round((w + h*r)/2) - 1 when w/h >= r, else the centred
// full-width rows Round((h - w/r)/2) .. Round((h + w/r)/2) - 1. Rounding is half to even.
Rect reformatRect(int width, int height, float ratio);
// ReformatFrame: no change with sourceRatio (or an empty picture or a ratio that is not a positive
// finite number), else the picture becomes reformatRect.
void reformatFrame(Picture& p, bool sourceRatio, float ratio);

// The ratio that keeps frames of width x height in their own shape: the frame's own ratio (single precision)
// when a mosaic `tilesAcross` tiles wide of that shape fits; none for a shape too thin or too tall for one.
std::optional<float> fittingSourceRatio(const MosaicState& s, int tilesAcross, int width, int height);

// ResizeBitmap: resizes in place with bicubic filtering.
void resizeBitmap(Picture& p, int width, int height);

// What one frame did.
struct FrameResult {
    bool handled = false;  // false: the frame was for the inactive source and was ignored
};

class FrameDispatch {
  public:
    using Clock = FrameRateCounter::Clock;

    explicit FrameDispatch(MosaicState& state, Clock::time_point now = Clock::now());

    // The camera's new frame. Ignored while the file is the active source; else cut, counted,
    // compared (in a motion mode), idle step, triggerDst, and appended to `recorder` when one is given
    // (while recording) and open. `now` drives the frame count and the idle
    // timer: the program passes the steady clock, the command line the video's own clock. A recorder
    // error propagates (the output is made by then).
    FrameResult cameraFrame(Picture frame, const DispatchParams& p, VideoRecorder* recorder = nullptr,
                            Clock::time_point now = Clock::now());
    // The same without a recording. Defined apart from the one above, so that a program that never
    // records links no video encoder.
    FrameResult cameraFrame(Picture frame, const DispatchParams& p, Clock::time_point now);
    // The video file's new frame. Ignored while the camera is the active
    // source; else cut to a chosen ratio as a camera frame is (a file whose shape changes midway is
    // not stretched), counted and triggerDst. Never compared nor recorded.
    FrameResult fileFrame(Picture frame, const DispatchParams& p, Clock::time_point now = Clock::now());

    // TriggerDst: fills the output picture by the output type from the active source's picture.
    void triggerDst(const DispatchParams& p);

    // The pictures: the camera's (the cut frame), the file's and the output. The program may write the
    // output itself (library loading shows the logo there).
    Picture& cameraPicture() { return camera_; }
    Picture& filePicture() { return file_; }
    Picture& output() { return output_; }
    const Picture& output() const { return output_; }
    // Whether the last triggerDst made the output anew; false: it kept the picture it held (an idle
    // scene, or no output type).
    bool outputMade() const { return outputMade_; }
    // TextFrame: the prepared frame as makeTextFrame reduces it, refreshed before the text mosaic is drawn
    // (the state's textMosaic hook reads it from here).
    const Picture& textFrame() const { return textFrame_; }

    // The logo picture that an idle scene turns into a mosaic. While none is set, the
    // state's logoBitmap is used; with neither, an idle scene keeps the output.
    void setLogo(Picture logo) { logo_ = std::move(logo); }
    const Picture& logo() const { return logo_.empty() ? state_.logoBitmap : logo_; }

    // Off: the camera's picture is emptied once the output is cut from it, so that the mosaic's own
    // pictures take its memory (a program that never shows the camera's picture; the window keeps it).
    void setKeepCameraPicture(bool keep) { keepCamera_ = keep; }

    // FrameSimilarity of the last camera frame (0 when none was compared).
    double frameSimilarity() const { return similarity_; }
    // The motion pictures and the idle count. The idle timer runs on the frames' clock: every camera
    // frame first counts the whole seconds passed since the timer was enabled, so the program needs
    // no timer of its own. Starting the camera clears the count (idleTimer().clearSeconds()).
    MotionDetector& motion() { return motion_; }
    const MotionDetector& motion() const { return motion_; }
    IdleTimer& idleTimer() { return idle_; }
    const IdleTimer& idleTimer() const { return idle_; }
    FrameRateCounter& frameRate() { return rate_; }
    const FrameRateCounter& frameRate() const { return rate_; }

  private:
    static std::int64_t toMs(Clock::time_point t);

    MosaicState& state_;
    Picture logo_;
    Picture camera_, file_, output_, textFrame_;
    MotionDetector motion_;
    IdleTimer idle_;
    FrameRateCounter rate_;
    double similarity_ = 0.0;
    bool keepCamera_ = true;
    bool outputMade_ = false;
};

}  // namespace vorlind
