// The commands that need the video libraries (FFmpeg), the camera or the face detector (OpenCV). They are
// built into a module of their own that the program loads only when one of them is asked for, so that every
// other command starts without loading those libraries. The program lists and describes them from this table.
#pragma once

namespace vorlind::cli {

// Their arguments before the options (the options come from the option table).
inline constexpr const char* kVideoArguments = "INPUT OUTPUT.avi";
inline constexpr const char* kCodecsArguments = "";
inline constexpr const char* kCamerasArguments = "";
inline constexpr const char* kCameraGrabArguments = "<index> [frames]";
inline constexpr const char* kGuestsArguments = "add PICTURE... | list | remove N... | clear";

// The module's entry: runs the module's command `name` with its `argc` arguments (after the command's
// name); its exit status. Plain C types only, as the module holds its own hidden copy of the core and
// of the command line's code.
using MediaEntry = int (*)(const char* name, int argc, const char* const* argv);
inline constexpr const char* kMediaEntryName = "vorlind_cli_media_run";

}  // namespace vorlind::cli
