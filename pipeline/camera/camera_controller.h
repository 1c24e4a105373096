// CameraController: the camera source's behaviour, kept as plain state (CameraView) that the main form
// turns into what its controls show and words.
//
// Everything here runs on the UI thread. The controller owns the connected device (if any); the device's
// capture thread puts the frames into the FrameMailbox given here, and the form takes them from there.
// Whenever the view changes, the controller calls hooks.mirror before it returns (and once more in the
// middle of a start, before the possibly slow connection). Messages are returned, not shown: the form
// shows a returned message after that mirror, with its Busy flag set around it, and while Busy is set
// it does not call showVideo().
//
// A device that fails or stalls while running reports on its capture thread: the controller then calls
// hooks.failureWake (cheap and non-blocking: in the program a queued call), and the form calls
// checkFailure() on the UI thread. A failure stops the camera as a pause would and returns the error;
// a stall sets view.noPicture and returns a warning, and frames coming again clear it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/camera/capture_device.h"
#include "pipeline/camera/format_names.h"
#include "pipeline/frame_mailbox.h"

namespace vorlind::camera {

// The camera's state, named by what it means; the controller changes it, the window decides what its
// controls show of it and words it.
struct CameraView {
    std::vector<std::string> devices;  // the devices' friendly names
    int deviceIndex = -1;              // the chosen device, -1 = none
    std::vector<std::string> formats;  // the chosen device's formats, "YUY2 640x480"
    int formatIndex = -1;              // the chosen format, -1 = none
    bool startDown = false;            // the start is asked for = the camera runs
    bool started = false;              // a start was made and not paused since (a pause is offered)
    bool startCompleted = false;       // that start went through: the device runs as it was started
    // The frame size that the last start set up, 0 x 0 before.
    int startedWidth = 0;
    int startedHeight = 0;
    int camWidth = 0;  // CamWidth: frame size of the last start, 0 before
    int camHeight = 0;
    bool noPicture = false;  // the camera runs but sends nothing (being restarted): show the logo
};

struct CameraMessage {
    enum class Kind { Warning, Error };
    Kind kind = Kind::Error;
    std::string text;  // without the "Warning: " or "Error: " the window puts before it
    friend bool operator==(const CameraMessage&, const CameraMessage&) = default;
};

inline constexpr const char* kFileSourceActiveWarning =
    "Camera cannot be activated with videofile source still active.";
inline constexpr const char* kNoCameraError = "No valid camera detected.";

// "Camera "<name>" cannot be started: <reason>."
std::string startFailedText(const std::string& deviceName, const std::string& reason);
// "Camera "<name>" stopped: <reason>."
std::string deviceFailedText(const std::string& deviceName, const std::string& reason);
// "Camera "<name>" refused the setting: <reason>."
std::string settingFailedText(const std::string& deviceName, const std::string& reason);
// "No picture comes from camera "<name>"; it is being restarted."
std::string noPictureText(const std::string& deviceName);
// The status bar's note on frames the camera spoilt, "" when there is nothing to say.
std::string droppedFramesText(std::uint64_t dropped, std::uint64_t errors);

struct CameraHooks {
    std::function<void()> mirror;            // copy view() onto the widgets now
    std::function<void()> setMosaicValues;   // the form's SetMosaicValues (reads view().startDown)
    std::function<void()> restartFrameRate;  // FrameCount := 0, CountStart := now
    std::function<void()> resetIdleSeconds;  // IdleSeconds := 0
    std::function<void()> failureWake;       // capture thread: a failure is waiting for checkFailure()
};

class CameraController {
  public:
    CameraController(CaptureSystem& system, FrameMailbox& mailbox, CameraHooks hooks = {});
    ~CameraController();
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    const CameraView& view() const { return view_; }

    // First activation of the main form: list the devices, choose the first, list its formats.
    void fillDevices();

    // ConnectCamera: connect the chosen device, unless connected already; a new connection
    // restarts the frame-rate measurement. The device is bound by its name and bus: the device of that
    // name on that bus, else the first of that name (a camera moved to another port still starts).
    // False if it failed (lastError() says why; no device selected gives an empty error).
    bool connectCamera();
    // ListVideoFormats: list the chosen device's formats and choose the third (the last when there are
    // fewer); the device is disconnected afterwards.
    void listVideoFormats();
    // The user picked another device (-1 = none). A running camera stops first (as a pause), and a
    // connection left by a setting dialog is dropped, so that the new device's formats are listed.
    void camBoxChange(int index);
    // The user picked another format (-1 = none); out-of-range positions are ignored.
    void selectFormat(int index);
    // The bus of the device at that position of the list ("" when none is known).
    std::string deviceBus(int index) const;
    // Chooses the device of that name and bus (an empty bus: the first of that name) and then the
    // format of that entry text when it has one; false when no such device is there.
    bool selectDevice(const std::string& name, const std::string& bus, const std::string& format);

