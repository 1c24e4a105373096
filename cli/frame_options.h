// The options that `mosaic` and `video` share (the library, the grid and the controls a frame
// reads), and FrameEngine, which turns input frames into output pictures as camera frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/text_renderer.h"
#include "mosaic/mosaic_state.h"
#include "pipeline/dispatch.h"

namespace vorlind::cli {

struct FrameOptions {
    std::string library = "CD covers";
    std::string dataFolder;
    int tiles = 36;              // TileEdit
    std::optional<float> ratio;  // none: the input's own ratio
    DispatchParams params;       // output type, flips, motion and the engine's controls
    std::optional<std::uint32_t> seed;
    std::optional<std::string> text;  // the text box, with the text mosaic chosen
    int workerThreads = 0;            // threads a frame's work may use; 0: the worker pool's all
};

// Reads the common options of Args made for mosaic or video (usage errors for values outside the
// controls' ranges).
FrameOptions parseFrameOptions(const Args& a);

class FrameEngine {
  public:
    using Clock = FrameDispatch::Clock;

    // Loads the library; throws std::runtime_error when it cannot be loaded.
    FrameEngine(const FrameOptions& options, Clock::time_point now = Clock::now());
    FrameEngine(const FrameEngine&) = delete;
    FrameEngine& operator=(const FrameEngine&) = delete;

    // Sets the grid for frames the size of `first`: the ratio (the frame's own unless one was
    // chosen), the mosaic size, and an output that starts as the cut frame at that size.
    void start(const Picture& first);
    // One camera frame: cut, compared for motion and turned into the output picture. Without a chosen
    // ratio, a frame of a new shape first gives the grid its shape (as a new input would); a shape
    // too thin or too tall for a mosaic is cut to the last shape instead.
    void frame(Picture p, Clock::time_point now = Clock::now());

    const Picture& output() const { return dispatch_.output(); }
    // The output for a stream of one frame size, that of the first frame's output: an output of
    // another shape (the input changed its shape) is fitted inside it, centred on black.
    const Picture& recordedOutput();
    // The same picture for the caller to hand on rather than copy, leaving other pixels in its place:
    // where outputCanBeHandedOver(), a later frame either makes its output whole or keeps it
    // (outputKept(): the caller then has the picture it took last). Not so where a kept output is
    // rescaled: no output type, or motion detection with a grid that follows the frame's shape.
    Picture& recordedOutputToHand();
    bool outputCanBeHandedOver() const;
    // Whether the last frame kept the output it had (an idle scene, or no output type).
    bool outputKept() const { return !dispatch_.outputMade(); }
    const MosaicGeometry& geometry() const { return state_.geometry; }

    // Whether a frame's output depends on the frames before it through the random sequence alone, each
    // frame taking drawsPerFrame() draws: the matched mosaic with no motion mode, text, random tiles or
    // variety rules. Such frames can be made several at once, each from a copy of state() (FramesAhead).
    bool framesIndependent() const;
    std::uint64_t drawsPerFrame() const;
    // Whether `frame` is made as the frames before it were: a ratio was chosen, or it has their shape.
    bool keepsGrid(const Picture& frame) const;
    // An independent frame that keeps the grid, as frame() and recordedOutput() make it, from `s` (a
    // copy of state() whose random sequence is at this frame) into `out`. Touches nothing of this, nor
    // the frame.
    void makeIndependent(MosaicState& s, const Picture& frame, Picture& out) const;
    // Moves the random sequence on as `frames` independent frames made elsewhere did.
    void skipFrames(std::int64_t frames);
    const MosaicState& state() const { return state_; }
    FrameDispatch& dispatch() { return dispatch_; }

  private:
    void followShape(int width, int height);

    FrameOptions options_;
    int shapeWidth_ = 0, shapeHeight_ = 0;  // of the frame the grid follows
    bool unfitShape_ = false;               // the last new shape fits no mosaic: frames are cut
    int recordWidth_ = 0, recordHeight_ = 0;
    Picture fitted_;
    MosaicState state_;
    FrameDispatch dispatch_;
    TextRenderer text_;
};

}  // namespace vorlind::cli
