// "Send to virtual camera": the device looked for by what it can do (the camera tests' fake driver in a
// folder of its own), the output pictures written to it, the way to make a device when there is none,
// and a device that goes away.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "fake_v4l2.h"
#include "form_test_support.h"
#include "pipeline/camera/frame_convert.h"

using vorlind::Bgr;
using vorlind::Picture;
using vorlind::app::FormOptions;
using vorlind::app::MessageKind;
using vorlind::app::TForm1;
using vorlind::app::testing::child;
namespace cam = vorlind::camera;

namespace {

// Listed blue, green, red, the order in which the output test compares it channel by channel.
constexpr Bgr kTile{40, 120, 200};  // every tile: the mosaic is this colour all over

}  // namespace

// Each test plugs nodes into the fake driver, builds a TForm1 from options() and works it through
// its widgets as a user would. Camera frames come from cameras_.live. Results are read on both
// sides: the window's boxes, messages and virtualCamera(), and what the driver counted and kept
// for the node.
class VirtualCameraTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // Declared before driver_, so that the folder outlives the driver built on its path when
    // members are destroyed in reverse order.
    std::unique_ptr<QTemporaryDir> devices_;
    std::unique_ptr<cam::fake::FakeV4l2> driver_;
    cam::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;
    std::vector<QString> offers_;
    std::vector<QStringList> commands_;
    // What offerCommand answers. init() does not reset it, so the test that depends on it sets it
    // for each row.
    bool userAsks_ = false;

    // Needs init() to have run, as it reads parts_, devices_ and driver_. The form gets a bare
    // pointer to the driver and callbacks holding this, so it must be gone before cleanup() drops
    // the driver; forms local to a test are.
    FormOptions options() {
        FormOptions o = parts_->quietOptions(cameras_);
        o.virtualCameraFolder = devices_->path().toStdString();
        o.virtualCameraDriver = driver_.get();
        o.offerCommand = [this](const QString& text) {
            offers_.push_back(text);
            return userAsks_;
        };
        // Only records the arguments, so that no test loads a kernel module, and reports success
        // to the form.
        o.runCommand = [this](const QStringList& arguments) {
            commands_.push_back(arguments);
            return true;
        };
        return o;
    }

    // Camera frames until the window has measured a rate and opened the device.
    static bool framesUntilTheDeviceOpens(TForm1& form, cam::testing::SyntheticSystem& cameras) {
        // Needs the camera started first, since live is used unchecked. The value passed to
        // deliver() grows by 1000 a frame (0, 1000, 2000), and each wait lets the event loop run.
        // After 400 frames without a device the loop gives up and the caller's QVERIFY fails.
        for (int i = 0; i < 400 && form.virtualCamera() == nullptr; ++i) {
            cameras.live->deliver(1000 * i);
            QTest::qWait(2);
        }
        return form.virtualCamera() != nullptr;
    }

  private slots:
    void init() {
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        parts_->libraries.sheet = Picture(48, 48, kTile);
        home_ = vorlind::app::testing::freshDataHome();
        devices_ = std::make_unique<QTemporaryDir>();
        // Made after devices_, whose path it takes.
        driver_ = std::make_unique<cam::fake::FakeV4l2>(devices_->path().toStdString());
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats())};
        offers_.clear();
        commands_.clear();
    }
    // Runs after every test, even a failed one, so the driver is gone before the next init()
    // replaces the folder beneath it.
    void cleanup() { driver_.reset(); }

    void withoutADeviceTheWindowSaysHowToMakeOne_data() {
        QTest::addColumn<bool>("asks");
        QTest::newRow("the user closes the message") << false;
        QTest::newRow("the user asks for the device") << true;
    }
    void withoutADeviceTheWindowSaysHowToMakeOne() {
        QFETCH(bool, asks);
        userAsks_ = asks;
        driver_->plug(0, cam::fake::webcamVga());  // a camera, which takes no output
        TForm1 form(options());
        form.show();
        auto* box = child<QCheckBox>(form, "CBVirtualCamera");
        QCOMPARE(box->text(), QString("Send to virtual camera"));
        box->click();
        QCOMPARE(offers_.size(), std::size_t{1});
        // This text is meant for a shell, hence the quotes around the label. The command run below
        // is a list of separate arguments, so there the label stands without them.
        QVERIFY2(offers_[0].contains("sudo modprobe v4l2loopback exclusive_caps=1 card_label=\"Vorlind\""),
                 qPrintable(offers_[0]));
        QVERIFY(offers_[0].contains("v4l2loopback-dkms"));
        // Holds for both rows: even when the command reports success, the box does not stay
        // checked.
        QVERIFY(!box->isChecked());
        if (asks) {
            QCOMPARE(commands_.size(), std::size_t{1});
            QCOMPARE(commands_[0], (QStringList{"pkexec", "modprobe", "v4l2loopback", "exclusive_caps=1",
                                                "card_label=Vorlind"}));
        } else {
            QVERIFY(commands_.empty());
        }
    }

    void theOutputGoesToTheDeviceFoundAtItsSizeAndRate() {
        // A camera sits on the lower number, so taking simply the first node would fail the check
        // for video5.
        driver_->plug(0, cam::fake::webcamVga());
        driver_->plugOutput(5, {});
        TForm1 form(options());
        form.show();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
        child<QPushButton>(form, "StartBtn")->click();
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        child<QCheckBox>(form, "CBVirtualCamera")->click();
        QVERIFY(offers_.empty());
        QVERIFY(framesUntilTheDeviceOpens(form, cameras_));

        const Picture& shown = child<vorlind::ImageView>(form, "ImgViewDst")->shown();
        cam::VirtualCamera& device = *form.virtualCamera();
        QCOMPARE(device.node().filename().string(), std::string("video5"));
        // Compared through evenSide rather than with the raw sides: YUYV shares its colour samples
        // between two neighbouring pixels, so an odd width does not fit it.
        QCOMPARE(device.width(), cam::evenSide(shown.width()));
        QCOMPARE(device.height(), cam::evenSide(shown.height()));
        // An open device need not have a frame yet, so this polls until one is written, before the
        // driver's copy is read.
        QTRY_VERIFY(device.counts().written >= 1);
        const cam::fake::OutputStats out = driver_->output(5);
        QCOMPARE(out.format.width, device.width());
        QVERIFY(out.timePerFrame.denominator >= 1000);  // the measured rate, at least one a second
        cam::FrameConverter converter;
        // Turns the last frame written back from YUYV, using the row length the driver reports, so
        // that it can be compared with the tile colour.
        const std::optional<Picture> back = converter.convert(
            {V4L2_PIX_FMT_YUYV, out.format.width, out.format.height, out.bytesPerLine, out.lastFrame});
        QVERIFY(back.has_value());
        const Bgr middle = back->pixel(back->width() / 2, back->height() / 2);
        // The trip to YUYV and back rounds, so each channel may be off by 3: blue passes from 37
        // to 43.
        QVERIFY2(std::abs(middle.b - kTile.b) <= 3 && std::abs(middle.g - kTile.g) <= 3 &&
                     std::abs(middle.r - kTile.r) <= 3,
                 "the mosaic's colour");

        // The device goes away: the box goes up and the status bar says why.
        driver_->unplug(5);
        // Frames keep coming until the box goes up. Their values start at 1000000, above the
        // 399000 the opening loop can reach, so they never run backwards.
        for (int i = 0; i < 400 && child<QCheckBox>(form, "CBVirtualCamera")->isChecked(); ++i) {
            cameras_.live->deliver(1000000 + 1000 * i);
            QTest::qWait(2);
        }
        QVERIFY(!child<QCheckBox>(form, "CBVirtualCamera")->isChecked());
        QVERIFY(form.virtualCamera() == nullptr);
        QVERIFY2(form.statusBar()->currentMessage().contains("video5"),
                 qPrintable(form.statusBar()->currentMessage()));
        // Equal counts mean that no open of the node was left without its close.
        const cam::fake::Stats s = driver_->stats(5);
        QCOMPARE(s.opens, s.closes);
    }

    void clearingTheBoxClosesTheDeviceAndTheSettingKeepsIt() {
        driver_->plugOutput(5, {});
        {
            // The inner block destroys this form before the second one reads the saved settings.
            TForm1 form(options());
            form.show();
            child<QPushButton>(form, "StartBtn")->click();
            child<QCheckBox>(form, "CBVirtualCamera")->click();
            QVERIFY(framesUntilTheDeviceOpens(form, cameras_));
            child<QCheckBox>(form, "CBVirtualCamera")->click();
            QVERIFY(form.virtualCamera() == nullptr);
            const cam::fake::Stats s = driver_->stats(5);
            QCOMPARE(s.opens, s.closes);
            // The third click checks the box again, so that the state saved is the checked one.
            child<QCheckBox>(form, "CBVirtualCamera")->click();
            QVERIFY(form.SaveConfiguration());
        }
        TForm1 again(options());
        QVERIFY(child<QCheckBox>(again, "CBVirtualCamera")->isChecked());
        QVERIFY(again.virtualCamera() == nullptr);  // opened by the frames, not by the start
    }
};

QTEST_MAIN(VirtualCameraTest)
#include "virtual_camera_test.moc"
