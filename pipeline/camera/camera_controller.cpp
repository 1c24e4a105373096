// The camera source's behaviour: device and format lists, connect, start, pause, failures.
#include "pipeline/camera/camera_controller.h"

#include <algorithm>
#include <utility>

namespace vorlind::camera {
namespace {

constexpr int kPreferredFormatEntry = 2;  // the third entry
// Dropped frames are worth a word in the status bar only when they go on for this many seconds.
constexpr int kPersistingSeconds = 3;

// The format a start asks for: the entry's size, in the pixel format the device is set to when the
// device offers that size in it (a choice made in the format dialog stays), else the entry itself.
VideoFormat startFormat(const VideoFormat& current, const std::vector<VideoFormat>& offered,
                        const VideoFormat& entry) {
    // With a device set to MJPG and a chosen entry of YUY2 640x480 this is MJPG 640x480, which
    // wins if the device offers it. A current pixel format of 0 counts as none set, and the entry
    // is used.
    const VideoFormat keep{current.pixelFormat, entry.width, entry.height};
    if (current.pixelFormat != 0 && std::find(offered.begin(), offered.end(), keep) != offered.end())
        return keep;
    return entry;
}

// The entry of `list` that is the device named `name` on `bus`, else the first of that name; -1 if none.
int findDevice(const std::vector<DeviceEntry>& list, const std::string& name, const std::string& bus) {
    // With one model on usb-1 and usb-2, a search for usb-2 passes entry 0, remembering it, and
    // returns 1. A search for usb-3 falls back to the remembered 0.
    int byName = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name != name) continue;
        if (list[i].bus == bus) return static_cast<int>(i);
        if (byName < 0) byName = static_cast<int>(i);
    }
    return byName;
}

std::string withReason(const std::string& reason) {
    return reason.empty() ? "unknown error" : reason;
}

}  // namespace

std::string startFailedText(const std::string& deviceName, const std::string& reason) {
    return "Camera \"" + deviceName + "\" cannot be started: " + withReason(reason) + ".";
}

std::string deviceFailedText(const std::string& deviceName, const std::string& reason) {
    return "Camera \"" + deviceName + "\" stopped: " + withReason(reason) + ".";
}

std::string settingFailedText(const std::string& deviceName, const std::string& reason) {
    return "Camera \"" + deviceName + "\" refused the setting: " + withReason(reason) + ".";
}

std::string noPictureText(const std::string& deviceName) {
    return "No picture comes from camera \"" + deviceName + "\"; it is being restarted.";
}

std::string droppedFramesText(std::uint64_t dropped, std::uint64_t errors) {
    std::string text;
    // Zero counts leave their part out: (2, 1) gives "Camera: 2 damaged frames, 1 buffer error",
    // (0, 1) gives "Camera: 1 buffer error", and (0, 0) gives an empty text without the prefix.
    if (dropped > 0) text = std::to_string(dropped) + (dropped == 1 ? " damaged frame" : " damaged frames");
    if (errors > 0) {
        if (!text.empty()) text += ", ";
        text += std::to_string(errors) + (errors == 1 ? " buffer error" : " buffer errors");
    }
    return text.empty() ? text : "Camera: " + text;
}

CameraController::CameraController(CaptureSystem& system, FrameMailbox& mailbox, CameraHooks hooks)
    : system_(system), mailbox_(mailbox), hooks_(std::move(hooks)) {}

CameraController::~CameraController() {
    // The capture thread ends here, before the failure state goes; the mailbox is left alone.
    if (device_) device_->stop();
}

void CameraController::fillDevices() {
    // A connection still open would make connectCamera() return at once, and listVideoFormats()
    // would then list the old device's formats under the new selection.
    disconnect();
    setDeviceList(system_.devices());
    view_.deviceIndex = view_.devices.empty() ? -1 : 0;
    listVideoFormats();
}

