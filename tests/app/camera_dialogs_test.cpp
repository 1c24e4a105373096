// The camera's setting dialogs: one editor per picture setting, values sent to the device as they
// change, and the "Source" and "Format" choices reaching the device through the main window.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QListWidget>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <map>

#include "app/camera_dialogs.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

namespace cam = vorlind::camera;

namespace {

// A device with picture settings; it records what it is asked and refuses one setting.
class SettingsDevice final : public cam::CaptureDevice {
  public:
    // Handed out by controls(); a test fills it before it opens the dialog.
    std::vector<cam::CameraControl> list;
    // The last accepted value by control id. Reading it with at() throws for an id that was never
    // sent, so a change that does not reach the device cannot pass unnoticed.
    std::map<std::uint32_t, std::int64_t> set;
    // The id that setControl() turns down. The tests number their controls from 1, so the default
    // 0 refuses nothing.
    std::uint32_t refused = 0;

    std::string name() const override { return "Test camera"; }
    std::vector<cam::VideoFormat> formats() override { return {}; }
    cam::VideoFormat currentFormat() override { return {}; }
    bool setFormat(const cam::VideoFormat&, std::string&) override { return true; }
    bool start(vorlind::FrameMailbox&, cam::CaptureEvents, std::string&) override { return true; }
    void stop() override {}
    bool running() const override { return false; }
    std::vector<cam::CameraControl> controls() override { return list; }
    // A refused value is not recorded in `set`; the error text set here is what the refusal test
    // expects to find again in the message.
    bool setControl(std::uint32_t id, std::int64_t value, std::string& error) override {
        if (id == refused) {
            error = "value out of range";
            return false;
        }
        set[id] = value;
        return true;
    }
    std::vector<cam::VideoInput> inputs() override { return {}; }
    int currentInput() override { return -1; }
    bool setInput(int, std::string&) override { return true; }
};

// Fills in the fields that the tests' controls share. Menu entries and the inactive flag are left
// at their defaults, for the caller to set on the result.
cam::CameraControl control(std::uint32_t id, const char* name, cam::ControlType type, std::int64_t min,
                           std::int64_t max, std::int64_t step, std::int64_t value) {
    cam::CameraControl c;
    c.id = id;
    c.name = name;
    c.type = type;
    c.minimum = min;
    c.maximum = max;
    c.step = step;
    c.value = value;
    return c;
}

// Runs `act` on the modal dialog as soon as it is shown.
void onModalDialog(std::function<void(QDialog&)> act) {
    // A zero timer fires when an event loop next runs, which is the one inside the modal dialog.
    // So this is called before the blocking call that opens the dialog, and `act` has to close the
    // dialog or that call does not return.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) qFatal("no modal dialog");
        act(*dialog);
    });
}

}  // namespace

// The first two tests drive the properties dialog against SettingsDevice directly; the last goes
// through the main window and a synthetic camera system, where the format chosen in a list has to
// arrive at the live device.
class CameraDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void propertiesSendEveryChangeToTheDevice() {
        SettingsDevice device;
        device.list.push_back(control(1, "Brightness", cam::ControlType::Integer, 1, 255, 8, 129));
        device.list.push_back(control(2, "White Balance, Automatic", cam::ControlType::Boolean, 0, 1, 1, 1));
        auto menu = control(3, "Power Line Frequency", cam::ControlType::Menu, 0, 2, 1, 2);
        // The values have a gap, so value 2 sits at position 1 of the combo box; the current text
        // checked below shows that the value was looked up among the entries.
        menu.menu = {{0, "Disabled"}, {2, "60 Hz"}};
        device.list.push_back(menu);
        auto fixed = control(4, "Exposure", cam::ControlType::Integer, 0, 100, 1, 50);
        fixed.inactive = true;
        device.list.push_back(fixed);

