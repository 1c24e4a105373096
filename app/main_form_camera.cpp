// TForm1: the camera source. The controller keeps the camera's state; the form mirrors it onto CamBox,
// VideoSizeBox, StartBtn, TileEdit, RecBtn and Label2, and shows the messages it returns.
#include <QComboBox>
#include <QMetaObject>
#include <QPointer>

#include "app/camera_dialogs.h"
#include "app/main_form.h"
#include "pipeline/camera/v4l2_device.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::createCamera() {
    camera::CaptureSystem* system = options_.cameraSystem;
    if (system == nullptr) {
        ownCameraSystem_ = std::make_unique<camera::V4l2System>();
        system = ownCameraSystem_.get();
    }
    camera::CameraHooks hooks;
    hooks.mirror = [this] { mirrorCamera(); };
    hooks.setMosaicValues = [this] { SetMosaicValues(ui_->StartBtn); };
    hooks.processEvents = [] { QCoreApplication::processEvents(); };
    hooks.restartFrameRate = [this] { restartFrameRate(); };
    hooks.resetIdleSeconds = [this] { dispatch_.idleTimer().clearSeconds(); };
    QPointer<TForm1> self(this);
    hooks.failureWake = [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self || !self->camera_) return;
                self->showCameraMessage(self->camera_->checkFailure());
            },
            Qt::QueuedConnection);
    };
    // Frames reach the UI thread as a queued call that carries no frame; the newest one is taken.
    cameraMailbox_.setWake([self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self) self->takeCameraFrame();
            },
            Qt::QueuedConnection);
    });
    camera_ = std::make_unique<camera::CameraController>(*system, cameraMailbox_, std::move(hooks));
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
    ui_->StartBtn->setText(QString::fromStdString(v.startCaption));
    ui_->TileEdit->setEnabled(v.tileEditEnabled);
    ui_->RecBtn->setVisible(v.recVisible);
    ui_->Label2->setText(QString::fromStdString(v.label2));
    state_.camWidth = v.camWidth;
    state_.camHeight = v.camHeight;
}

void TForm1::showCameraMessage(const std::optional<camera::CameraMessage>& m) {
    if (!m) return;
    busy_ = true;
    message(m->kind == camera::CameraMessage::Kind::Warning ? MessageKind::Warning : MessageKind::Error,
            QString::fromStdString(m->text));
    busy_ = false;
}

void TForm1::ShowVideo() {
    if (busy_) return;
    showCameraMessage(camera_->showVideo(ui_->StartBtn->isChecked(), ui_->FileSourceBox->isChecked()));
}

void TForm1::CamBoxChange(int index) {
    camera_->camBoxChange(index);
}

void TForm1::ShowPropertiesDlg() {
    if (!camera_->connectCamera() || camera_->device() == nullptr) return;
    showCameraMessage(showCameraPropertiesDialog(*camera_->device(), this));
}

void TForm1::ShowSourceDlg() {
    if (!camera_->connectCamera() || camera_->device() == nullptr) return;
    if (const auto input = chooseCameraInput(*camera_->device(), this)) {
        showCameraMessage(camera_->setDeviceInput(*input));
    }
}

void TForm1::ShowFormatDlg() {
    if (!camera_->connectCamera() || camera_->device() == nullptr) return;
    if (const auto format = chooseCameraFormat(*camera_->device(), this)) {
        showCameraMessage(camera_->setDeviceFormat(*format));
    }
}

}  // namespace vorlind::app