bool CameraController::connectCamera() {
    if (device_) return true;
    lastError_.clear();
    const int selected = view_.deviceIndex;
    if (selected < 0 || selected >= static_cast<int>(view_.devices.size())) {
        // The earlier binding goes too, so that resumeFromFileSource() reports no camera instead
        // of reopening a device that is no longer selected.
        bound_ = false;
        boundName_.clear();
        return false;
    }
    // The binding is recorded before the device is opened. After a failed open, failStart() can
    // still name the camera, and resumeFromFileSource() can still try it again.
    boundName_ = view_.devices[static_cast<std::size_t>(selected)];
    boundBus_ = deviceBuses_[static_cast<std::size_t>(selected)];
    bound_ = true;
    if (!openBound()) return false;
    if (hooks_.restartFrameRate) hooks_.restartFrameRate();
    return true;
}

bool CameraController::openBound() {
    // In the machine's list as it is now: two cameras of one model differ only by their bus.
    const int index = findDevice(system_.devices(), boundName_, boundBus_);
    // The index belongs to the list that devices() returned just above, so open() must follow
    // without another listing between them. lastError_ is only set on failure here; clearing it is
    // left to the callers.
    if (index < 0) {
        lastError_ = "the device was not found";
        return false;
    }
    try {
        device_ = system_.open(index);
    } catch (const DeviceError& e) {
        lastError_ = withReason(e.what());
        return false;
    }
    return true;
}

void CameraController::listVideoFormats() {
    if (running()) stopAsPause();
    view_.formats.clear();
    formatList_.clear();
    // If the connection fails, both format lists stay empty and the index below becomes -1. The
    // two lists are filled in the same order, because start() uses the view's index to read
    // formatList_.
    if (connectCamera()) formatList_ = device_->formats();
    for (const VideoFormat& f : formatList_) view_.formats.push_back(formatEntryText(f));
    // Five formats give min(2, 4) = 2, two give min(2, 1) = 1, and none gives min(2, -1) = -1,
    // which stands for no choice.
    view_.formatIndex = std::min(kPreferredFormatEntry, static_cast<int>(view_.formats.size()) - 1);
    disconnect();
    mirror();
}

void CameraController::camBoxChange(int index) {
    if (index < -1 || index >= static_cast<int>(view_.devices.size())) return;
    // This comes before the index changes, so the mirror and mosaic hooks called by the pause
    // still see the old device selected. Without a running stream, dropping the connection is
    // enough and the start flags stay as they are.
    if (running())
        stopAsPause();
    else
        disconnect();
    view_.deviceIndex = index;
    listVideoFormats();
}

void CameraController::selectFormat(int index) {
    if (index < -1 || index >= static_cast<int>(view_.formats.size())) return;
    // Only the choice is stored. A running device keeps its format until start() reads this index.
    view_.formatIndex = index;
}

std::string CameraController::deviceBus(int index) const {
    if (index < 0 || index >= static_cast<int>(deviceBuses_.size())) return {};
    return deviceBuses_[static_cast<std::size_t>(index)];
}

bool CameraController::selectDevice(const std::string& name, const std::string& bus,
                                    const std::string& format) {
    // The test on found in both loop conditions makes the first match win and skips the second
    // loop once the exact search has succeeded.
    int found = -1;
    for (std::size_t i = 0; i < view_.devices.size() && found < 0; ++i)
        if (view_.devices[i] == name && (bus.empty() || deviceBuses_[i] == bus)) found = static_cast<int>(i);
    // The same model on another port: still the camera the show was set up with, by its name.
    for (std::size_t i = 0; i < view_.devices.size() && found < 0; ++i)
        if (view_.devices[i] == name) found = static_cast<int>(i);
    if (found < 0) return false;
    // This must come before the format search, because a change of device rebuilds view_.formats.
    // If the device is already selected, its list is used as it stands.
    if (found != view_.deviceIndex) camBoxChange(found);
    const auto entry = std::find(view_.formats.begin(), view_.formats.end(), format);
    // A format text that is not in the list leaves the current choice in place, and the call still
    // succeeds because the device was found.
    if (entry != view_.formats.end()) selectFormat(static_cast<int>(entry - view_.formats.begin()));
    mirror();
    return true;
}

