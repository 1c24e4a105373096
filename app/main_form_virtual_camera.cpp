// TForm1: the output as a camera for other programs. "Send to virtual camera" writes every output
// picture to a v4l2loopback device (found by what it can do) on the output's own thread; without such a
// device the window says how to make one and runs that only when the user asks.
#include <QCheckBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "app/main_form.h"
#include "pipeline/camera/camera_sources.h"
#include "ui_main_window.h"

namespace vorlind::app {

namespace {

QString noDeviceText() {
    return QStringLiteral(
               "No virtual camera device was found. Such a device comes from the package "
               "v4l2loopback-dkms and is made with:\n\n") +
           QString::fromUtf8(camera::kLoopbackCommand) +
           QStringLiteral("\n\nOnce it is there, tick \"Send to virtual camera\" again.");
}

}  // namespace

// The node written to is no camera to choose (a loopback device shows itself as one while written).
void TForm1::excludeVirtualCameraNode() {
    auto* sources = dynamic_cast<camera::CameraSources*>(ownCameraSystem_.get());
    if (sources == nullptr) return;
    sources->setExcludedNodes(virtualCamera_ ? std::vector<std::string>{virtualCamera_->node().string()}
                                             : std::vector<std::string>{});
}

void TForm1::VirtualCameraClick(bool on) {
    if (!on) {
        virtualCamera_.reset();
        excludeVirtualCameraNode();
        return;
    }
    camera::V4l2OutputDriver& driver = options_.virtualCameraDriver != nullptr
                                           ? *options_.virtualCameraDriver
                                           : camera::systemV4l2OutputDriver();
    if (!camera::listOutputNodes(options_.virtualCameraFolder, driver).empty()) {
        sayInStatusBar(QStringLiteral("The output goes to the virtual camera from the next frame on."));
        return;  // opened by the next frame, at the output's size
    }
    {
        const QSignalBlocker block(ui_->CBVirtualCamera);
        ui_->CBVirtualCamera->setChecked(false);
    }
    bool asked = false;
    if (options_.offerCommand) {
        asked = options_.offerCommand(noDeviceText());
    } else {
        QMessageBox box(QMessageBox::Information, windowTitle(), noDeviceText(), QMessageBox::Close, this);
        QPushButton* make = box.addButton(QStringLiteral("Make the device now"), QMessageBox::AcceptRole);
        box.exec();
        asked = box.clickedButton() == make;
    }
    if (!asked) return;
    QStringList arguments;
    for (const std::string& a : camera::loopbackPkexecArguments()) arguments << QString::fromStdString(a);
    const bool started = options_.runCommand ? options_.runCommand(arguments)
                                             : QProcess::startDetached(arguments.front(), arguments.mid(1));
    if (started)
        sayInStatusBar(
            QStringLiteral("The virtual camera device is being made; tick \"Send to virtual "
                           "camera\" again when it is there."));
    else
        sayInStatusBar(MessageKind::Error, QStringLiteral("pkexec could not be started; run ") +
                                               QString::fromUtf8(camera::kLoopbackCommand) +
                                               QStringLiteral(" in a terminal."));
}

void TForm1::stopVirtualCamera(const QString& why) {
    virtualCamera_.reset();
    excludeVirtualCameraNode();
    const QSignalBlocker block(ui_->CBVirtualCamera);
    ui_->CBVirtualCamera->setChecked(false);
    // Said in the status bar: an unattended show must not wait on a box.
    sayInStatusBar(MessageKind::Error, why);
}

void TForm1::sendToVirtualCamera(const std::shared_ptr<const Picture>& shared) {
    if (!ui_->CBVirtualCamera->isChecked() || shared == nullptr || shared->empty()) return;
    const Picture& output = *shared;
    if (virtualCamera_) {
        if (const auto failure = virtualCamera_->failure()) {
            stopVirtualCamera(QString::fromStdString(*failure));
            return;
        }
        virtualCamera_->submit(shared);  // the result's picture never changes: no copy
        return;
    }
    // Its size and rate stay what they are now for as long as it runs.
    const double rate = shownRate_.frameRate;
    if (!(rate >= 1.0)) return;  // no rate measured yet
    camera::V4l2OutputDriver& driver = options_.virtualCameraDriver != nullptr
                                           ? *options_.virtualCameraDriver
                                           : camera::systemV4l2OutputDriver();
    const std::vector<camera::V4l2Node> nodes = camera::listOutputNodes(options_.virtualCameraFolder, driver);
    if (nodes.empty()) {
        stopVirtualCamera(QStringLiteral("no virtual camera device was found; it is made with ") +
                          QString::fromUtf8(camera::kLoopbackCommand));
        return;
    }
    try {
        virtualCamera_ = std::make_unique<camera::VirtualCamera>(nodes.front().path, output.width(),
                                                                 output.height(), rate, driver);
    } catch (const DeviceError& e) {
        stopVirtualCamera(QString::fromStdString(e.what()));
        return;
    }
    excludeVirtualCameraNode();
    sayInStatusBar(QStringLiteral("The output goes to the virtual camera ") +
                   QString::fromStdString(nodes.front().path.string()) + QStringLiteral(" at ") +
                   QString::number(virtualCamera_->width()) + QStringLiteral(" x ") +
                   QString::number(virtualCamera_->height()) + QStringLiteral("."));
    virtualCamera_->submit(shared);
}

}  // namespace vorlind::app
