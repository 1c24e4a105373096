// The video and camera commands as the program lists them: each loads the module that holds them and
// runs the command there. The module's place is VORLIND_CLI_MODULE_PATH, relative to the program's own
// folder (found at run time), the same in the build folder and in an installed or moved tree.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/media_commands.h"
#include "libraries/folders.h"

namespace vorlind::cli {
namespace {

// The module's entry; the module stays loaded. nullptr when the module or its entry cannot be found,
// with the loader's reason in `why`.
MediaEntry loadEntry(std::string& why) {
    const std::string path = programFolder() + "/" + VORLIND_CLI_MODULE_PATH;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? dlsym(module, kMediaEntryName) : nullptr;
    if (!entry) {
        const char* error = dlerror();
        why = error ? error : std::string("no entry ") + kMediaEntryName;
    }
    return reinterpret_cast<MediaEntry>(entry);
}

int runInModule(const char* name, const std::vector<std::string>& args) {
    std::string why;
    const MediaEntry entry = loadEntry(why);
    if (!entry) {
        std::fprintf(stderr, "error: the video commands cannot be loaded: %s\n", why.c_str());
        return 1;
    }
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const auto& a : args) argv.push_back(a.c_str());
    return entry(name, static_cast<int>(argv.size()), argv.data());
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

namespace {
int runGuests(const std::vector<std::string>& args) {
    return runInModule("guests", args);
}
}  // namespace

VORLIND_CLI_COMMAND(guests, "guests", kGuestsArguments, runGuests);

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