std::optional<CameraMessage> CameraController::showVideo(bool down, bool fileSourceActive) {
    // Set before the hook, which reads it. The two refusals below take it back and mirror the view
    // themselves; a start or a pause does its own mirroring.
    view_.startDown = down;
    if (hooks_.setMosaicValues) hooks_.setMosaicValues();
    if (fileSourceActive) {
        view_.startDown = false;
        mirror();
        return CameraMessage{CameraMessage::Kind::Warning, kFileSourceActiveWarning};
    }
    if (view_.deviceIndex < 0 || view_.deviceIndex >= static_cast<int>(view_.devices.size())) {
        view_.startDown = false;
        mirror();
        return CameraMessage{CameraMessage::Kind::Error, kNoCameraError};
    }
    if (down) return start();
    pause();
    return std::nullopt;
}

std::optional<CameraMessage> CameraController::start() {
    // Set ahead of the slow connection so that the mirror below already offers a pause. Each
    // failure on the way goes through failStart(), whose pause clears it again.
    view_.started = true;
    // Shown before the connection, which can take a while.
    mirror();

    if (!connectCamera()) return failStart(lastError_);
    if (hooks_.resetIdleSeconds) hooks_.resetIdleSeconds();
    device_->stop();  // a start on a running device (not through the button) begins afresh

    // With no format chosen, the device keeps the format it has, and its size is picked up further
    // down.
    if (view_.formatIndex >= 0 && view_.formatIndex < static_cast<int>(formatList_.size())) {
        const VideoFormat entry = formatList_[static_cast<std::size_t>(view_.formatIndex)];
        view_.camWidth = entry.width;
        view_.camHeight = entry.height;
        try {
            device_->setFormat(startFormat(device_->currentFormat(), device_->formats(), entry));
        } catch (const DeviceError& e) {
            return failStart(e.what());
        }
    }
    // The size the device delivers: the entry's unless the device adjusted it, or its own size when
    // there was no entry to choose.
    const VideoFormat actual = device_->currentFormat();
    // If the entry says 640x480 and the device settles on 640x360, the view gets 640x360. A size
    // with a zero in it is not taken over, and the values set before remain.
    if (actual.width > 0 && actual.height > 0) {
        view_.camWidth = actual.width;
        view_.camHeight = actual.height;
    }
    view_.startedWidth = view_.camWidth;
    view_.startedHeight = view_.camHeight;

    if (auto failed = runDevice()) return failed;
    // Set only once the device has started, so a failed start never shows as completed.
    view_.startCompleted = true;
    mirror();
    return std::nullopt;
}

std::optional<CameraMessage> CameraController::runDevice() {
    std::uint64_t run;
    {
        std::lock_guard lock(failureMutex_);
        // The number is raised before the device starts, so the callbacks below carry the new one.
        // A late report from run 4 no longer matches once runId_ is 5, and checkFailure() discards
        // it.
        run = ++runId_;
    }
    mailbox_.clear();
    // The baseline is taken before the start, so that tickDropped() does not take counts from
    // before this run for new trouble.
    lastCounts_ = device_->counts();
    badSeconds_ = 0;
    device_->setWantedSize(wantedWidth_, wantedHeight_);
    CaptureEvents events;
    // Both callbacks hold a plain pointer to the controller, so the device must be stopped before
    // the controller's failure state goes. They hold the run number by value, which ties each
    // report to the start that it belongs to.
    events.failed = [this, run](const std::string& reason) { onDeviceFailure(run, reason); };
    events.stalled = [this, run](bool stalled) { onDeviceStall(run, stalled); };
    try {
        device_->start(mailbox_, std::move(events));
    } catch (const DeviceError& e) {
        return failStart(e.what());
    }
    return std::nullopt;
}

