// vorlind-cli mosaic: one picture taken the way of one camera frame, written as the output picture.
#include <algorithm>
#include <cctype>

#include "cli/command.h"
#include "cli/frame_options.h"
#include "libraries/picture_io.h"

namespace vorlind::cli {
namespace {

bool endsWithAny(std::string path, const std::vector<std::string>& suffixes) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& s : suffixes)
        if (path.size() > s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0) return true;
    return false;
}

int runMosaic(const std::vector<std::string>& args) {
    const Args a(args, frameOptionNames(), frameFlagNames());
    if (a.positional.size() != 2) throw UsageError("expected INPUT and OUTPUT");
    const std::string& output = a.positional[1];
    if (!endsWithAny(output, {".png", ".bmp", ".jpg", ".jpeg"}))
        throw UsageError("OUTPUT must end in .png, .bmp or .jpg");
    FrameOptions o = parseFrameOptions(a);

    Picture input = readPictureFile(a.positional[0]);
    o.dataFolder = dataFolderOf(a);
    FrameEngine engine(o);
    engine.start(input);
    engine.frame(std::move(input));
    writePictureFile(output, engine.output());
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(
    mosaic, "mosaic",
    "INPUT OUTPUT [--library NAME|PATH.lib] [--data-folder DIR] [--tiles N] "
    "[--ratio source|16:9|16:10|4:3] [--output-type none|mosaic|pixelated|flip-h|flip-v] "
    "[--quality Q] [--distance D] [--blend B] [--no-smooth] [--detail] [--random] [--saturation S] "
    "[--contrast C] [--red R] [--green G] [--blue B] [--flip-h] [--flip-v] [--seed N] [--text TEXT]",
    runMosaic);

}  // namespace vorlind::cli
