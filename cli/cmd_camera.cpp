// vorlind-cli cameras / camera-grab: the machine's capture devices, and a short capture from one.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "cli/command.h"
#include "cli/media_commands.h"
#include "pipeline/camera/camera_controller.h"
#include "pipeline/camera/camera_sources.h"

namespace vorlind::cli {
namespace {

using namespace vorlind::camera;

// Prints the capture devices with what each offers, or starts one and reports its first frames.
// The listing opens each device directly through CameraSources, while the grab works through a
// CameraController that fills a FrameMailbox. In the grab, the frame and failure callbacks only
// raise a flag under a mutex; the command's own loop wakes on it, asks the controller for a
// failure, then takes a frame. Both commands report errors by throwing.
const char* controlKind(ControlType t) {
    switch (t) {
        case ControlType::Integer:
            return "integer";
        case ControlType::Boolean:
            return "boolean";
        case ControlType::Menu:
            return "menu";
        case ControlType::Button:
            return "button";
    }
    // A value outside the four cases ends here and prints as an empty kind, "()".
    return "";
}

int listCameras(const std::vector<std::string>& args) {
    if (!args.empty()) throw UsageError("cameras takes no arguments");
    CameraSources system;
    const std::vector<std::string> names = system.deviceNames();
    // Not a usage error, but the command did not find what it lists: a script can tell by the status.
    if (names.empty()) throw std::runtime_error("no camera found");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::cout << i << ": " << names[i] << "\n";
        std::unique_ptr<CaptureDevice> device;
        try {
            // Only a DeviceError from opening is caught, so one device that cannot be opened shows
            // its reason and the listing goes on to the next index.
            device = system.open(static_cast<int>(i));
        } catch (const DeviceError& e) {
            std::cout << "  (" << e.what() << ")\n";
            continue;
        }
        for (const VideoFormat& f : device->formats())
            std::cout << "  format \"" << formatEntryText(f) << "\"\n";
        const int current = device->currentInput();
        for (const VideoInput& in : device->inputs())
            std::cout << "  input " << in.index << " " << in.name << (in.index == current ? " (current)" : "")
                      << "\n";
        for (const CameraControl& c : device->controls()) {
            std::cout << "  control " << c.name << " (" << controlKind(c.type) << ") = " << c.value << " ["
                      << c.minimum << ".." << c.maximum << "]" << (c.readOnly ? " read-only" : "")
                      << (c.inactive ? " inactive" : "") << "\n";
        }
    }
    return 0;
}

// Starts device <index> as the start button would, and reports the first frames.
int grabCamera(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) throw UsageError("camera-grab <index> [frames]");
    int index = 0, frames = 10;
    try {
        index = std::stoi(args[0]);
        if (args.size() == 2) frames = std::stoi(args[1]);
    } catch (const std::exception&) {
        // A word that is no number and a number too large for int both make stoi throw, and both
        // end in this usage error.
        throw UsageError("camera-grab: <index> and [frames] are numbers");
    }
    if (frames < 1) throw UsageError("camera-grab: frames must be at least 1");

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex. It remembers a wake that comes while the loop is not waiting, which the
    // condition variable alone would lose.
    bool pending = false;
    // Captures the locals above by reference, so they are declared before the mailbox and the
    // controller and are destroyed after them.
    auto notify = [&] {
        std::lock_guard lock(mutex);
        pending = true;
        wake.notify_one();
    };
    CameraSources system;
    FrameMailbox mailbox;
    mailbox.setWake(notify);
    CameraHooks hooks;
    hooks.failureWake = notify;
    CameraController camera(system, mailbox, hooks);
    camera.fillDevices();
    // The index can be checked only after fillDevices has filled the list; with two devices, 0 and
    // 1 pass.
    if (index < 0 || index >= static_cast<int>(camera.view().devices.size()))
        throw std::runtime_error("no camera with index " + args[0]);
    camera.camBoxChange(index);
    if (camera.view().formatIndex >= 0)
        std::cout << "format " << camera.view().formats[static_cast<std::size_t>(camera.view().formatIndex)]
                  << "\n";
    if (auto message = camera.showVideo(true, false)) throw std::runtime_error(message->text);
    std::cout << "Cam: " << camera.view().startedWidth << " x " << camera.view().startedHeight << "\n";

    // The header has no increment: a wake that brings no frame does not count towards the total.
    for (int got = 0; got < frames;) {
        {
            std::unique_lock lock(mutex);
            // The ten seconds apply to each wait, not to the whole capture. The predicate ignores
            // spurious wakes and returns at once if the flag is already up.
            if (!wake.wait_for(lock, std::chrono::seconds(10), [&] { return pending; }))
                throw std::runtime_error("no frame within 10 seconds");
            // Lowered before the mailbox is looked at, so a frame arriving from here on raises it
            // again and the next wait does not block.
            pending = false;
        }
        // Called with the mutex released, as notify needs it. A failure raises the same flag as a
        // frame, so it is looked for first.
        if (auto message = camera.checkFailure()) throw std::runtime_error(message->text);
        if (auto frame = mailbox.take()) {
            ++got;
            std::cout << "frame " << frame->sequence << ": " << frame->picture.width() << " x "
                      << frame->picture.height() << " at " << frame->timestampUs << " us\n";
        }
    }
    std::cout << "dropped " << mailbox.dropped() << "\n";
    camera.showVideo(false, false);
    return 0;
}

}  // namespace

// cameras: the capture devices with their formats, inputs and controls.
VORLIND_CLI_COMMAND(cameras, "cameras", kCamerasArguments, listCameras);
// camera-grab: start a camera as the start button would and report its first frames (default 10).
VORLIND_CLI_COMMAND(camera_grab, "camera-grab", kCameraGrabArguments, grabCamera);

}  // namespace vorlind::cli