        vorlind::app::CameraPropertiesDialog dialog(device);
        // The editor carries the setting's name as its object name, and the slider is a child
        // inside it.
        auto* brightness = dialog.findChild<QWidget*>("Brightness")->findChild<QSlider*>();
        QCOMPARE(brightness->value(), 129);
        brightness->setValue(150);  // snapped to the control's steps from its minimum
        // Steps of 8 from the minimum 1: (150 - 1) / 8 gives 18 whole steps, and 1 + 18 * 8 = 145.
        // The next step, 153, would be nearer, so the value is rounded down.
        QCOMPARE(device.set.at(1), std::int64_t{145});

        auto* balance = dialog.findChild<QCheckBox*>("White Balance, Automatic");
        QVERIFY(balance->isChecked());
        balance->click();
        QCOMPARE(device.set.at(2), std::int64_t{0});

        auto* frequency = dialog.findChild<QComboBox*>("Power Line Frequency");
        QCOMPARE(frequency->currentText(), QString("60 Hz"));
        // Emitting the signal by hand stands for a user's pick, as Qt emits activated() for user
        // choices and not for setCurrentIndex().
        frequency->activated(0);
        QCOMPARE(device.set.at(3), std::int64_t{0});  // the item's value, not its position

        QVERIFY(!dialog.findChild<QWidget*>("Exposure")->isEnabled());
        QVERIFY(dialog.firstError().empty());
    }

    void refusedSettingIsReported() {
        SettingsDevice device;
        device.list.push_back(control(7, "Gain", cam::ControlType::Integer, 0, 10, 1, 5));
        device.refused = 7;
        onModalDialog([](QDialog& d) {
            // 9 lies within the control's range of 0 to 10, so the refusal comes from the device
            // and not from the slider's limits.
            d.findChild<QWidget*>("Gain")->findChild<QSlider*>()->setValue(9);
            d.reject();
        });
        // Blocks until the lambda above rejects the dialog; closing it that way still returns the
        // error met while it was open.
        const auto message = vorlind::app::showCameraPropertiesDialog(device, nullptr);
        QVERIFY(message);
        QCOMPARE(message->kind, cam::CameraMessage::Kind::Error);
        QCOMPARE(message->text, cam::settingFailedText("Test camera", "value out of range"));
    }

    void formatMenuSetsTheChosenFormat() {
        QTemporaryDir home;
        // Set before the window is made, so that its data folder lies in the temporary directory
        // and not in the user's own.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        cam::testing::SyntheticSystem cameras;
        cameras.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        vorlind::app::testing::FakeParts parts;
        vorlind::app::FormOptions options = parts.options();
        options.cameraSystem = &cameras;
        std::vector<QString> messages;
        options.showMessage = [&](vorlind::app::MessageKind, const QString& text) {
            messages.push_back(text);
        };
        vorlind::app::TForm1 form(options);
        form.show();

        onModalDialog([](QDialog& d) {
            auto* list = d.findChild<QListWidget*>("ChoiceList");
            QCOMPARE(list->count(), 5);
            QCOMPARE(list->item(3)->text(), QString("YUY2 176x144"));
            // Row 3 is the entry whose text was just checked, and the live device must end up with
            // the same format: YUYV at 176 x 144.
            list->setCurrentRow(3);
            d.accept();
        });
        form.ShowFormatDlg();
        QVERIFY(cameras.live != nullptr);  // the device stays connected after a setting dialog
        QCOMPARE(cameras.live->info.current, (cam::VideoFormat{cam::testing::kYuyv, 176, 144}));

        // Cancel changes nothing.
        onModalDialog([](QDialog& d) { d.reject(); });
        form.ShowFormatDlg();
        // The single entry is the one from the accepted dialog; a cancelled dialog must not even
        // send the current format again.
        QCOMPARE(cameras.live->setFormats.size(), std::size_t{1});

        onModalDialog([](QDialog& d) {
            QCOMPARE(d.findChild<QListWidget*>("ChoiceList")->item(0)->text(), QString("Camera 1"));
            d.accept();
        });
        // Accepting the only input offered, without changing the selection, must succeed without a
        // message.
        form.ShowSourceDlg();
        QVERIFY(messages.empty());
        QVERIFY(form.close());
    }
};

QTEST_MAIN(CameraDialogsTest)
#include "camera_dialogs_test.moc"
