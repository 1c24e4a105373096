// vorlind-cli mosaic: one picture taken the way of one camera frame, written as the output picture.
#include <future>
#include <optional>

#include "cli/command.h"
#include "cli/frame_options.h"
#include "libraries/picture_io.h"

namespace vorlind::cli {
namespace {

int runMosaic(const std::vector<std::string>& args) {
    const Args a(args, "mosaic");
    if (a.positional.size() != 2) throw UsageError("expected INPUT and OUTPUT");
    const std::string& output = a.positional[1];
    const PictureFormat written = formatForExtension(output);
    if (written != PictureFormat::png && written != PictureFormat::bmp && written != PictureFormat::jpeg)
        throw UsageError("OUTPUT must end in .png, .bmp or .jpg");
    FrameOptions o = parseFrameOptions(a);

    // The picture is decoded on a second thread while the library loads: neither needs the other.
    std::future<Picture> reading =
        std::async(std::launch::async, [path = a.positional[0]] { return readPictureFile(path); });
    std::optional<FrameEngine> loaded;
    try {
        o.dataFolder = dataFolderOf(a);
        loaded.emplace(o);
    } catch (...) {
        reading.get();  // a picture that cannot be read is reported first, as when read alone
        throw;
    }
    FrameEngine& engine = *loaded;
    Picture input = reading.get();
    engine.start(input);
    engine.dispatch().setKeepCameraPicture(false);  // one frame: its memory serves the mosaic
    engine.frame(std::move(input));
    writePictureFile(output, engine.output());
    return 0;
}

}  // namespace

VORLIND_CLI_COMMAND(mosaic, "mosaic", "INPUT OUTPUT", runMosaic);

}  // namespace vorlind::cli
