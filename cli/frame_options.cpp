// The shared options of `mosaic` and `video`, and the frame engine they drive.
#include "cli/frame_options.h"

#include <random>
#include <stdexcept>

#include "cli/command.h"
#include "mosaic/geometry.h"

namespace vorlind::cli {

const std::vector<std::string>& frameOptionNames() {
    static const std::vector<std::string> names = {"--library",     "--data-folder", "--tiles",    "--ratio",
                                                   "--output-type", "--quality",     "--distance", "--blend",
                                                   "--saturation",  "--contrast",    "--red",      "--green",
                                                   "--blue",        "--seed",        "--text"};
    return names;
}

const std::vector<std::string>& frameFlagNames() {
    static const std::vector<std::string> names = {"--no-smooth", "--detail", "--random", "--flip-h",
                                                   "--flip-v"};
    return names;
}

namespace {

std::optional<float> parseRatio(const std::string& r) {
    if (r == "source") return std::nullopt;
    if (r == "16:9") return 16.0f / 9.0f;
    if (r == "16:10") return 16.0f / 10.0f;
    if (r == "4:3") return 4.0f / 3.0f;
    throw UsageError("--ratio must be source, 16:9, 16:10 or 4:3");
}

OutputType parseOutputType(const std::string& t) {
    if (t == "none") return OutputType::None;
    if (t == "mosaic") return OutputType::Mosaic;
    if (t == "pixelated") return OutputType::Pixelated;
    if (t == "flip-h") return OutputType::FlipH;
    if (t == "flip-v") return OutputType::FlipV;
    throw UsageError("--output-type must be none, mosaic, pixelated, flip-h or flip-v");
}

}  // namespace

FrameOptions parseFrameOptions(const Args& a) {
    FrameOptions o;
    if (auto l = a.option("--library")) {
        if (l->empty()) throw UsageError("--library needs a name or a path");
        o.library = *l;
    }
    if (auto d = a.option("--data-folder"); d && d->empty()) throw UsageError("--data-folder needs a folder");
    // The window keeps 12 to 60 tiles across; a file may be larger (160 across give 3840 pixels in
    // 24-pixel tiles, a 4K picture).
    o.tiles = numberOption(a, "--tiles", 12, 160, 36);
    if (auto r = a.option("--ratio")) o.ratio = parseRatio(*r);
    if (auto t = a.option("--output-type")) o.params.outputType = parseOutputType(*t);
    MosaicParams& m = o.params.mosaic;
    m.quality = settingOption(a, "--quality", "Quality");
    m.distance = settingOption(a, "--distance", "Distance");
    m.blend = settingOption(a, "--blend", "Blend");
    m.saturation = numberOption(a, "--saturation", -100, 100, m.saturation);
    m.contrast = numberOption(a, "--contrast", 0, 100, m.contrast);
    m.red = numberOption(a, "--red", -100, 100, m.red);
    m.green = numberOption(a, "--green", -100, 100, m.green);
    m.blue = numberOption(a, "--blue", -100, 100, m.blue);
    m.smooth = !a.flag("--no-smooth");
    m.detail = a.flag("--detail");
    m.randomTiles = a.flag("--random");
    o.params.flipH = a.flag("--flip-h");
    o.params.flipV = a.flag("--flip-v");
    if (auto s = a.option("--seed")) {
        const long long n = parseNumber(*s, "--seed");
        if (n < 0 || n > 0xFFFFFFFFLL) throw UsageError("--seed must lie between 0 and 4294967295");
        o.seed = static_cast<std::uint32_t>(n);
    }
    if (auto t = a.option("--text")) {
        o.text = *t;
        m.text = true;
    }
    return o;
}

FrameEngine::FrameEngine(const FrameOptions& options, Clock::time_point now)
    : options_(options), dispatch_(state_, now) {
    createWorkBitmaps(state_);
    loadNamed(options_.library, options_.dataFolder, state_);
    state_.random.seed(options_.seed ? *options_.seed : std::random_device{}());
    if (options_.text) {
        // The face is loaded once; the page is drawn from the dispatch's text frame.
        text_ = std::make_unique<TextMosaic>(std::make_shared<TextFont>("Arial"));
        page_ = pageText(*options_.text);
        state_.textMosaic = [this](Picture& out) {
            text_->render(dispatch_.textFrame(), state_.geometry.mosaicWidth, state_.geometry.mosaicHeight,
                          page_, 40 - options_.params.mosaic.refresh, out);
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
}

void FrameEngine::frame(Picture p, Clock::time_point now) {
    dispatch_.cameraFrame(std::move(p), options_.params, now);
}

}  // namespace vorlind::cli
