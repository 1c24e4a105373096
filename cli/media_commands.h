// The commands that need the video libraries (FFmpeg) or the camera. They are built into a module of
// their own that the program loads only when one of them is asked for, so that every other command
// starts without loading those libraries. The program lists and describes them from this table.
#pragma once

#include <string>
#include <vector>

namespace vorlind::cli {

// Their arguments before the options (the options come from the option table).
inline constexpr const char* kVideoArguments = "INPUT OUTPUT.avi";
inline constexpr const char* kCodecsArguments = "";
inline constexpr const char* kCamerasArguments = "";
inline constexpr const char* kCameraGrabArguments = "<index> [frames]";

// The module's entry: runs the named command of the module; its exit status.
using MediaEntry = int (*)(const char* name, const std::vector<std::string>& args);
inline constexpr const char* kMediaEntryName = "vorlind_cli_media_run";

}  // namespace vorlind::cli
