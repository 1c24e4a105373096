// TForm1: the camera source. The controller keeps the camera's state; the form mirrors it onto CamBox,
// VideoSizeBox, StartBtn, TileEdit, RecBtn and Label2, and shows the messages it returns.
#include <QComboBox>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QMenu>

#include "app/camera_dialogs.h"
#include "app/camera_portal.h"
#include "app/main_form.h"
#include "mosaic/resample.h"
#include "pipeline/camera/camera_sources.h"
#include "ui_main_window.h"

namespace vorlind::app {

namespace {
// Calls `onOpen` when the user is about to open a drop-down list (a click or a key on it).
class PopupWatch final : public QObject {
  public:
    PopupWatch(QObject* parent, std::function<void()> onOpen) : QObject(parent), onOpen_(std::move(onOpen)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) onOpen_();
        return false;
    }

  private:
    std::function<void()> onOpen_;
};
}  // namespace

void TForm1::createCamera() {
    camera::CaptureSystem* system = options_.cameraSystem;
    if (system == nullptr) {
        auto sources = std::make_unique<camera::CameraSources>(cameraSourcesOptions());
        // A PipeWire camera that comes or goes shows in the list at once, as a device node does.
        sources->setChangeHandler([this] {
            postToWindow(this, [this] {
                if (ready_ && camera_) camera_->rescanDevices();
            });
        });
        system = sources.get();
        ownCameraSystem_ = std::move(sources);
    }
    camera::CameraHooks hooks;
    hooks.mirror = [this] { mirrorCamera(); };
    hooks.setMosaicValues = [this] { SetMosaicValues(ui_->StartBtn); };
    hooks.restartFrameRate = [this] { restartFrameRate(); };
    hooks.resetIdleSeconds = [this] {
        session_.post([](FrameDispatch& d, MosaicState&) { d.idleTimer().clearSeconds(); });
    };
    hooks.failureWake = [this] {
        postToWindow(this, [this] {
            if (!camera_) return;
            const auto m = camera_->checkFailure();
            // No picture comes (the camera is being restarted): the logo, as for a still scene.
            if (camera_->view().noPicture) showNoPictureLogo();
            showCameraMessage(m);
        });
    };
    // The frames go to the live session; the window hears of its results.
    camera_ = std::make_unique<camera::CameraController>(*system, cameraFeed_.frames(), std::move(hooks));

    // A camera plugged in or out shows in CamBox when the Camera menu or the list opens, and at once
    // when a device node comes or goes.
    const auto rescan = [this] {
        if (ready_) camera_->rescanDevices();
    };
    connect(ui_->CameraMenu, &QMenu::aboutToShow, this, rescan);
    ui_->CamBox->installEventFilter(new PopupWatch(ui_->CamBox, rescan));
    if (options_.cameraSystem == nullptr) {
        auto* watch = new QFileSystemWatcher({QStringLiteral("/dev")}, this);
        connect(watch, &QFileSystemWatcher::directoryChanged, this, rescan);
    }
}

QString cameraSizeText(int width, int height) {
    return QString("Cam: %1 x %2").arg(width).arg(height);
}

void TForm1::showNoPictureLogo() {
    bool made = false;
    session_.call([&](FrameDispatch& d, MosaicState& s) {
        Picture logo = d.logo();
        if (logo.empty()) return;
        createMosaic(s, logo, session_.inFlight().dispatch.mosaic);
        const int width = s.geometry.mosaicWidth, height = s.geometry.mosaicHeight;
        d.output() = logo.width() == width && logo.height() == height ? std::move(logo)
                                                                      : resampleNearest(logo, width, height);
        made = true;
    });
    if (made) showOutput();
}

void TForm1::mirrorCamera() {
    const camera::CameraView& v = camera_->view();
    const QSignalBlocker blockCam(ui_->CamBox);
    const QSignalBlocker blockSize(ui_->VideoSizeBox);
    const QSignalBlocker blockStart(ui_->StartBtn);
    auto fill = [](QComboBox* box, const std::vector<std::string>& items, int index) {
        QStringList texts;
        for (const std::string& item : items) texts << QString::fromStdString(item);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
        if (shown != texts) {
            box->clear();
            box->addItems(texts);
        }
        box->setCurrentIndex(index);
    };
    fill(ui_->CamBox, v.devices, v.deviceIndex);
    fill(ui_->VideoSizeBox, v.formats, v.formatIndex);
    ui_->StartBtn->setChecked(v.startDown);
    const QString caption = v.started ? "Pause Camera" : "Start Camera";
    if (ui_->StartBtn->text() != caption) {
        ui_->StartBtn->setText(caption);
        // Painted now: a start shows its caption before the connection, which can take a while.
        ui_->StartBtn->repaint();
    }
    // The tile count is fixed from a start on (the camera's size is set up with it); recording is
    // offered once the camera runs as started.
    ui_->TileEdit->setEnabled(!v.started);
    ui_->RecBtn->setVisible(v.startCompleted);
    ui_->Label2->setText(cameraSizeText(v.startedWidth, v.startedHeight));
    if (state_.camWidth != v.camWidth || state_.camHeight != v.camHeight) {
        session_.call([w = v.camWidth, h = v.camHeight](FrameDispatch&, MosaicState& s) {
            s.camWidth = w;
            s.camHeight = h;
        });
    }
}

void TForm1::showCameraMessage(const std::optional<camera::CameraMessage>& m) {
    if (!m) return;
    busy_ = true;
    const bool warning = m->kind == camera::CameraMessage::Kind::Warning;
    tell(warning ? MessageKind::Warning : MessageKind::Error, QString::fromStdString(m->text));
    busy_ = false;
}

void TForm1::ShowVideo() {
    if (busy_) return;
    showCameraMessage(camera_->showVideo(ui_->StartBtn->isChecked(), ui_->FileSourceBox->isChecked()));
}

void TForm1::CamBoxChange(int index) {
    camera_->camBoxChange(index);
}

bool TForm1::cameraForMenu() {
    if (camera_->connectCamera() && camera_->device() != nullptr) return true;
    // Said, not silently ignored: a menu entry that does nothing looks broken.
    const std::string& why = camera_->lastError();
    sayInStatusBar(MessageKind::Warning,
                   why.empty() ? QStringLiteral("no camera found.")
                               : "the camera cannot be opened: " + QString::fromStdString(why) + ".");
    return false;
}

void TForm1::ShowPropertiesDlg() {
    if (!cameraForMenu()) return;
    showCameraMessage(showCameraPropertiesDialog(*camera_->device(), this));
}

void TForm1::ShowSourceDlg() {
    if (!cameraForMenu()) return;
    if (const auto input = chooseCameraInput(*camera_->device(), this)) {
        showCameraMessage(camera_->setDeviceInput(*input));
    }
}

void TForm1::ShowFormatDlg() {
    if (!cameraForMenu()) return;
    if (const auto format = chooseCameraFormat(*camera_->device(), this)) {
        showCameraMessage(camera_->setDeviceFormat(*format));
    }
}

}  // namespace vorlind::app