void CameraController::onDeviceStall(std::uint64_t run, bool stalled) {
    {
        std::lock_guard lock(failureMutex_);
        // Only the latest state is kept: a stall that ends before the UI thread looks is seen as a
        // recovery, and no warning is given for it.
        stallRun_ = run;
        stalled_ = stalled;
    }
    if (hooks_.failureWake) hooks_.failureWake();
}

void CameraController::onDeviceFailure(std::uint64_t run, const std::string& reason) {
    {
        std::lock_guard lock(failureMutex_);
        failedRun_ = run;
        failureReason_ = reason;
    }
    // Called with failureMutex_ released, because checkFailure() takes the same mutex, which is
    // not recursive.
    if (hooks_.failureWake) hooks_.failureWake();
}

std::optional<CameraMessage> CameraController::checkFailure() {
    std::string reason;
    bool failed = false;
    std::optional<bool> stalled;
    {
        std::lock_guard lock(failureMutex_);
        // Both reports are copied and reset in one locked step, stale ones included, so each is
        // acted on at most once.
        if (failedRun_ != 0 && failedRun_ == runId_) {
            failed = true;
            reason = failureReason_;
        }
        if (stallRun_ != 0 && stallRun_ == runId_) stalled = stalled_;
        failedRun_ = 0;
        stallRun_ = 0;
    }
    // From here on the lock is not held. Stopping the device waits for its capture thread, which
    // may itself be waiting for failureMutex_ in a callback, so stopping under the lock could hang
    // both threads.
    if (!running()) return std::nullopt;
    if (failed) {
        stopAsPause();
        return CameraMessage{CameraMessage::Kind::Error, deviceFailedText(boundName_, reason)};
    }
    // A report that repeats what the view already shows is dropped, which keeps the warning to one
    // per stall. A failure has already returned above, so it takes precedence over a stall.
    if (!stalled || *stalled == view_.noPicture) return std::nullopt;
    view_.noPicture = *stalled;
    mirror();
    if (!*stalled) return std::nullopt;
    return CameraMessage{CameraMessage::Kind::Warning, noPictureText(boundName_)};
}

std::string CameraController::tickDropped() {
    if (!running()) {
        lastCounts_ = {};
        badSeconds_ = 0;
        return {};
    }
    const CaptureCounts now = device_->counts();
    // Starting from a count of 0, ticks that read 1, 2 and 3 raise badSeconds_ to 3, and the third
    // returns "Camera: 3 damaged frames". If the next tick reads 3 again, the row is broken and
    // the text is empty. The text gives the device's running totals, not the growth since the last
    // tick.
    const bool bad = now.dropped > lastCounts_.dropped || now.errors > lastCounts_.errors;
    badSeconds_ = bad ? badSeconds_ + 1 : 0;
    lastCounts_ = now;
    return badSeconds_ >= kPersistingSeconds ? droppedFramesText(now.dropped, now.errors) : std::string();
}

void CameraController::setWantedSize(int width, int height) {
    wantedWidth_ = width;
    wantedHeight_ = height;
    if (device_) device_->setWantedSize(width, height);
}

void CameraController::setDeviceList(std::vector<DeviceEntry> entries) {
    view_.devices.clear();
    deviceBuses_.clear();
    // Names and buses are filled in step, since one index is used for both lists.
    for (DeviceEntry& entry : entries) {
        view_.devices.push_back(std::move(entry.name));
        deviceBuses_.push_back(std::move(entry.bus));
    }
}