    // ShowVideo: the user asked for the camera to run (`down`) or to pause. `fileSourceActive`: the video
    // file is the source. Returns the message to show, if any; the view then has the start not asked.
    std::optional<CameraMessage> showVideo(bool down, bool fileSourceActive);

    // Switching the active source (the file-source box): the camera is released while the file is
    // the source, and runs again (with the device's current format, `started` unchanged, startDown set)
    // when the camera is. A camera that cannot run again gives an error and leaves startDown unset.
    void releaseForFileSource();
    std::optional<CameraMessage> resumeFromFileSource();

    // The "Format" and "Source" dialogs' choices, applied to the connected device (connectCamera()
    // first; without a connection they give the no-camera error). A running stream restarts; when it
    // cannot, the camera stops as a pause would. The view is not changed otherwise.
    std::optional<CameraMessage> setDeviceFormat(const VideoFormat& format);
    std::optional<CameraMessage> setDeviceInput(int index);

    // UI thread, after hooks.failureWake: if the running device failed, stop as a pause would and
    // return the error message naming the device; if it stalled, set view.noPicture and return
    // the warning (once per stall); if it recovered, clear view.noPicture.
    std::optional<CameraMessage> checkFailure();

    // Once a second on the UI thread: the status bar's note on dropped frames and buffer errors of
    // the running camera, non-empty only while they go on (in each of the last few seconds).
    std::string tickDropped();

    // The smallest picture the engine needs from a camera frame (the mosaic's size); compressed
    // frames are then decoded no larger than needed. Kept for the devices connected later.
    void setWantedSize(int width, int height);

    // Lists the machine's devices as they are now (a camera was plugged in or out),
    // keeping the selection on the same device (same name and bus, else same name). A connected device
    // is left alone. True if the list changed.
    bool rescanDevices();

    bool connected() const { return device_ != nullptr; }
    bool running() const { return device_ && device_->running(); }
    // The connected device, for the setting dialogs (call connectCamera() first); null if none.
    CaptureDevice* device() { return device_.get(); }
    // The name of the device the controller is bound to (kept between connections).
    const std::string& boundName() const { return boundName_; }
    const std::string& lastError() const { return lastError_; }

  private:
    std::optional<CameraMessage> start();
    bool openBound();
    void setDeviceList(std::vector<DeviceEntry> entries);
    // Starts the connected device; the start's failure message when it cannot.
    std::optional<CameraMessage> runDevice();
    void disconnect();
    void pause();
    void stopAsPause();
    void mirror();
    std::optional<CameraMessage> failStart(const std::string& reason);
    template <typename Change>
    std::optional<CameraMessage> applySetting(Change change);
    void onDeviceFailure(std::uint64_t run, const std::string& reason);
    void onDeviceStall(std::uint64_t run, bool stalled);

    CaptureSystem& system_;
    FrameMailbox& mailbox_;
    CameraHooks hooks_;
    CameraView view_;
    std::vector<VideoFormat> formatList_;   // parallel to view_.formats
    std::vector<std::string> deviceBuses_;  // parallel to view_.devices
    std::string boundName_;
    std::string boundBus_;
    bool bound_ = false;
    std::string lastError_;

    // Written by the capture thread, read on the UI thread.
    std::mutex failureMutex_;
    std::uint64_t runId_ = 0;      // counts starts; a failure of an earlier run is stale
    std::uint64_t failedRun_ = 0;  // the run that failed, 0 = none
    std::string failureReason_;
    std::uint64_t stallRun_ = 0;  // the run whose stall state changed last, 0 = none
    bool stalled_ = false;

    // tickDropped(): counts at the last tick and the seconds in a row with new drops or errors.
    CaptureCounts lastCounts_;
    int badSeconds_ = 0;
    int wantedWidth_ = 0;
    int wantedHeight_ = 0;

    // Last: destroyed (its capture thread joined) before the failure state above.
    std::unique_ptr<CaptureDevice> device_;
};

}  // namespace vorlind::camera
