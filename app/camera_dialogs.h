// The camera's three setting dialogs of the Camera menu, on a connected capture device:
// "Properties" (the device's picture settings), "Source" (its video input) and "Format" (its stream
// format). They show what the device reports; the device's driver decides what there is to set.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/camera/camera_controller.h"

class QLabel;

namespace vorlind::app {

// "Properties": every picture setting of the device, applied as soon as it is changed. Modal.
// Returns an error message when the device refused a setting.
std::optional<camera::CameraMessage> showCameraPropertiesDialog(camera::CaptureDevice& device,
                                                                QWidget* parent);

// "Source": the video inputs, the current one selected. The chosen input, or nothing on Cancel (or
// when the device has no inputs to choose from).
std::optional<int> chooseCameraInput(camera::CaptureDevice& device, QWidget* parent);

// "Format": the formats of the device, the current one selected. The chosen format, or nothing.
std::optional<camera::VideoFormat> chooseCameraFormat(camera::CaptureDevice& device, QWidget* parent);

// The properties dialog itself (exposed for tests): one editor per control.
class CameraPropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    CameraPropertiesDialog(camera::CaptureDevice& device, QWidget* parent = nullptr);
    // The first refusal of the device, as the text it gave.
    const std::string& firstError() const { return firstError_; }

  private:
    void build();
    void apply(std::uint32_t id, std::int64_t value);

    camera::CaptureDevice& device_;
    std::string firstError_;
    QLabel* status_ = nullptr;
};

}  // namespace vorlind::app
