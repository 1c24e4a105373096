// The video and camera commands as the program lists them: each loads the module that holds them
// (from the program's own library folder, found from the program's folder) and runs it there.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/media_commands.h"
#include "cli/module_entry.h"

namespace vorlind::cli {
namespace {

int runInModule(const char* name, const std::vector<std::string>& args) {
    std::string why;
    const auto entry =
        reinterpret_cast<MediaEntry>(moduleEntry(VORLIND_CLI_MODULE_PATH, kMediaEntryName, why));
    if (!entry) {
        std::fprintf(stderr, "error: the video commands cannot be loaded: %s\n", why.c_str());
        return 1;
    }
    return entry(name, args);
}

int runVideo(const std::vector<std::string>& args) {
    return runInModule("video", args);
}
int runCodecs(const std::vector<std::string>& args) {
    return runInModule("codecs", args);
}

}  // namespace

VORLIND_CLI_COMMAND(video, "video", kVideoArguments, runVideo);
VORLIND_CLI_COMMAND(codecs, "codecs", kCodecsArguments, runCodecs);

#ifdef VORLIND_CLI_CAMERA
namespace {
int runCameras(const std::vector<std::string>& args) {
    return runInModule("cameras", args);
}
int runCameraGrab(const std::vector<std::string>& args) {
    return runInModule("camera-grab", args);
}
}  // namespace
VORLIND_CLI_COMMAND(cameras, "cameras", kCamerasArguments, runCameras);
VORLIND_CLI_COMMAND(camera_grab, "camera-grab", kCameraGrabArguments, runCameraGrab);
#endif

}  // namespace vorlind::cli
