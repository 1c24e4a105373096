// The camera's setting dialogs.
#include "app/camera_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "pipeline/camera/format_names.h"

namespace vorlind::app {

namespace {

// A list of entries with OK and Cancel; the chosen row or nothing.
std::optional<int> chooseFromList(const QString& title, const QStringList& entries, int current,
                                  QWidget* parent) {
    // The dialog lives on the stack and owns the widgets made below, so they are destroyed with it
    // when this function returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("ChoiceList");
    list->addItems(entries);
    // A current of -1, meaning the caller found no matching entry, skips the preselection.
    if (current >= 0 && current < entries.size()) list->setCurrentRow(current);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double click on an entry counts as choosing it and pressing OK.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    dialog.resize(320, 280);
    // Accepting without a current row, as with an empty list, gives the same empty result as
    // Cancel, so the returned row can be used directly as an index into the caller's entries.
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
    return list->currentRow();
}

}  // namespace

// Only a reference to the device is kept, so the device must outlive the dialog.
CameraPropertiesDialog::CameraPropertiesDialog(camera::CaptureDevice& device, QWidget* parent)
    : QDialog(parent), device_(device) {
    setWindowTitle(QString::fromStdString(device.name()) + " - Properties");
    build();
}

void CameraPropertiesDialog::build() {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    // The controls are read once here. Ranges, values and enabled states are not read again while
    // the dialog is open, even after a setting has been changed.
    const std::vector<camera::CameraControl> controls = device_.controls();
    for (const camera::CameraControl& c : controls) {
        const QString name = QString::fromStdString(c.name);
        // Every control type must set this in its case, since the code after the switch
        // dereferences it.
        QWidget* editor = nullptr;
        switch (c.type) {
            case camera::ControlType::Integer: {
                auto* row = new QWidget(this);
                auto* rowLayout = new QHBoxLayout(row);
                rowLayout->setContentsMargins(0, 0, 0, 0);
                auto* slider = new QSlider(Qt::Horizontal, row);
                // Sliders hold int; device ranges are within it in practice, clamp when not.
                auto toInt = [](std::int64_t v) {
                    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                                     std::numeric_limits<int>::max()));
                };
                slider->setRange(toInt(c.minimum), toInt(c.maximum));
                slider->setSingleStep(static_cast<int>(std::max<std::int64_t>(1, c.step)));
                // Range and value are set before the signal is connected, so filling the slider
                // does not send anything to the device. It also keeps apply from running while
                // status_ is still null.
                slider->setValue(toInt(c.value));
                slider->setMinimumWidth(180);
                auto* value = new QLabel(QString::number(c.value), row);
                value->setMinimumWidth(48);
                value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                rowLayout->addWidget(slider);
                rowLayout->addWidget(value);
                // The handler runs after build has returned, when the controls vector is gone, so
                // it captures copies of these values and not the loop's reference.
                const std::uint32_t id = c.id;
                // A reported step of 0 or less becomes 1, which keeps the division in the handler
                // valid.
                const std::int64_t step = std::max<std::int64_t>(1, c.step);
                const std::int64_t minimum = c.minimum;
                connect(slider, &QSlider::valueChanged, this, [this, id, value, step, minimum](int v) {
                    // A slider can stop between steps, so the value is cut down to the step grid
                    // counted from the minimum. With minimum 10 and step 4, a position of 17 gives
                    // 10 + 7 / 4 * 4 = 14. The label and the device get 14, while the handle stays
                    // at 17.
                    const std::int64_t snapped = minimum + (v - minimum) / step * step;
                    value->setText(QString::number(snapped));
                    apply(id, snapped);
                });
                editor = row;
                break;
            }
            case camera::ControlType::Boolean: {
                auto* box = new QCheckBox(this);
                box->setChecked(c.value != 0);
                const std::uint32_t id = c.id;
                // Connected after setChecked, so showing the device's state does not write it
                // back.
                connect(box, &QCheckBox::toggled, this, [this, id](bool on) { apply(id, on ? 1 : 0); });
                editor = box;
                break;
            }
            case camera::ControlType::Menu: {
                auto* box = new QComboBox(this);
                for (const camera::ControlMenuItem& item : c.menu) {
                    // The control's value travels as item data because menu values need not match
                    // row numbers; the handler reads it back from the chosen row.
                    box->addItem(QString::fromStdString(item.name),
                                 QVariant::fromValue<qlonglong>(item.value));
                    if (item.value == c.value) box->setCurrentIndex(box->count() - 1);
                }
                const std::uint32_t id = c.id;
                // activated is emitted only for a choice by the user, not for setCurrentIndex.
                // Picking the entry already shown emits it too and sends the value again.
                connect(box, &QComboBox::activated, this,
                        [this, id, box](int index) { apply(id, box->itemData(index).toLongLong()); });
                editor = box;
                break;
            }
            case camera::ControlType::Button: {
                auto* button = new QPushButton(name, this);
                const std::uint32_t id = c.id;
                // A button control has no state to show; each press writes 1 to trigger it.
                connect(button, &QPushButton::clicked, this, [this, id] { apply(id, 1); });
                editor = button;
                break;
            }
        }
        editor->setObjectName(name);
        // Controls that cannot be changed now stay visible with their value but are greyed out.
        editor->setEnabled(!c.readOnly && !c.inactive);
        // A button carries its name as its own caption, so its row label is left empty.
        form->addRow(c.type == camera::ControlType::Button ? QString() : name, editor);
    }
    if (controls.empty()) layout->addWidget(new QLabel("The device has no picture settings.", this));
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so it arrives as rejected. Settings were already applied as they
    // changed, and closing undoes nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Sends one setting to the device at once. A refusal thrown as Error is shown in the status line,
