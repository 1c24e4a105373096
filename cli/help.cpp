// The help texts of the commands (see help.h). The manual page vorlind-cli.1 repeats them; a test keeps
// the two in step.
#include "cli/help.h"

#include <map>

#include "cli/option_table.h"

namespace vorlind::cli {

namespace {

// Supplies the text that a command's --help prints below its usage line. commandHelp() looks the
// name up in a fixed map of descriptions and appends what optionsHelp() gives for the same name.
// The two parts are found separately, so a command missing from the map still shows its options,
// and a change to an option's help needs no edit to the map unless a description mentions that
// option.
const std::map<std::string, std::string>& table() {
    // Built on the first call rather than before main, so it depends on no other file's static
    // objects. Each key must match the registered command name exactly, as in "camera-grab" with
    // its hyphen; a misspelt key raises no error, the description is just left out. Each text ends
    // with a newline because the options follow it directly. Adjacent literals are joined as they
    // stand, so only a written \n breaks a line.
    static const std::map<std::string, std::string> t = {
        {"cameras",
         "Lists the video capture devices with their formats, inputs and controls; without any it\n"
         "says \"no camera found\" and exits with status 1. The cameras are those PipeWire offers (libcamera "
         "cameras\n"
         "with the pipewire-libcamera package) and the /dev/video devices, each camera once.\n"},
        {"camera-grab",
         "Starts the capture device <index> (from 0, as listed by cameras) as the program's start button\n"
         "does and reports the size and time of its first frames (default 10).\n"},
        {"codecs", "Lists the video codecs a recording can use, one a line: index, FourCC code and name.\n"},
        {"libraries",
         "Lists the picture libraries: the four built-in ones, then the packages of the data folder.\n"},
        {"build-library",
         "Builds the library NAME from the JPEG, PNG, BMP, HEIC, HEIF, AVIF, WebP and TIFF pictures of\n"
         "FOLDER as a package in the data folder's Data folder, and prints the package's path.\n"},
        {"guests",
         "Feeds the guest library, the package \"Guests\" in the data folder's Data folder, whose tiles\n"
         "the program can mix into the mosaic: add cuts each PICTURE to a square around its largest face\n"
         "(the centred square when none is found) and appends it as a tile of 60 pixels; list prints the\n"
         "tiles, oldest first, one a line: its number and an id that stays with the tile; remove takes out\n"
         "the tiles of the numbers N; clear takes out every tile. Each change is written under a lock, so\n"
         "that several writers and a running program can share the package.\n"},
        {"index",
         "Prints the colour index of LIBRARY (a built-in name, a package name or a package file) as\n"
         "JSON: the tile size, count and sheet size, the tile order, the brightness index and every\n"
         "tile's brightness and colour.\n"},
        {"sheet",
         "Writes the working tile sheet of LIBRARY as a picture (BMP, PNG or JPEG by the extension);\n"
         "the tiles of a package are first rotated and cut as loading them would.\n"},
        {"mosaic",
         "Takes the picture INPUT (JPEG, PNG, BMP, HEIC, HEIF, AVIF, WebP or TIFF) the way the program\n"
         "takes one camera frame and writes the output picture to OUTPUT (.png, .bmp or .jpg).\n"},
        {"video",
         "Takes every frame of the video file INPUT the way the program takes camera frames and records\n"
         "the output into the AVI file OUTPUT at a constant rate: the input's average frame rate, frames\n"
         "repeated or dropped by their times, unless --fps says. A progress bar is drawn on stderr when\n"
         "it is a terminal. The first SIGINT or SIGTERM finishes the file with the frames so far.\n"
         "Interlaced frames are deinterlaced. Without --ratio, a frame of a new shape (a stream whose\n"
         "size changes midway) gives the mosaic its shape from that frame on; as an AVI stream has one\n"
         "frame size, such an output is recorded fitted inside the first one, centred on black.\n"
         "With --to-camera the output also goes to a v4l2loopback device as YUYV frames at the first\n"
         "output's size (even sides; later frames are fitted to it) and the recording's rate; a reader\n"
         "that falls behind loses frames and never slows the command. Such a device comes from the\n"
         "package v4l2loopback-dkms and is made with\n"
         "sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Vorlind\".\n"},
    };
    // The map lives until the program ends, so callers may hold this reference.
    return t;
}

}  // namespace

std::string commandHelp(const std::string& name) {
    const auto& t = table();
    // The map is const, so the lookup uses find(), which adds nothing for an unknown name.
    const auto it = t.find(name);
    // The conditional yields a new string, so the options are appended to a copy and the map's
    // text stays as it was for the next call.
    return (it == t.end() ? std::string() : it->second) + optionsHelp(name);
}

}  // namespace vorlind::cli
