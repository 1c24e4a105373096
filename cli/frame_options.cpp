// The shared options of `mosaic` and `video`, and the frame engine they drive.
#include "cli/frame_options.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "cli/command.h"
#include "libraries/settings_file.h"
#include "mosaic/geometry.h"
#include "mosaic/matcher.h"
#include "mosaic/resample.h"

namespace vorlind::cli {

namespace {

// The ratio the picture is cut to for --ratio's choice; none for "source".
std::optional<float> ratioOf(const std::string& r) {
    if (r == "16:9") return 16.0f / 9.0f;
    if (r == "16:10") return 16.0f / 10.0f;
    if (r == "4:3") return 4.0f / 3.0f;
    return std::nullopt;
}

OutputType outputTypeOf(const std::string& name) {
    for (const OutputTypeName& t : kOutputTypes)
        if (name == t.cliName) return t.type;
    return OutputType::Mosaic;  // not reached: Args takes only the table's names
}

}  // namespace

FrameOptions parseFrameOptions(const Args& a) {
    FrameOptions o;
    if (auto l = a.option("--library")) {
        if (l->empty()) throw UsageError("--library needs a name or a path");
        o.library = *l;
    }
    if (auto d = a.option("--data-folder"); d && d->empty()) throw UsageError("--data-folder needs a folder");
    o.tiles = static_cast<int>(a.number("--tiles", o.tiles));
    if (auto r = a.option("--ratio")) o.ratio = ratioOf(*r);
    if (auto t = a.option("--output-type")) o.params.outputType = outputTypeOf(*t);
    MosaicParams& m = o.params.mosaic;
    // The window's controls start at the settings' defaults.
    m.quality = static_cast<int>(a.number("--quality", findSettingKey("Quality")->defaultValue));
    m.distance = static_cast<int>(a.number("--distance", findSettingKey("Distance")->defaultValue));
    m.blend = static_cast<int>(a.number("--blend", findSettingKey("Blend")->defaultValue));
    m.saturation = static_cast<int>(a.number("--saturation", m.saturation));
    m.contrast = static_cast<int>(a.number("--contrast", m.contrast));
    m.red = static_cast<int>(a.number("--red", m.red));
    m.green = static_cast<int>(a.number("--green", m.green));
    m.blue = static_cast<int>(a.number("--blue", m.blue));
    m.smooth = !a.flag("--no-smooth");
    m.detail = a.flag("--detail");
    m.repeatDistance =
        static_cast<int>(a.number("--repeat-distance", findSettingKey("RepeatDistance")->defaultValue));
    m.maxUses = static_cast<int>(a.number("--max-uses", findSettingKey("MaxUses")->defaultValue));
    m.randomTiles = a.flag("--random");
    o.params.flipH = a.flag("--flip-h");
    o.params.flipV = a.flag("--flip-v");
    if (a.option("--seed")) o.seed = static_cast<std::uint32_t>(a.number("--seed", 0));
    if (auto t = a.option("--text")) {
        o.text = *t;
        m.text = true;
    }
    return o;
}

FrameEngine::FrameEngine(const FrameOptions& options, Clock::time_point now)
    : options_(options), dispatch_(state_, now) {
    createWorkBitmaps(state_);
    state_.withLayout = options_.params.mosaic.detail;  // the layout index serves detail matching only
    state_.workerThreads = options_.workerThreads;
    loadNamed(options_.library, options_.dataFolder, state_);
    // Only read from here on: copies of the state (frames made ahead) share them.
    state_.loadedSheet = Picture::shared(std::move(state_.loadedSheet));
    state_.tileSheet = Picture::shared(std::move(state_.tileSheet));
    state_.logoBitmap = Picture::shared(std::move(state_.logoBitmap));
    state_.random.seed(options_.seed ? *options_.seed : std::random_device{}());
    if (options_.text) {
        // The face is loaded once; the page is drawn from the dispatch's text frame.
        text_ = makeTextRenderer(*options_.text);
        state_.textMosaic = [this](Picture& out) {
            text_(dispatch_.textFrame(), state_.geometry.mosaicWidth, state_.geometry.mosaicHeight,
                  changeThreshold(options_.params.mosaic.refresh), out);
        };
    }
}

void FrameEngine::start(const Picture& first) {
    DispatchParams& p = options_.params;
    state_.camWidth = first.width();
    state_.camHeight = first.height();
    p.sourceRatio = !options_.ratio;
    state_.videoRatio =
        options_.ratio ? *options_.ratio
                       : videoRatioFor(RatioChoice::Source, first.width(), first.height(), state_.videoRatio);
    p.videoRatio = state_.videoRatio;
    // A shape that gives no tile row, or rows beyond any screen, is refused before any work.
    const GeometryFit fit =
        geometryFit(computeGeometry(state_.tileWidth, state_.tileHeight, options_.tiles, state_.videoRatio));
    if (fit != GeometryFit::Fits)
        throw std::runtime_error(unfitPictureText(first.width(), first.height(), fit) +
                                 "; choose a ratio with --ratio");
    Picture& out = dispatch_.output();
    out = first;
    reformatFrame(out, p.sourceRatio, p.videoRatio);
    setMosaicValues(state_, options_.tiles, out);
    shapeWidth_ = first.width();
    shapeHeight_ = first.height();
    recordWidth_ = state_.geometry.mosaicWidth;
    recordHeight_ = state_.geometry.mosaicHeight;
}

void FrameEngine::followShape(int width, int height) {
    if (width == shapeWidth_ && height == shapeHeight_) return;
    shapeWidth_ = width;
    shapeHeight_ = height;
    const std::optional<float> ratio = fittingSourceRatio(state_, options_.tiles, width, height);
    unfitShape_ = !ratio;
    if (!ratio || *ratio == state_.videoRatio) return;
    state_.videoRatio = *ratio;
    options_.params.videoRatio = *ratio;
    setMosaicValues(state_, options_.tiles, dispatch_.output());
}

void FrameEngine::frame(Picture p, Clock::time_point now) {
    if (!options_.ratio) followShape(p.width(), p.height());
    if (!unfitShape_) {
        dispatch_.cameraFrame(std::move(p), options_.params, now);
        return;
    }
    DispatchParams cut = options_.params;
    cut.sourceRatio = false;  // to the shape of the grid
    dispatch_.cameraFrame(std::move(p), cut, now);
}

bool FrameEngine::framesIndependent() const {
    const DispatchParams& p = options_.params;
    // Without a motion mode every frame is live (the threshold is above the similarity 0), so none keeps
    // the output or shows the logo.
    return p.outputType == OutputType::Mosaic && !p.motionMode() && !p.fileSource && !p.mosaic.text &&
           !p.mosaic.randomTiles && !p.mosaic.rules().on() && !options_.text &&
           motionThreshold(p.motionSensitivity) > 0.0 && !unfitShape_;
}

std::uint64_t FrameEngine::drawsPerFrame() const {
    // One draw a cell, in every row of the grid.
    const MosaicGeometry& g = state_.geometry;
    return options_.params.mosaic.distance > 0 ? static_cast<std::uint64_t>(g.tilesX) * g.tilesY : 0;
}

bool FrameEngine::keepsGrid(const Picture& frame) const {
    return options_.ratio || (frame.width() == shapeWidth_ && frame.height() == shapeHeight_);
}

void FrameEngine::makeIndependent(MosaicState& s, const Picture& frame, Picture& out) const {
    const DispatchParams& p = options_.params;
    const int mw = s.geometry.mosaicWidth, mh = s.geometry.mosaicHeight;
    // As the dispatch takes a live camera frame to the matched mosaic, reading the part of the frame
    // that the cut keeps where it lies.
    Rect area{0, 0, frame.width(), frame.height()};
    if (!p.sourceRatio && !frame.empty() && std::isfinite(p.videoRatio) && p.videoRatio > 0.0f) {
        const Rect r = reformatRect(frame.width(), frame.height(), p.videoRatio);
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, frame.width()), y1 = std::min(r.y + r.h, frame.height());
        area = x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
    }
    const Picture none;
    const Picture& source = area.w > 0 ? frame : none;
    createMosaicOfView(s, NearestView(source, area, mw, mh, p.flipH, p.flipV), out, p.mosaic);
    if (out.width() != mw || out.height() != mh) out = resampleNearest(out, mw, mh);
    if (out.width() != recordWidth_ || out.height() != recordHeight_)
        out = fitCentred(out, recordWidth_, recordHeight_);
}

void FrameEngine::skipFrames(std::int64_t frames) {
    state_.random.skip(static_cast<std::uint64_t>(frames) * drawsPerFrame());
}

const Picture& FrameEngine::recordedOutput() {
    return recordedOutputToHand();
}

Picture& FrameEngine::recordedOutputToHand() {
    Picture& out = dispatch_.output();
    if (out.width() == recordWidth_ && out.height() == recordHeight_) return out;
    fitted_ = fitCentred(out, recordWidth_, recordHeight_);
    return fitted_;
}

bool FrameEngine::outputCanBeHandedOver() const {
    const DispatchParams& p = options_.params;
    return p.outputType != OutputType::None && (options_.ratio || !p.motionMode());
}

}  // namespace vorlind::cli