// which follows the latest attempt and is cleared by the next success. firstError_ keeps only the
// first refusal and is never cleared, so the caller still learns of it after the dialog closes.
void CameraPropertiesDialog::apply(std::uint32_t id, std::int64_t value) {
    try {
        device_.setControl(id, value);
    } catch (const Error& e) {
        status_->setText(QString::fromStdString(e.what()));
        if (firstError_.empty()) firstError_ = e.what();
        return;
    }
    status_->clear();
}

std::optional<camera::CameraMessage> showCameraPropertiesDialog(camera::CaptureDevice& device,
                                                                QWidget* parent) {
    CameraPropertiesDialog dialog(device, parent);
    // The dialog's result code is ignored; only firstError decides whether a message is returned,
    // even if a later change succeeded.
    dialog.exec();
    if (dialog.firstError().empty()) return std::nullopt;
    return camera::CameraMessage{camera::CameraMessage::Kind::Error,
                                 camera::settingFailedText(device.name(), dialog.firstError())};
}

std::optional<int> chooseCameraInput(camera::CaptureDevice& device, QWidget* parent) {
    const std::vector<camera::VideoInput> inputs = device.inputs();
    if (inputs.empty()) return std::nullopt;
    QStringList names;
    int current = -1;
    // Names are added in the order of inputs, so a list row is also a position in that vector.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        names << QString::fromStdString(inputs[i].name);
        if (inputs[i].index == device.currentInput()) current = static_cast<int>(i);
    }
    const auto row =
        chooseFromList(QString::fromStdString(device.name()) + " - Source", names, current, parent);
    if (!row) return std::nullopt;
    // Returns the device's own index of the input, not the list row. If the inputs had indices 0
    // and 2, choosing row 1 would return 2.
    return inputs[*row].index;
}

std::optional<camera::VideoFormat> chooseCameraFormat(camera::CaptureDevice& device, QWidget* parent) {
    const std::vector<camera::VideoFormat> formats = device.formats();
    if (formats.empty()) return std::nullopt;
    // Read once before the loop, so every entry is compared with the same format. If several
    // entries equal it, the last one is preselected.
    const camera::VideoFormat current = device.currentFormat();
    QStringList names;
    int currentRow = -1;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        names << QString::fromStdString(camera::formatEntryText(formats[i]));
        if (formats[i] == current) currentRow = static_cast<int>(i);
    }
    const auto row =
        chooseFromList(QString::fromStdString(device.name()) + " - Format", names, currentRow, parent);
    if (!row) return std::nullopt;
    // The format is only returned; this function does not set it on the device.
    return formats[*row];
}

}  // namespace vorlind::app
