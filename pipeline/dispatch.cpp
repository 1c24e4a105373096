// Frame dispatch: the camera-frame and file-frame sequences, the frame cut and TriggerDst.
#include "pipeline/dispatch.h"

#include <cmath>

#include "mosaic/geometry.h"
#include "mosaic/resample.h"
#include "mosaic/rounding.h"
#include "mosaic/text_frame.h"

namespace vorlind {

// Finds the largest centred rectangle of the wanted ratio: a picture too wide loses its sides, a
// picture too tall its top and bottom. For 640 x 480 at 16:9, 640 / 480 is below the ratio, so the
// kept height is 360, the edges are 60 and 420, and the result is {0, 60, 640, 360}. Height and
// ratio must be above zero, since both are divisors.
Rect reformatRect(int width, int height, float ratio) {
    const double r = ratio;
    const double w = width, h = height;
    if (w / h >= r) {
        const auto left = static_cast<int>(roundHalfEven((w - h * r) / 2));
        const auto right = static_cast<int>(roundHalfEven((w + h * r) / 2));
        return {left, 0, right - left, height};
    }
    const auto top = static_cast<int>(roundHalfEven((h - w / r) / 2));
    const auto bottom = static_cast<int>(roundHalfEven((h + w / r) / 2));
    return {0, top, width, bottom - top};
}

// The early return keeps empty pictures and unusable ratios (zero, negative, NaN, infinite) away
// from the divisions in reformatRect; such a picture stays as it is.
void reformatFrame(Picture& p, bool sourceRatio, float ratio) {
    if (sourceRatio || p.empty() || !std::isfinite(ratio) || ratio <= 0.0f) return;
    const Rect r = reformatRect(p.width(), p.height(), ratio);
    if (r == Rect{0, 0, p.width(), p.height()}) return;
    crop(p, r);
}

// Only tries the ratio out: the geometry is computed from the state's tile size and then
// discarded, and the state is not changed.
std::optional<float> fittingSourceRatio(const MosaicState& s, int tilesAcross, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const float ratio = videoRatioFor(RatioChoice::Source, width, height, s.videoRatio);
    if (geometryFit(computeGeometry(s.tileWidth, s.tileHeight, tilesAcross, ratio)) != GeometryFit::Fits)
        return std::nullopt;
    return ratio;
}

void resizeBitmap(Picture& p, int width, int height) {
    p = resampleBicubic(p, width, height);
}

FrameDispatch::FrameDispatch(MosaicState& state, Clock::time_point now) : state_(state), rate_(now) {
    motion_.motionInit();
}

std::int64_t FrameDispatch::toMs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Takes the frame only while the camera is the source; otherwise it returns with `handled` unset,
// before the frame rate or idle count is touched.
FrameResult FrameDispatch::cameraFrame(Picture frame, const DispatchParams& p, Clock::time_point now) {
    FrameResult result;
    if (p.fileSource) return result;
    result.handled = true;

    camera_ = std::move(frame);
    reformatFrame(camera_, p.sourceRatio, p.videoRatio);
    rate_.countFrames(now);

    // Reset for each frame, so that outside motion mode no earlier comparison lingers. In motion
    // mode the cropped picture is compared.
    similarity_ = 0.0;
    if (p.motionMode()) similarity_ = motion_.triggerCompare(camera_);
    const std::int64_t ms = toMs(now);
    idle_.advanceTo(ms);
    idle_.step(similarity_, motionThreshold(p.motionSensitivity), ms);

    // Comes last because the mosaic branch reads the similarity and idle time just updated.
    triggerDst(p);
    return result;
}

FrameResult FrameDispatch::fileFrame(Picture frame, const DispatchParams& p, Clock::time_point now) {
    FrameResult result;
    if (!p.fileSource) return result;
    result.handled = true;

    file_ = std::move(frame);
    reformatFrame(file_, p.sourceRatio, p.videoRatio);
    rate_.countFrames(now);
    triggerDst(p);
    return result;
}

void FrameDispatch::triggerDst(const DispatchParams& p) {
    const Picture& source = p.fileSource ? file_ : camera_;
    const int mw = state_.geometry.mosaicWidth, mh = state_.geometry.mosaicHeight;

    outputMade_ = p.outputType != OutputType::None;
    switch (p.outputType) {
        case OutputType::None:
            break;
        case OutputType::Mosaic: {
            // Only camera frames move the similarity and the idle count; the file is always shown live,
            // or a still camera scene before the switch would freeze the file's playback.
            const bool moving = p.fileSource || sceneIsLive(similarity_, motionThreshold(p.motionSensitivity),
                                                            idle_.idleSeconds(), p.idleTimeout);
            if (moving && !p.mosaic.text) {
                // The frame enlarged to the mosaic's size is only reduced to the grid: it is read
                // through a view rather than made.
                createMosaicOfView(state_, NearestView(source, mw, mh, p.flipH, p.flipV), output_, p.mosaic);
                // Only after the mosaic is made, because the view reads `source`, which is this
                // same picture.
                if (!keepCamera_ && !p.fileSource) camera_ = Picture();
            } else if (moving) {
                resampleNearestInto(source, mw, mh, output_);
                // Can go before the mosaic is made: `output_` already holds the enlarged copy.
                if (!keepCamera_ && !p.fileSource) camera_ = Picture();
                if (p.flipH) mirrorHorizontal(output_);
                if (p.flipV) mirrorVertical(output_);
                // The text mosaic draws from the enlarged frame.
                textFrame_ = makeTextFrame(output_);
                createMosaic(state_, output_, p.mosaic);
            } else if (p.logoWhenIdle && !logo().empty()) {
                // Works on a copy, so the logo itself stays intact; the flips are not applied to
                // it.
                output_ = logo();
                createMosaic(state_, output_, p.mosaic);
            } else {
                // `output_` keeps its earlier picture; the flag tells that this frame made no new
                // one.
                outputMade_ = false;
            }
            break;
        }
        case OutputType::Pixelated:
            // One pixel per tile; the size check after the switch enlarges these to flat blocks.
            output_ = resampleNearest(source, state_.geometry.tilesX, state_.geometry.tilesY);
            break;
        case OutputType::FlipH:
        case OutputType::FlipV:
            output_ = source;
            break;
    }

    // Brings whatever the switch left to the mosaic's size, including a picture kept from an
    // earlier frame.
    if (output_.width() != mw || output_.height() != mh) output_ = resampleNearest(output_, mw, mh);

    // The flips turn the picture at the output's size.
    switch (p.outputType) {
        case OutputType::FlipH:
            mirrorHorizontal(output_);
            break;
        case OutputType::FlipV:
            mirrorVertical(output_);
            break;
        case OutputType::None:
        case OutputType::Mosaic:
        case OutputType::Pixelated:
            break;
    }
}

}  // namespace vorlind