bool CameraController::rescanDevices() {
    std::vector<DeviceEntry> entries = system_.devices();
    std::string name, bus;
    std::vector<DeviceEntry> shown;
    for (std::size_t i = 0; i < view_.devices.size(); ++i) {
        shown.push_back({view_.devices[i], deviceBuses_[i]});
        if (static_cast<int>(i) == view_.deviceIndex) name = view_.devices[i], bus = deviceBuses_[i];
    }
    // The comparison includes order and bus, so a camera that only moved to another port counts as
    // a change.
    if (entries == shown) return false;
    const int index = name.empty() ? -1 : findDevice(entries, name, bus);
    // A connected device leaves the list only once it is let go.
    if (index < 0 && device_) return false;
    setDeviceList(std::move(entries));
    if (index >= 0) {
        // The same camera may now have another position, for instance 0 instead of 1 after the
        // first was unplugged. Its formats and the format choice are kept, as they belong to the
        // device and not to the position.
        view_.deviceIndex = index;
        mirror();
        return true;
    }
    // The chosen camera is gone, or there was none: take the first and list its formats.
    view_.deviceIndex = view_.devices.empty() ? -1 : 0;
    listVideoFormats();
    return true;
}

std::optional<CameraMessage> CameraController::failStart(const std::string& reason) {
    // The pause leaves boundName_ and lastError_ alone, so the message can be built afterwards
    // even when reason refers to lastError_.
    stopAsPause();
    return CameraMessage{CameraMessage::Kind::Error, startFailedText(boundName_, reason)};
}

template <typename Change>
std::optional<CameraMessage> CameraController::applySetting(Change change) {
    if (!device_) return CameraMessage{CameraMessage::Kind::Error, kNoCameraError};
    // Read before the change, because the change may stop the stream. Only a stream that ran
    // before and no longer runs counts as a stopped camera; otherwise just the setting was refused
    // and the camera stays as it is.
    const bool wasRunning = device_->running();
    try {
        change(*device_);
        return std::nullopt;
    } catch (const DeviceError& e) {
        if (wasRunning && !device_->running()) {
            stopAsPause();
            return CameraMessage{CameraMessage::Kind::Error, deviceFailedText(boundName_, e.what())};
        }
        return CameraMessage{CameraMessage::Kind::Error, settingFailedText(boundName_, e.what())};
    }
}

std::optional<CameraMessage> CameraController::setDeviceFormat(const VideoFormat& format) {
    return applySetting([&](CaptureDevice& d) { d.setFormat(format); });
}

std::optional<CameraMessage> CameraController::setDeviceInput(int index) {
    return applySetting([&](CaptureDevice& d) { d.setInput(index); });
}

void CameraController::releaseForFileSource() {
    // The binding survives both branches, and resumeFromFileSource() reopens the device by it.
    if (running())
        stopAsPause();
    else
        disconnect();
}

std::optional<CameraMessage> CameraController::resumeFromFileSource() {
    if (running()) return std::nullopt;
    if (!bound_) {
        view_.startDown = false;
        mirror();
        return CameraMessage{CameraMessage::Kind::Error, kNoCameraError};
    }
    lastError_.clear();
    // openBound() is used instead of connectCamera(), so the bound camera comes back whatever is
    // selected in the list, and the frame-rate measurement is not restarted.
    if (!device_ && !openBound()) return failStart(lastError_);
    if (auto failed = runDevice()) return failed;
    view_.startDown = true;
    mirror();
    return std::nullopt;
}

void CameraController::disconnect() {
    if (!device_) return;
    // The order matters: once the capture thread has stopped, it can put no further frame into the
    // mailbox after the clearing below.
    device_->stop();
    device_.reset();
    mailbox_.clear();  // a frame of the released device is not shown any more
}

void CameraController::pause() {
    // A pause releases the device completely, so the next start connects again. The frame sizes of
    // the last start are kept in the view.
    disconnect();
    view_.startDown = false;
    view_.started = false;
    view_.startCompleted = false;
    view_.noPicture = false;
    mirror();
}

void CameraController::stopAsPause() {
    pause();
    // As after a click that pauses: the mosaic geometry follows the paused camera.
    if (hooks_.setMosaicValues) hooks_.setMosaicValues();
}

void CameraController::mirror() {
    if (hooks_.mirror) hooks_.mirror();
}

}  // namespace vorlind::camera
