// The main window: start-up defaults, the Ready guard, the parameter handlers, the settings file
// through the window, the end of a run, and the camera wiring (with a synthetic camera and library).
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"
#include "libraries/settings_file.h"

using vorlind::app::FormOptions;
using vorlind::app::MessageKind;
using vorlind::app::TForm1;
using vorlind::app::testing::child;
namespace cam = vorlind::camera;

namespace {

// One call of the window's message callback, as options() records it. Warnings the window puts in
// its status bar don't pass through here, so a test that expects an empty list also proves that no
// box would have opened.
struct Message {
    MessageKind kind;
    QString text;
};

// The range a spin box or slider of `form` takes, by its name.
std::pair<int, int> rangeOf(const QWidget& form, const char* name) {
    // QSpinBox and QAbstractSlider share no base class with a minimum and a maximum, so each is
    // looked up in turn. findChild matches the object name and searches the whole tree below
    // `form`, so it doesn't matter on which page the control sits.
    if (const auto* spin = form.findChild<QSpinBox*>(name)) return {spin->minimum(), spin->maximum()};
    if (const auto* slider = form.findChild<QAbstractSlider*>(name))
        return {slider->minimum(), slider->maximum()};
    // Neither kind of control has the name. The pair then differs from the table's range, and the
    // comparison in controlsTakeTheRangesOfTheSettingsTable fails with the control's name instead
    // of following a null pointer.
    return {-1, -1};
}

// Binary mode returns CR, NUL and high bytes exactly as stored, which the byte-for-byte
// comparisons need. A file that can't be opened gives an empty string, so the searches for a key
// in the result fail instead of throwing.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the test of that name. The window reads its settings while it is built, so a test prepares
// the file, the cameras and the fakes first, then constructs TForm1, and afterwards checks the
// controls, messages_, the calls the fakes noted and the file on disk.
class MainFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // Filled by the callback that options() installs, in the order of the calls, and emptied by
    // init. Tests compare its size as well as its text, so that a message given twice is noticed
    // too.
    std::vector<Message> messages_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;
    std::vector<int> priorityCalls_;  // the CPU priorities the window asked for
    bool refusePriority_ = false;     // the system grants no more than nice 0
    // Devices are added before the window is built. `live` is the camera in use: null before a
    // start and again after a pause, which lets tests tell a running camera from a button that
    // merely looks pressed.
    cam::testing::SyntheticSystem cameras_;

    // This must be the same path the window works out for itself.
    // startsWithDefaultsWithoutASettingsFile checks that by looking here for the folders the
    // window made.
    std::filesystem::path dataFolder() const {
        return std::filesystem::path(home_->path().toStdString()) / "BRK" / "Vorlind";
    }
    std::filesystem::path settingsFile() const { return dataFolder() / "Settings" / "VRL.ini"; }

    // Replaces the whole file. The temporary stream is destroyed at the end of the statement, so
    // the bytes are on disk before a window reads them. Creating the Settings folder also creates
    // the data folder above it, which means that the window no longer meets an untouched data
    // home.
    void writeSettings(const std::string& text) {
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary) << text;
    }

    // Takes the fakes' options and adds the cameras and the recorders of this class. The callbacks
    // capture `this`, so they write into the members of the running test. With `defer` the window
    // is built but its settings stay unread until the test calls FormCreate.
    FormOptions options(bool defer = false) {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [this](MessageKind kind, const QString& text) { messages_.push_back({kind, text}); };
        o.deferStartUp = defer;
        // Plays the system's answer to a priority request: the nice value wanted, then the one
        // granted. Slider 4 wants -20, the other positions 0. With refusePriority_ set, slider 4
        // gives {-20, 0}, a refusal, while slider 3 gives {0, 0}, which counts as granted.
        o.setPriority = [this](int slider) -> std::optional<vorlind::PriorityOutcome> {
            priorityCalls_.push_back(slider);
            const int nice = slider == 4 ? -20 : 0;
            return vorlind::PriorityOutcome{nice, refusePriority_ ? 0 : nice};
        };
        return o;
    }

  private slots:
    // Qt Test calls this before each test and again before each data row, so no row sees the
    // settings, messages or calls of the one before. The windows are locals of the tests and are
    // gone by now, which makes it possible to replace the folder and the fakes they used.
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        messages_.clear();
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        // The positions matter: many tests refer to a codec by its place in this list. 0 is
        // Uncompressed, 1 Motion JPEG, which is also the default here, and 2 MPEG-4 part 2. A
        // stored position of 3 is therefore just past the end.
        parts_->recording.codecNames = {"Uncompressed", "Motion JPEG", "MPEG-4 part 2"};
        priorityCalls_.clear();
        refusePriority_ = false;
        cameras_.devices.clear();
    }

    // No file is written first, so each value here is a default. The rows of the later tests lean
    // on them: Quality 40, Distance 4, skin 2 and codec 1 are what a key falls back to when its
    // text can't be used.
    void startsWithDefaultsWithoutASettingsFile() {
        TForm1 form(options());
        QVERIFY(form.ready());
        QVERIFY(!form.busy());
        QCOMPARE(form.windowTitle(), QString("Vorlind!"));
        QCOMPARE(form.width(), 1061);
        // The menu bar takes its height from the style and font of the machine and adds to that of
        // the window. Subtracting its size hint leaves the designed height, which is the same
        // everywhere.
        QCOMPARE(form.height() - form.menuWidget()->sizeHint().height(), 613);
        // The first start laid down the data folder.
        for (const char* sub : {"Settings", "Data", "Resources"}) {
            QVERIFY2(std::filesystem::is_directory(dataFolder() / sub), sub);
        }
        QCOMPARE(child<QSpinBox>(form, "TileEdit")->value(), 36);
        QCOMPARE(child<QSpinBox>(form, "BasicSize")->value(), 24);
        QCOMPARE(child<QComboBox>(form, "CodecBox")->currentIndex(), 1);
        QCOMPARE(child<QSlider>(form, "PerfBar")->value(), 2);
        QCOMPARE(child<QScrollBar>(form, "MotBar")->value(), 90);
        QCOMPARE(child<QScrollBar>(form, "RefreshBar")->value(), 20);
        QCOMPARE(child<QScrollBar>(form, "QBar")->value(), 40);
        QCOMPARE(child<QScrollBar>(form, "DistBar")->value(), 4);
        QCOMPARE(child<QScrollBar>(form, "BlendBar")->value(), 0);
        QCOMPARE(form.skinIndex(), 2);
        QCOMPARE(form.appliedSkin(), 2);
        // The paths are built from this test's own temporary folder, so they can't be fixed
        // strings. A stored Logo or Movie key replaces them; without the key they stay.
        QCOMPARE(form.logoFile(), (dataFolder() / "Resources" / "Logo.jpg").string());
        QCOMPARE(form.movieFile(), (dataFolder() / "Resources" / "Movie.wmv").string());
        QVERIFY(!child<QCheckBox>(form, "CBFlipH")->isChecked());
        QVERIFY(!child<QCheckBox>(form, "CBFlipV")->isChecked());
        QVERIFY(!child<QCheckBox>(form, "CBMouse")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CBHide")->isChecked());
        QVERIFY(child<QCheckBox>(form, "SmoothBox")->isChecked());
        QVERIFY(!child<QCheckBox>(form, "CBDetail")->isChecked());
        QVERIFY(!form.mosaicParams().detail);
        // Not stored: back at the window's initial values.
        QCOMPARE(child<QComboBox>(form, "LibBox")->currentText(), QString("CD covers"));
        QCOMPARE(child<QComboBox>(form, "FilterBox")->currentText(), QString("None"));
        QVERIFY(child<QRadioButton>(form, "RBSource")->isChecked());
        QVERIFY(child<QRadioButton>(form, "CBNoMot")->isChecked());
        QCOMPARE(child<QSpinBox>(form, "IdleEdit")->value(), 3);
        QCOMPARE(child<QLineEdit>(form, "NumberEdit")->text(), QString("3 "));
        QCOMPARE(child<QLineEdit>(form, "TileSizeEdit")->text(), QString("24 "));
        QCOMPARE(child<QLabel>(form, "StatusPanel")->text(), QString(" Ready"));
        // The window is never shown in this test, so isVisible would be false for all its widgets.
        // isHidden asks instead whether the widget itself was hidden. An action has no such
        // dependence on the window, so isVisible serves for ContactItem.
        QVERIFY(child<QPushButton>(form, "RecBtn")->isHidden());
        QVERIFY(child<QLabel>(form, "Label14")->isHidden());
        QVERIFY(!form.findChild<QAction*>("ContactItem")->isVisible());
        QVERIFY(messages_.empty());
    }

    // Works in three steps: each ranged key must have a control, the real window must carry the
    // table's ranges, and applySettingRanges must also overrule ranges that a form was designed
    // with.
    void controlsTakeTheRangesOfTheSettingsTable() {
        const auto controls = vorlind::app::settingControls();
        const auto guestControls = vorlind::app::guestSettingControls();
        // Every key with a range has its control, in the window or on the Guests page; the ratio and
        // the motion mode are radio buttons.
        const auto has = [](auto list, std::string_view name) {
            return std::any_of(list.begin(), list.end(),
                               [&](const vorlind::app::SettingControl& c) { return c.key == name; });
        };
        for (const vorlind::SettingKey& k : vorlind::settingKeys()) {
            const std::string_view name = k.name;
            // Equal bounds mark a key without a range, such as one that holds text. Ratio and
            // MotionMode do have ranges but are shown as radio buttons, which have no minimum or
            // maximum to compare.
            if (k.low == k.high || name == "Ratio" || name == "MotionMode") continue;
            QVERIFY2(has(controls, name) || has(guestControls, name), k.name);
        }
        TForm1 form(options());
        // A form designed with other ranges: the table's win all the same.
        QWidget designed;
        // Builds a bare widget for each control under the same object name, because the ranges are
        // applied by name. The range -7 to -5 is a starting point that must be gone afterwards; a
        // control left out by applySettingRanges would still report it.
        for (const vorlind::app::SettingControl& c : controls) {
            QWidget* w = nullptr;
            if (form.findChild<QSpinBox*>(c.control) != nullptr) {
                auto* spin = new QSpinBox(&designed);
                spin->setRange(-7, -5);
                w = spin;
            } else {
                // A scroll bar does duty for sliders as well. rangeOf asks for a QAbstractSlider,
                // the common base of QScrollBar and QSlider, so the exact class makes no
                // difference to the comparison.
                auto* bar = new QScrollBar(&designed);
                bar->setRange(-7, -5);
                w = bar;
            }
            w->setObjectName(c.control);
        }
        vorlind::app::applySettingRanges(designed);
        for (const vorlind::app::SettingControl& c : controls) {
            const vorlind::SettingKey* key = vorlind::findSettingKey(c.key);
            // The key is tested before its bounds are read. QVERIFY2 leaves the test function on
            // failure, so the next line can use the pointer.
            QVERIFY2(key != nullptr, c.key);
            const std::pair<int, int> table{key->low, key->high};
            QVERIFY2(rangeOf(form, c.control) == table, c.control);
            QVERIFY2(rangeOf(designed, c.control) == table, c.control);
        }
    }

    // While the controls are being filled from the file their signals already fire. This test
    // holds the window in that state with a deferred start and shows that the handlers change
    // nothing until FormCreate has made the window ready.
    void handlersAreIdleUntilTheSettingsAreRead() {
        TForm1 form(options(true));
        QVERIFY(!form.ready());
        auto* sat = child<QScrollBar>(form, "SatBar");
        auto* size = child<QLabel>(form, "SizePanel");
        sat->setValue(30);
        child<QScrollBar>(form, "AspectBar")->setValue(20);
        // Three different handlers have now been provoked: a colour bar, the aspect bar and the
        // tile count. The labels still show their first texts, the marker stays hidden, and the
        // size panel keeps 800 x 600 instead of a size worked out from 20 tiles.
        child<QSpinBox>(form, "TileEdit")->setValue(20);
        QCOMPARE(child<QLabel>(form, "Label19")->text(), QString("Saturation correction: 0"));
        QCOMPARE(child<QLabel>(form, "AspectLbl")->text(), QString("Aspect ratio w/h: 1.00"));
        QVERIFY(child<QLabel>(form, "Label14")->isHidden());
        QCOMPARE(size->text(), QString(" Size: 800 x 600 px"));

        // Does by hand what the constructor does when deferStartUp is false: it reads the settings
        // and opens the guard.
        form.FormCreate();
        QVERIFY(form.ready());
        sat->setValue(-45);
        QCOMPARE(child<QLabel>(form, "Label19")->text(), QString("Saturation correction: -45"));
        // AspectBar was set to 20 before the window was ready and FormCreate left it there. Now
        // that handlers work, its label has caught up: 1 + 20/100 = 1.20.
        QCOMPARE(child<QLabel>(form, "AspectLbl")->text(), QString("Aspect ratio w/h: 1.20"));
    }

    void sizePanelFollowsTilesAndRatio_data() {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<QString>("text");
        // A tile is 24 pixels wide, so 36 tiles make 36 x 24 = 864 pixels. At 4:3 the height is
        // 864 x 3/4 = 648 pixels, and 648 / 24 = 27 rows.
        QTest::newRow("36 at 4:3") << 36 << "RB43"
                                   << " Size: 864 x 648 px (36 x 27 tiles)";
        // The height follows the ratio, not the rows: 864 x 9/16 = 486 pixels, although 20 rows of
        // 24 would make 480. The row count is 486 / 24 = 20.25, rounded to 20.
        QTest::newRow("36 at 16:9") << 36 << "RB169"
                                    << " Size: 864 x 486 px (36 x 20 tiles)";
        // 864 x 10/16 = 540 pixels and 540 / 24 = 22.5 rows, exactly halfway. Halves go to the
        // even neighbour, so 22 and not 23.
        QTest::newRow("36 at 16:10, 22.5 to even") << 36 << "RB1610"
                                                   << " Size: 864 x 540 px (36 x 22 tiles)";
        QTest::newRow("12 at 4:3") << 12 << "RB43"
                                   << " Size: 288 x 216 px (12 x 9 tiles)";
        // 60 x 24 = 1440 pixels and 1440 x 3/4 = 1080, which is 45 rows. No camera has run yet, so
        // "Source" has no picture size to take a ratio from and the one in force stays.
        QTest::newRow("source before any camera keeps 4:3") << 60 << "RBSource"
                                                            << " Size: 1440 x 1080 px (60 x 45 tiles)";
    }
    void sizePanelFollowsTilesAndRatio() {
        QFETCH(int, tiles);
        QFETCH(QString, ratio);
        QFETCH(QString, text);
        TForm1 form(options());
        child<QRadioButton>(form, "RB169")->click();  // away from the start-up ratio first
        child<QSpinBox>(form, "TileEdit")->setValue(tiles);
        // The first click left 16:9 in force. The "Source" row expects 4:3 to be kept, so 4:3 has
        // to be set again before "Source" is chosen.
        if (ratio == "RBSource") child<QRadioButton>(form, "RB43")->click();
        child<QRadioButton>(form, ratio.toLatin1().constData())->click();
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), text);
        // The panel's text and the picture must come from one geometry. Comparing the shown output
        // with the state catches a label that was updated while the view kept its old size.
        const auto& g = form.state().geometry;
        QCOMPARE(form.findChild<vorlind::ImageView*>("ImgViewDst")->shown().width(), g.mosaicWidth);
        QCOMPARE(form.findChild<vorlind::ImageView*>("ImgViewDst")->shown().height(), g.mosaicHeight);
    }

    // Nothing is clicked here. "Source" is the button checked at start-up and no camera has run,
    // so the 4:3 comes from the window's initial ratio and not from a handler.
    void startupSizeIs36TilesAt4To3() {
        TForm1 form(options());
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), QString(" Size: 864 x 648 px (36 x 27 tiles)"));
    }

    // Label14 is the marker. Aspect and rotation change the tiles themselves and so bring it up;
    // quality and the red correction leave the existing tiles usable.
    void markerShowsWhenTilesMustBeRecreated_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("marker");
        QTest::newRow("aspect") << "AspectBar" << true;
        QTest::newRow("rotate") << "RotBox" << true;
        QTest::newRow("quality") << "QBar" << false;
        QTest::newRow("red") << "RedBar" << false;
    }
    void markerShowsWhenTilesMustBeRecreated() {
        QFETCH(QString, sender);
        QFETCH(bool, marker);
        TForm1 form(options());
        const QString sizeBefore = child<QLabel>(form, "SizePanel")->text();
        const QByteArray name = sender.toLatin1();
        // The rows name both scroll bars and a check box. A lookup as QScrollBar gives null for
        // RotBox, which sends that row to the click below.
        if (auto* bar = form.findChild<QScrollBar*>(name.constData())) {
            // The value has to change, or no signal is sent. QBar starts at 40 and ends at 50, so
            // 40 + 25 = 65 would be cut off; it goes to its minimum instead. AspectBar has room
            // and simply moves up by 25.
            bar->setValue(bar->value() + 25 > bar->maximum() ? bar->minimum() : bar->value() + 25);
        } else {
            child<QCheckBox>(form, name.constData())->click();
        }
        QCOMPARE(!child<QLabel>(form, "Label14")->isHidden(), marker);
        // Even when the marker shows, the mosaic keeps its size: the tiles are due to be made
        // again, but a new aspect doesn't change the number of pixels or rows.
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), sizeBefore);
    }

    // Both ends of the colour bars are used, -100 and 100, to show that the sign and three digits
    // come through. The aspect label is the one that converts: 25 is shown as 1 + 25/100 = 1.25.
    void labelsFollowTheirBars() {
        TForm1 form(options());
        child<QScrollBar>(form, "AspectBar")->setValue(25);
        child<QScrollBar>(form, "ContrastBar")->setValue(70);
        child<QScrollBar>(form, "RedBar")->setValue(-100);
        child<QScrollBar>(form, "GreenBar")->setValue(8);
        child<QScrollBar>(form, "BlueBar")->setValue(100);
        QCOMPARE(child<QLabel>(form, "AspectLbl")->text(), QString("Aspect ratio w/h: 1.25"));
        QCOMPARE(child<QLabel>(form, "Label20")->text(), QString("Contrast correction: 70"));
        QCOMPARE(child<QLabel>(form, "RedLbl")->text(), QString("Red: -100"));
        QCOMPARE(child<QLabel>(form, "GreenLbl")->text(), QString("Green: 8"));
        QCOMPARE(child<QLabel>(form, "BlueLbl")->text(), QString("Blue: 100"));
        QCOMPARE(form.state().tileWidth, 24);  // the tiles are not touched
        QCOMPARE(form.state().tileHeight, 24);
    }

    // RotBox governs both direction buttons, so one is checked when it goes on and the other when
    // it goes off again. The enabled state can be read although the window isn't shown.
    void rotationDirectionIsEnabledOnlyWithRotation() {
        TForm1 form(options());
        auto* rot = child<QCheckBox>(form, "RotBox");
        QVERIFY(!child<QRadioButton>(form, "RBCW")->isEnabled());
        rot->click();
        QVERIFY(child<QRadioButton>(form, "RBCW")->isEnabled());
        QVERIFY(child<QRadioButton>(form, "RBCCW")->isEnabled());
        rot->click();
        QVERIFY(!child<QRadioButton>(form, "RBCCW")->isEnabled());
    }

    void noMotionDetectionUnchecksTheLogo() {
        TForm1 form(options());
        // The window starts with CBNoMot checked. Moving to another mode first makes the later
        // click on CBNoMot a real change, the one that must clear the logo.
        child<QRadioButton>(form, "MotBox")->click();
        auto* logo = child<QCheckBox>(form, "LogoBox");
        logo->click();
        QVERIFY(logo->isChecked());
        child<QRadioButton>(form, "CBRefresh")->click();
        QVERIFY(logo->isChecked());  // static motion keeps it
        const auto before = form.countStart();
        // countStart comes from a clock. Without a short wait the restart could fall on the same
        // reading as `before`, and the strict comparison below would fail although the counter was
        // started again.
        QTest::qWait(2);
        child<QRadioButton>(form, "CBNoMot")->click();
        QVERIFY(!logo->isChecked());
        QVERIFY(form.countStart() > before);  // the frame-rate measurement starts again
        QCOMPARE(form.frameCount(), 0);
    }

    // Each control is moved off its start-up value, so a parameter that mosaicParams didn't read
    // would show its default: quality 40 instead of 12, for example. The click on SmoothBox turns
    // smoothing off, because it starts checked.
    void parametersAreReadFromTheControls() {
        TForm1 form(options());
        child<QCheckBox>(form, "RandBox")->click();
        child<QScrollBar>(form, "QBar")->setValue(12);
        child<QScrollBar>(form, "DistBar")->setValue(0);
        child<QCheckBox>(form, "SmoothBox")->click();
        child<QRadioButton>(form, "CBRefresh")->click();
        child<QScrollBar>(form, "RefreshBar")->setValue(33);
        child<QScrollBar>(form, "SatBar")->setValue(-20);
        child<QScrollBar>(form, "ContrastBar")->setValue(15);
        child<QScrollBar>(form, "RedBar")->setValue(4);
        child<QScrollBar>(form, "GreenBar")->setValue(-6);
        child<QScrollBar>(form, "BlueBar")->setValue(10);
        child<QScrollBar>(form, "BlendBar")->setValue(55);
        const vorlind::MosaicParams p = form.mosaicParams();
        QVERIFY(p.randomTiles);
        QVERIFY(!p.text);
        QCOMPARE(p.quality, 12);
        QCOMPARE(p.distance, 0);
        QVERIFY(!p.smooth);
        // staticMotion follows the CBRefresh button, and refresh carries the value of the bar that
        // belongs to it, here 33.
        QVERIFY(p.staticMotion);
        QCOMPARE(p.refresh, 33);
        QCOMPARE(p.saturation, -20);
        QCOMPARE(p.contrast, 15);
        QCOMPARE(p.red, 4);
        QCOMPARE(p.green, -6);
        QCOMPARE(p.blue, 10);
        QCOMPARE(p.blend, 55);
    }

    // The first window stores values that differ from the defaults; the second must show them
    // again. Skin, logo and movie have no control to set here, so they are edited in the file
    // between the two.
    void settingsRoundTrip() {
        {
            // The inner block ends the first window before the second one is built. Two alive at
            // once would be two copies on one data folder, and the later one wouldn't own the
            // settings.
            TForm1 form(options());
            // The priority slider acts on this process when moved; the value is what is stored here.
            {
                const QSignalBlocker block(child<QSlider>(form, "PerfBar"));
                child<QSlider>(form, "PerfBar")->setValue(3);
            }
            child<QSpinBox>(form, "BasicSize")->setValue(40);
            child<QComboBox>(form, "CodecBox")->setCurrentIndex(2);
            child<QSpinBox>(form, "TileEdit")->setValue(50);
            child<QScrollBar>(form, "MotBar")->setValue(70);
            child<QScrollBar>(form, "RefreshBar")->setValue(5);
            child<QScrollBar>(form, "QBar")->setValue(11);
            child<QScrollBar>(form, "DistBar")->setValue(17);
            child<QScrollBar>(form, "BlendBar")->setValue(66);
            child<QCheckBox>(form, "CBFlipH")->click();
            child<QCheckBox>(form, "CBFlipV")->click();
            child<QCheckBox>(form, "CBMouse")->click();
            child<QCheckBox>(form, "CBHide")->click();
            child<QCheckBox>(form, "SmoothBox")->click();
            child<QCheckBox>(form, "CBDetail")->click();
            child<QSpinBox>(form, "RepeatEdit")->setValue(3);
            child<QSpinBox>(form, "MaxUsesEdit")->setValue(7);
            QVERIFY(form.SaveConfiguration());
        }
        // Logo, movie and skin are variables of the window: change them in the file.
        std::string text = slurp(settingsFile());
        // The counts are the lengths of the text searched for: "Skin=2" has 6 characters and
        // "Logo=" 5. If the first window hadn't written one of these keys, find would return npos
        // and replace would throw, so the edit can't pass unnoticed.
        text.replace(text.find("Skin=2"), 6, "Skin=7");
        // Just the key is replaced, so the old path stays behind the new text. The line becomes
        // the new path, "#" and then the old one. A "#" inside a value starts no comment, which is
        // why the checks further down compare only the beginning.
        text.replace(text.find("Logo="), 5, "Logo=/pictures/my logo.png#");
        text.replace(text.find("Movie="), 6, "Movie=/videos/clip.mov#");
        writeSettings(text);

        TForm1 form(options());
        QCOMPARE(child<QSpinBox>(form, "BasicSize")->value(), 40);
        QCOMPARE(child<QComboBox>(form, "CodecBox")->currentIndex(), 2);
        QCOMPARE(child<QSlider>(form, "PerfBar")->value(), 3);
        QCOMPARE(child<QSpinBox>(form, "TileEdit")->value(), 50);
        QCOMPARE(child<QScrollBar>(form, "MotBar")->value(), 70);
        QCOMPARE(child<QScrollBar>(form, "RefreshBar")->value(), 5);
        QCOMPARE(child<QScrollBar>(form, "QBar")->value(), 11);
        QCOMPARE(child<QScrollBar>(form, "DistBar")->value(), 17);
        QCOMPARE(child<QScrollBar>(form, "BlendBar")->value(), 66);
        QCOMPARE(form.skinIndex(), 7);
        QCOMPARE(form.appliedSkin(), 7);
        QVERIFY(form.logoFile().starts_with("/pictures/my logo.png#"));
        QVERIFY(form.movieFile().starts_with("/videos/clip.mov#"));
        QVERIFY(child<QCheckBox>(form, "CBFlipH")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CBFlipV")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CBMouse")->isChecked());
        QVERIFY(!child<QCheckBox>(form, "CBHide")->isChecked());
        QVERIFY(!child<QCheckBox>(form, "SmoothBox")->isChecked());
        QVERIFY(child<QCheckBox>(form, "CBDetail")->isChecked());
        QVERIFY(form.mosaicParams().detail);
        QCOMPARE(form.mosaicParams().repeatDistance, 3);
        QCOMPARE(form.mosaicParams().maxUses, 7);
        // `text` is what the first window saved, with the three edits. The keys are searched for
        // with their line ends, so that a value such as 10 couldn't pass for 1.
        QVERIFY(text.find("DetailMatching=1\n") != std::string::npos);
        QVERIFY(text.find("\nRepeatDistance=3\nMaxUses=7\n") != std::string::npos);
        // 50 tiles x 24 = 1200 pixels, and 1200 x 3/4 = 900. The rows come to 900 / 24 = 37.5, and
        // the even neighbour is 38. The stored BasicTileSize of 40 plays no part in this size.
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), QString(" Size: 1200 x 900 px (50 x 38 tiles)"));
    }

    // Numbers outside a range go to its nearer end: Quality 80 becomes 50, NumberOfTiles 7 becomes
    // 12 and 99 becomes 60. The codec and the yes/no settings follow other rules, shown by their
    // own rows.
    void storedValuesAreBroughtIntoRange_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("expected");
        QTest::newRow("Quality 80") << "Quality=80"
                                    << "QBar" << 50;
        QTest::newRow("NumberOfTiles 7") << "NumberOfTiles=7"
                                         << "TileEdit" << 12;
        QTest::newRow("NumberOfTiles 99") << "NumberOfTiles=99"
                                          << "TileEdit" << 60;
        QTest::newRow("Priority 9") << "Priority=9"
                                    << "PerfBar" << 4;
        QTest::newRow("Priority -3") << "Priority=-3"
                                     << "PerfBar" << 1;
        QTest::newRow("BasicTileSize 0") << "BasicTileSize=0"
                                         << "BasicSize" << 12;
        // Hexadecimal text is accepted as a number: 0x14 is 1 x 16 + 4 = 20.
        QTest::newRow("Distance 0x14") << "Distance=0x14"
                                       << "DistBar" << 20;
        QTest::newRow("StaticMotion 41") << "StaticMotion=41"
                                         << "RefreshBar" << 40;
        QTest::newRow("DynamicMotion -1") << "DynamicMotion=-1"
                                          << "MotBar" << 0;
        QTest::newRow("Blend 1000") << "Blend=1000"
                                    << "BlendBar" << 100;
        QTest::newRow("RepeatDistance 11") << "RepeatDistance=11"
                                           << "RepeatEdit" << 10;
        QTest::newRow("MaxUses -2") << "MaxUses=-2"
                                    << "MaxUsesEdit" << 0;
        // Three codecs have the positions 0 to 2. A position outside the list isn't moved to the
        // nearest end, which would be 2, but gives the default codec at 1. The same holds for -1
        // below.
        QTest::newRow("Codec 3 with three codecs") << "Codec=3"
                                                   << "CodecBox" << 1;
        QTest::newRow("Codec -1") << "Codec=-1"
                                  << "CodecBox" << 1;
        QTest::newRow("Codec 0") << "Codec=0"
                                 << "CodecBox" << 0;
        // "yes" isn't a number, so the key counts as not set and the default stands: unflipped.
        // Any number other than 0 switches the setting on, as the row with 5 shows.
        QTest::newRow("FlipHorizontal yes") << "FlipHorizontal=yes"
                                            << "CBFlipH" << 0;
        QTest::newRow("FlipHorizontal 5") << "FlipHorizontal=5"
                                          << "CBFlipH" << 1;
        // The word is not understood as a number either, so "off" leaves smoothing at its default,
        // which is on.
        QTest::newRow("Smooth as a word") << "Smooth=off"
                                          << "SmoothBox" << 1;
    }
    void storedValuesAreBroughtIntoRange() {
        QFETCH(QString, line);
        QFETCH(QString, control);
        QFETCH(int, expected);
        writeSettings("[Settings]\n" + line.toStdString() + "\n");
        TForm1 form(options());
        const QByteArray name = control.toLatin1();
        QWidget* w = child<QWidget>(form, name.constData());
        int value = 0;
        // Four unrelated widget classes are reduced to one int so that one expected column can
        // serve them all. Each widget matches a single cast: a bar gives its value, a combo box
        // its position and a check box 0 or 1.
        if (auto* bar = qobject_cast<QAbstractSlider*>(w)) value = bar->value();
        if (auto* spin = qobject_cast<QSpinBox*>(w)) value = spin->value();
        if (auto* box = qobject_cast<QComboBox*>(w)) value = box->currentIndex();
        if (auto* check = qobject_cast<QCheckBox*>(w)) value = check->isChecked() ? 1 : 0;
        QCOMPARE(value, expected);
        // The priority in force is the stored one, once, whatever library loads.
        QCOMPARE(priorityCalls_, std::vector<int>{child<QSlider>(form, "PerfBar")->value()});
    }

    // The two expected columns differ on purpose. The index is the stored number cut to one byte
    // and is kept even if there is no such skin; the applied skin is the one in use and falls back
    // to kDesignedSkin.
    void skinIsOneByteAndAppliedOnlyWhenKnown_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("applied");
        // 258 - 256 = 2, a skin that exists, so it is both kept and applied.
        QTest::newRow("258") << "258" << 2 << 2;
        QTest::newRow("20") << "20" << 20 << TForm1::kDesignedSkin;
        QTest::newRow("12") << "12" << 12 << 12;
        // -1 cut to one byte is 255. No such skin exists, so the designed one is applied while the
        // index stays 255.
        QTest::newRow("-1") << "-1" << 255 << TForm1::kDesignedSkin;
        QTest::newRow("0") << "0" << 0 << 0;
    }
    void skinIsOneByteAndAppliedOnlyWhenKnown() {
        QFETCH(QString, stored);
        QFETCH(int, index);
        QFETCH(int, applied);
        writeSettings("[Settings]\nSkin=" + stored.toStdString() + "\n");
        TForm1 form(options());
        QCOMPARE(form.skinIndex(), index);
        QCOMPARE(form.appliedSkin(), applied);
        QCOMPARE(form.width(), 1061);
    }

    // A Logo key with nothing after it is a choice, unlike a file without the key, which gives the
    // built-in picture. Saving has to write the empty value back, or the next start would bring
    // the built-in logo into play.
    void emptyLogoStaysEmpty() {
        writeSettings("[Files]\nLogo=\n");
        TForm1 form(options());
        QCOMPARE(form.logoFile(), std::string());
        QVERIFY(form.SaveConfiguration());
        QVERIFY(slurp(settingsFile()).find("Logo=\n") != std::string::npos);
    }

    void theProgramsPreferredCodecStandsWhileTheFileNamesNone_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("selected");
        QTest::newRow("no file") << "" << 2;
        QTest::newRow("no Codec key") << "[Settings]\nQuality=30\n" << 2;
        // Text that isn't a number counts as no codec at all, the same as an absent key. The
        // program's choice at position 2 then stands, and not the usual fallback to position 1.
        QTest::newRow("Codec not a number") << "[Settings]\nCodec=mjpeg\n" << 2;
        QTest::newRow("Codec 0") << "[Settings]\nCodec=0\n" << 0;
        QTest::newRow("Codec 1") << "[Settings]\nCodec=1\n" << 1;
    }
    void theProgramsPreferredCodecStandsWhileTheFileNamesNone() {
        QFETCH(QString, settings);
        QFETCH(int, selected);
        if (!settings.isEmpty()) writeSettings(settings.toStdString());
        FormOptions o = options();
        // Set after options() was called and still in time: the options refer to the recording
        // fake by pointer, and the window first asks it for its codecs when it is built on the
        // next line.
        parts_->recording.defaultCodecPosition = 2;
        TForm1 form(std::move(o));
        QCOMPARE(child<QComboBox>(form, "CodecBox")->currentIndex(), selected);
        QVERIFY(form.SaveConfiguration());
        // Saving writes the codec in use, even if the file named none before. From then on the
        // choice is explicit in the file.
        QVERIFY(slurp(settingsFile()).find("Codec=" + std::to_string(selected) + "\n") != std::string::npos);
    }

    void codecNoLongerOfferedFallsBackToTheDefaultWithAWarning() {
        // The list set by init ends at position 2, so this position no longer exists.
        writeSettings("[Settings]\nCodec=3\n");
        TForm1 form(options());
        form.show();
        QCOMPARE(child<QComboBox>(form, "CodecBox")->currentText(), QString("Motion JPEG"));
        // Said at start-up in the status bar: an unattended show never waits on a box.
        QVERIFY(messages_.empty());
        const QString said = form.statusBar()->currentMessage();
        QVERIFY2(said.startsWith("Warning: ") && said.contains("Motion JPEG"), qPrintable(said));
        QVERIFY(form.SaveConfiguration());
        // The position that was not found is replaced by the one in use. The next start therefore
        // reads 1 and has nothing to warn about.
        QVERIFY(slurp(settingsFile()).find("Codec=1\n") != std::string::npos);
    }

    // The codec list differs between machines and runs: the settings name the codec, and keep its
    // position for older versions.
    void theCodecIsRememberedByWhatItIs_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("warned");
        QTest::newRow("the encoder, wherever it is") << "RecordingCodec=mpeg-4-part-2 MPE\nCodec=0\n"
                                                     << "MPEG-4 part 2" << false;
        QTest::newRow("another encoder of the FourCC") << "RecordingCodec=other-encoder mot\nCodec=0\n"
                                                       << "Motion JPEG" << false;
        // Codec=0 would be a valid position here, yet it isn't used: the file names a codec that
        // isn't offered, so the default is selected and the user is warned.
        QTest::newRow("gone") << "RecordingCodec=gone XXXX\nCodec=0\n"
                              << "Motion JPEG" << true;
        QTest::newRow("an older file: the position") << "Codec=0\n"
                                                     << "MPEG-4 part 2" << false;
    }
    void theCodecIsRememberedByWhatItIs() {
        QFETCH(QString, settings);
        QFETCH(QString, selected);
        QFETCH(bool, warned);
        // Not the order init gave. Position 0 is now MPEG-4 part 2, so in the row with the other
        // encoder the result, Motion JPEG at position 1, can't have come from Codec=0.
        parts_->recording.codecNames = {"MPEG-4 part 2", "Motion JPEG", "Uncompressed"};
        writeSettings("[Settings]\n" + settings.toStdString());
        {
            TForm1 form(options());
            form.show();
            QCOMPARE(child<QComboBox>(form, "CodecBox")->currentText(), selected);
            QCOMPARE(form.statusBar()->currentMessage().contains("is not available"), warned);
            QVERIFY(messages_.empty());
            QVERIFY(form.SaveConfiguration());
        }
        // Saved by name too: another order of the list finds it again.
        parts_->recording.codecNames = {"Uncompressed", "Motion JPEG", "MPEG-4 part 2"};
        messages_.clear();
        TForm1 form(options());
        QCOMPARE(child<QComboBox>(form, "CodecBox")->currentText(), selected);
        QVERIFY(messages_.empty());
    }

    // Finding out which codecs work may take a while. The window must be ready meanwhile, with the
    // codec box and the record button out of use, and must pick up the stored codec when the list
    // arrives.
    void theWindowDoesNotWaitForTheCodecTrial() {
        cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        writeSettings("[Settings]\nRecordingCodec=mpeg-4-part-2 MPE\nCodec=0\n");
        parts_->recording.holdCodecs = true;
        TForm1 form(options());
        form.show();
        QVERIFY(form.ready());
        auto* box = child<QComboBox>(form, "CodecBox");
        auto* rec = child<QPushButton>(form, "RecBtn");
        QCOMPARE(box->count(), 0);
        QVERIFY(!box->isEnabled());
        // RecBtn is hidden until the camera runs, so the camera is started to bring it into view.
        // It appears disabled, because there is no codec to record with yet.
        child<QPushButton>(form, "StartBtn")->click();
        QVERIFY(rec->isVisible());
        QVERIFY(!rec->isEnabled());
        rec->click();  // waits for the codecs: nothing starts
        QVERIFY(!rec->isChecked());
        QVERIFY(parts_->recording.calls.empty());
        parts_->recording.releaseCodecs();
        // The list reaches the window through the event loop, so a plain comparison straight after
        // the release would come too early. QTRY_COMPARE keeps handling events until the value
        // matches or its time runs out.
        QTRY_COMPARE(box->count(), 3);
        // Found by its name at position 2, although the file also says Codec=0.
        QCOMPARE(box->currentText(), QString("MPEG-4 part 2"));
        QVERIFY(box->isEnabled());
        QVERIFY(rec->isEnabled());
        QVERIFY(messages_.empty());
    }

    // Saving an empty codec box would lose the user's choice. Instead the program waits for the
    // trial: the fake notes that wait once, and the file keeps the stored name.
    void closedBeforeTheCodecTrialEndsTheStoredCodecStays() {
        writeSettings("[Settings]\nRecordingCodec=mpeg-4-part-2 MPE\nCodec=0\n");
        parts_->recording.holdCodecs = true;
        {
            TForm1 form(options());
            QVERIFY(form.SaveConfiguration());
        }
        QCOMPARE(parts_->recording.calls, std::vector<std::string>{"waited for the codecs"});
        const std::string text = slurp(settingsFile());
        QVERIFY(text.find("RecordingCodec=mpeg-4-part-2 MPE\n") != std::string::npos);
        // The file had Codec=0. In the list from init MPEG-4 part 2 is at 2, so the position
        // written shows that the name was looked up in the real list before the file was made.
        QVERIFY(text.find("Codec=2\n") != std::string::npos);
    }

    // The window and the libraries read the settings file the same way: a text editor's byte-order
    // mark, comments, a key given twice, quotes, junk and values out of range alike.
    void oddSettingsFilesReadAlikeByTheWindowAndTheLibraries_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("quality");  // QBar after reading
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QString>("password");
        // Keeps the rows short and builds their Qt types. The text ends at its first NUL, since it
        // arrives as a C string; a file with a NUL in it is tested in settingsReadInPartAreKept.
        const auto row = [](const char* name, const char* text, int quality, const char* logo,
                            const char* password) {
            QTest::newRow(name) << QByteArray(text) << quality << QString(logo) << QString(password);
        };
        // The mark sits directly before the first "[". If it weren't skipped, the [Settings]
        // header wouldn't be recognised and its keys would be lost. The CR before each line end
        // must not become part of a value either.
        row("byte-order mark",
            "\xEF\xBB\xBF[Settings]\r\nQuality=12\r\nLibraryPassword=pw\r\n[Files]\r\nLogo=/l.jpg\r\n", 12,
            "/l.jpg", "pw");
        row("comments",
            "; LibraryPassword=no\n[Settings]\n# Quality=1\n;Quality=2\nQuality=12\n#LibraryPassword=no\n"
            "LibraryPassword=pw\n[Files]\n;Logo=/no.jpg\nLogo=/l.jpg\n",
            12, "/l.jpg", "pw");
        // A comment is a line of its own. Here the whole rest of the line is the value, so "12 ;
        // twelve" isn't a number and Quality stays at its default of 40, while the password and
        // the logo keep the added text.
        row("a comment after a value is part of it",
            "[Settings]\nQuality=12 ; twelve\nLibraryPassword=pw ; x\n[Files]\nLogo=/l.jpg # x\n", 40,
            "/l.jpg # x", "pw ; x");
        // Names are compared without regard to case, so "librarypassword" repeats
        // "LibraryPassword" and "LOGO" repeats "Logo". The later line wins in each case: 12 over
        // 1.
        row("a key given twice: the last counts",
            "[Settings]\nQuality=1\nLibraryPassword=first\nQuality=12\nlibrarypassword=pw\n[Files]\n"
            "Logo=/first.jpg\nLOGO=/l.jpg\n",
            12, "/l.jpg", "pw");
        row("a section given twice is one",
            "[Settings]\nQuality=12\n[Files]\nLogo=/l.jpg\n[SETTINGS]\nLibraryPassword=pw\n", 12, "/l.jpg",
            "pw");
        // Quotes are ordinary characters of a value and come back with it. Whoever writes them
        // around a path gets a path with quotes in it.
        row("quotes are kept", "[Settings]\nLibraryPassword=\"pw\"\n[Files]\nLogo=\"/l.jpg\"\n", 40,
            "\"/l.jpg\"", "\"pw\"");
        // Blanks are dropped inside the section brackets and at both ends of names and values, so
        // "  quality =  12 " reads as the key quality with the value 12.
        row("blanks around names and values",
            "[ Settings ]\n  quality =  12 \n LIBRARYPASSWORD = pw \n[Files]\nLogo = /l.jpg \n", 12, "/l.jpg",
            "pw");
        row("junk lines",
            "junk\n[Settings]\n=7\nno value "
            "here\nQuality=12\n\x01\x02\xff\nLibraryPassword=pw\n[Files]\nLogo=/l.jpg\n",
            12, "/l.jpg", "pw");
        // An empty value means different things to different keys: the password falls back to its
        // default, but an empty logo is kept as no logo. The quality goes down from 80 to the end
        // of its range, 50.
        row("out of range, empty", "[Settings]\nQuality=80\nLibraryPassword=\n[Files]\nLogo=\n", 50, "",
            vorlind::kLibraryPasswordDefault);
        // A key counts only in its own section, so all three are ignored here and the defaults
        // stand. "built-in" is a marker for the test below, which turns it into the path of the
        // default logo.
        row("keys in the wrong section", "[Files]\nQuality=12\nLibraryPassword=pw\n[Settings]\nLogo=/l.jpg\n",
            40, "built-in", vorlind::kLibraryPasswordDefault);
    }
    void oddSettingsFilesReadAlikeByTheWindowAndTheLibraries() {
        QFETCH(QByteArray, text);
        QFETCH(int, quality);
        QFETCH(QString, logo);
        QFETCH(QString, password);
        writeSettings(text.toStdString());
        TForm1 form(options());
        QCOMPARE(child<QScrollBar>(form, "QBar")->value(), quality);
        // The default logo lies in a temporary folder that is new for each row, so its path isn't
        // known when the rows are made and is put together here.
        const std::string expectedLogo =
            logo == "built-in" ? (dataFolder() / "Resources" / "Logo.jpg").string() : logo.toStdString();
        QCOMPARE(form.logoFile(), expectedLogo);
        QCOMPARE(vorlind::libraryPassword(dataFolder().string()), password.toStdString());
    }

    void exitWritesOnce() {
        TForm1 form(options());
        form.show();
        child<QScrollBar>(form, "QBar")->setValue(21);
        form.findChild<QAction*>("ExitItem")->trigger();
        QVERIFY(slurp(settingsFile()).find("Quality=21\n") != std::string::npos);
        // The window closing after Exit does not write again.
        writeSettings("[Settings]\nQuality=5\n");
        QVERIFY(form.close());
        QCOMPARE(QString::fromStdString(slurp(settingsFile())), QString("[Settings]\nQuality=5\n"));
        QVERIFY(messages_.empty());
    }

    void closingWritesTheSettings() {
        TForm1 form(options());
        form.show();
        child<QSpinBox>(form, "TileEdit")->setValue(14);
        QVERIFY(form.close());
        QVERIFY(slurp(settingsFile()).find("NumberOfTiles=14\n") != std::string::npos);
    }

    void missingSettingsFolderIsMadeAgain() {
        // With the data folder present the window takes this for a later start and doesn't lay the
        // folders down again. The Settings folder then has to be made when the settings are saved.
        std::filesystem::create_directories(dataFolder());  // not a first start: no Settings folder
        TForm1 form(options());
        form.show();
        child<QSpinBox>(form, "TileEdit")->setValue(20);
        QVERIFY(form.close());
        QVERIFY(messages_.empty());
        QVERIFY(slurp(settingsFile()).find("NumberOfTiles=20\n") != std::string::npos);
    }

    // Settings that cannot be written are reported with the reason, and the program ends all the same.
    void unwritableSettingsNeverKeepTheProgramOpen_data() {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("closing the window") << false;
        QTest::newRow("File > Exit") << true;
    }
    void unwritableSettingsNeverKeepTheProgramOpen() {
        QFETCH(bool, byExit);
        std::filesystem::create_directories(dataFolder());
        // A plain file takes the place of the folder, so that creating VRL.ini below it fails with
        // ENOTDIR. Unlike a folder without write permission, this also stops root.
        std::ofstream(dataFolder() / "Settings") << "a file where the folder should be";
        TForm1 form(options());
        form.show();
        // Exit went on past the failed write: the window then closes without writing again.
        if (byExit) form.findChild<QAction*>("ExitItem")->trigger();
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        // One message in both rows. After Exit the window closes without a second attempt, which
        // would have added a second error.
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].kind, MessageKind::Error);
        const QString prefix = "Unable to write to " + QString::fromStdString(settingsFile().string()) + " (";
        QVERIFY2(messages_[0].text.startsWith(prefix), qPrintable(messages_[0].text));
        QVERIFY2(messages_[0].text.contains(std::strerror(ENOTDIR)), qPrintable(messages_[0].text));
        QVERIFY(std::filesystem::is_regular_file(dataFolder() / "Settings"));  // nothing else changed
    }

    // A settings file that is there but cannot be read whole: what can be read applies, the user is
    // told once in the status bar, and the end keeps the old file under another name before the new
    // one is written. A long comment is no reason: such a file reads whole.
    void settingsReadInPartAreKept_data() {
        QTest::addColumn<int>("kind");  // 0 text below, 1 a folder VRL.ini, 2 a file this user cannot read
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("quality");     // QBar after reading
        QTest::addColumn<QString>("logo");    // empty: the default
        QTest::addColumn<QString>("reason");  // empty: read whole, nothing kept
        // The NUL cuts off "junk" on its own line, leaving Quality at 12, and the lines after it
        // are still read. The byte is added as a char because a string literal would end there and
        // lose the rest of the row.
        QTest::newRow("a NUL byte ends its line, not the file")
            << 0
            << (QByteArray("[Settings]\nQuality=12") + '\0' +
                "junk\nBlend=7\n[Files]\nLogo=/l.jpg\n[Contact]\nMail=a@b\n")
            << 12 << "/l.jpg"
            << "it holds NUL bytes";
        // 2 << 20 is 2,097,152 bytes on one line. The logo stands after the comment, so it is
        // found only if such a long line is read to its end. No reason is expected, as the file is
        // complete.
        QTest::newRow("a comment of 2 MiB")
            << 0
            << QByteArray("[Settings]\nQuality=12\n;" + QByteArray(2 << 20, 'c') + "\n[Files]\nLogo=/l.jpg\n")
            << 12 << "/l.jpg"
            << "";
        // 17 << 20 is 17 MiB, above the 16 MiB the window will read. The settings stand before the
        // long comment, so they still apply even though the file is not read whole.
        QTest::newRow("a file of more than 16 MiB")
            << 0
            << QByteArray("[Settings]\nQuality=12\n[Files]\nLogo=/l.jpg\n;" + QByteArray(17 << 20, 'c') +
                          "\n[Contact]\n")
            << 12 << "/l.jpg"
            << "it is larger than 16 MiB";
        // A folder in place of the file gives no values at all, so the quality is the default of
        // 40 and the empty logo column stands for the built-in path.
        QTest::newRow("a folder") << 1 << QByteArray() << 40 << ""
                                  << "it is a folder";
        QTest::newRow("unreadable") << 2 << QByteArray("[Settings]\nQuality=12\n") << 40 << ""
                                    << QString(std::strerror(EACCES));
    }
    void settingsReadInPartAreKept() {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(int, quality);
        QFETCH(QString, logo);
        QFETCH(QString, reason);
        // Root reads any file: the folder row stands for it there.
        if (kind == 2 && ::geteuid() == 0) QSKIP("root reads every file");
        const std::filesystem::path file = settingsFile();
        if (kind == 1) {
            // The folder gets something inside it, so that the check at the end can tell the
            // original, moved with its contents, from a new empty folder.
            std::filesystem::create_directories(file / "inside");
        } else {
            writeSettings(text.toStdString());
        }
        // Done last, because the file must be written before its permissions are taken away.
        if (kind == 2) std::filesystem::permissions(file, std::filesystem::perms::none);
        {
            TForm1 form(options());
            form.show();
            QCOMPARE(child<QScrollBar>(form, "QBar")->value(), quality);
            QCOMPARE(form.logoFile(), logo.isEmpty() ? (dataFolder() / "Resources" / "Logo.jpg").string()
                                                     : logo.toStdString());
            const QString said = form.statusBar()->currentMessage();
            if (reason.isEmpty()) {
                QVERIFY2(!said.contains("settings"), qPrintable(said));
            } else {
                QVERIFY2(
                    said.startsWith("Warning: The settings file " + QString::fromStdString(file.string())),
                    qPrintable(said));
                QVERIFY2(said.contains(reason), qPrintable(said));
            }
            QVERIFY(messages_.empty());  // never a box
            // Something only the new file can contain: Distance is 9 here and 4 by default.
            // Finding it later proves that the window could save although the old file was damaged
            // or in the way.
            child<QScrollBar>(form, "DistBar")->setValue(9);
            QVERIFY(form.close());
        }
        std::vector<std::filesystem::path> kept;
        // The old file stays in the same folder under a name that begins with VRL.ini.bad-. All
        // matches are collected, so the count further down also catches a copy made twice.
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("VRL.ini.bad-")) kept.push_back(e.path());
        const std::string written = slurp(file);
        // On failure just the first 300 characters are printed, since one row's file holds a
        // comment of 2 MiB.
        QVERIFY2(written.find("Distance=9\n") != std::string::npos, written.substr(0, 300).c_str());
        // What had been read goes into the new file: 12 where the line was legible and the default
        // of 40 for the folder and the unreadable file.
        QVERIFY(written.find("Quality=" + std::to_string(quality) + "\n") != std::string::npos);
        if (reason.isEmpty()) {
            QVERIFY(kept.empty());
            // A file that was read whole is updated in place, without a kept copy, and its
            // comments survive even at this length.
            QVERIFY(written.find(std::string(2 << 20, 'c')) != std::string::npos);  // the comment stays
            return;
        }
        QCOMPARE(kept.size(), std::size_t{1});
        if (kind == 1) {
            QVERIFY(std::filesystem::is_directory(kept[0] / "inside"));
        } else {
            // Renaming leaves the permissions as they were, so the kept file of the unreadable row
            // still can't be opened. The owner gets read access back for the comparison.
            std::filesystem::permissions(kept[0], std::filesystem::perms::owner_read);
            QVERIFY(slurp(kept[0]) == text.toStdString());  // byte for byte
        }
        // The new file is made from what could be read: the contact of the damaged one stays.
        if (text.contains("Mail=a@b")) QVERIFY(written.find("[Contact]\nMail=a@b\n") != std::string::npos);
        // The NUL stays in the kept copy and isn't carried into the new file; otherwise the next
        // start would warn about it again.
        QVERIFY(written.find('\0') == std::string::npos);
    }

    // Two copies on one data folder: the second is told and may start all the same (an unattended start
    // asks nothing), but only the first writes the settings, whichever ends last.
    void secondCopyNeverWritesTheSettings_data() {
        QTest::addColumn<int>("answer");  // 0 start anyway, 1 decline, 2 unattended: no question
        QTest::newRow("started anyway") << 0;
        QTest::newRow("declined") << 1;
        QTest::newRow("unattended") << 2;
    }
    void secondCopyNeverWritesTheSettings() {
        QFETCH(int, answer);
        // Held by pointer so that it can be destroyed in the middle of the test, while the options
        // and the list of questions live on for the third window.
        auto first = std::make_unique<TForm1>(options());
        QVERIFY(first->ownsSettings());
        first->show();
        child<QScrollBar>(*first, "QBar")->setValue(11);

        std::vector<QString> questions;
        FormOptions o = options();
        // Notes the question and answers it: yes only in the row "started anyway". The vector
        // belongs to the test, so it gathers the questions of the second and the third window
        // together.
        o.confirm = [&](const QString& text) {
            questions.push_back(text);
            return answer == 0;
        };
        o.unattended = answer == 2;
        {
            TForm1 second(o);
            // One question if somebody is there to answer it, none for an unattended start. In
            // that case the second copy starts without asking, so startDeclined is false.
            QCOMPARE(questions.size(), std::size_t(answer == 2 ? 0 : 1));
            if (!questions.empty())
                QVERIFY2(questions[0].contains("already running"), qPrintable(questions[0]));
            QCOMPARE(second.startDeclined(), answer == 1);
            QVERIFY(!second.ownsSettings());
            if (!second.startDeclined()) {
                second.show();
                // Differs from the 11 of the first window, so the value in the file tells which
                // copy wrote it.
                child<QScrollBar>(second, "QBar")->setValue(22);
            }
            // The first copy closes and writes while the second is still open. The second ends
            // afterwards, the order in which a late write would replace the 11.
            QVERIFY(first->close());
            QVERIFY(slurp(settingsFile()).find("Quality=11\n") != std::string::npos);
            second.close();
            // Both ways of ending are tried, closing and Exit. Neither may write, even though the
            // first window has already closed.
            second.ExitClick();
        }
        QVERIFY(slurp(settingsFile()).find("Quality=11\n") != std::string::npos);
        QVERIFY(messages_.empty());
        // Once the first copy is gone, the next one starts without a question and writes.
        first.reset();
        TForm1 third(o);
        QVERIFY(third.ownsSettings());
        QCOMPARE(questions.size(), std::size_t(answer == 2 ? 0 : 1));
        child<QScrollBar>(third, "QBar")->setValue(33);
        QVERIFY(third.SaveConfiguration());
        QVERIFY(slurp(settingsFile()).find("Quality=33\n") != std::string::npos);
    }

    // A shutdown signal ends the program as "Exit" does: settings written, a recording finished. With
    // nobody to click a box, a failure goes to the standard error.
    void closingBySignalAsksNothing_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("recording");
        QTest::newRow("settings written") << true << false;
        QTest::newRow("recording finished") << true << true;
        QTest::newRow("settings folder unwritable") << false << false;
    }
    // The rows combine two things that ending has to take care of: the settings file and a running
    // recording. In no row may a message box open, since nobody would be there to close it.
    void closingBySignalAsksNothing() {
        QFETCH(bool, writable);
        QFETCH(bool, recording);
        if (!writable) {
            std::filesystem::create_directories(dataFolder());
            std::ofstream(dataFolder() / "Settings") << "a file where the folder should be";
        }
        if (recording)
            cameras_.devices.push_back(
                cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        TForm1 form(options());
        form.show();
        child<QScrollBar>(form, "QBar")->setValue(21);
        if (recording) {
            child<QPushButton>(form, "StartBtn")->click();
            // Scheduled before the click on RecBtn, because that click opens a modal dialog and
            // doesn't return until it is closed. The timer fires in the dialog's own event loop,
            // finds the dialog as the active modal widget and accepts it.
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog != nullptr);
                dialog->selectFile(QString::fromStdString(home_->path().toStdString() + "/clip.avi"));
                // QFileDialog declares accept as protected, whereas QDialog has it as a public
                // slot. The cast reaches the same virtual function through the base class.
                static_cast<QDialog*>(dialog)->accept();
            });
            child<QPushButton>(form, "RecBtn")->click();
            QCOMPARE(parts_->recording.calls.size(), std::size_t{1});
        }
        // The standard error, caught in a file.
        QTemporaryFile caught;
        QVERIFY(caught.open());
        // Flushed before descriptor 2 is redirected, so that text printed earlier goes to the real
        // standard error and not into the file. The second flush, before it is restored, brings
        // everything from the two signals into the file.
        std::fflush(stderr);
        // Keeps a copy of the original descriptor. The file takes over number 2 in the meantime,
        // and the copy is the way back.
        const int saved = ::dup(2);
        ::dup2(caught.handle(), 2);
        form.closeBySignal();
        form.closeBySignal();  // a second signal while ending changes nothing
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        const std::string err = slurp(caught.fileName().toStdString());
        QVERIFY(messages_.empty());  // no box
        QVERIFY(form.close());       // and no second write
        // The recording must be finished, not just dropped: "finish" is the last thing the fake
        // was asked to do.
        if (recording) QCOMPARE(parts_->recording.calls.back(), std::string("finish"));
        if (writable) {
            QVERIFY(slurp(settingsFile()).find("Quality=21\n") != std::string::npos);
            QVERIFY2(err.empty(), err.c_str());
        } else {
            QVERIFY2(err.starts_with("Unable to write to " + settingsFile().string()), err.c_str());
            // One line break means one report, although the signal came twice and the window was
            // closed after that.
            QCOMPARE(std::count(err.begin(), err.end(), '\n'), 1);
        }
    }

    // A settings file written by hand before the first start (a contact address) makes the data
    // folder; the start still lays down the demo movie and the logo, and the Data folder.
    void settingsWrittenBeforeTheFirstStartStillGetTheResources() {
        writeSettings("[Contact]\nMail=me@example.org\n");
        TForm1 form(options());
        QVERIFY(std::filesystem::is_directory(dataFolder() / "Data"));
        // It isn't enough that the paths are right: the files must have been put there, although
        // the data folder already existed when the window started.
        QVERIFY(std::filesystem::is_regular_file(form.movieFile()));
        QVERIFY(std::filesystem::is_regular_file(form.logoFile()));
        QCOMPARE(form.movieFile(), (dataFolder() / "Resources" / "Movie.wmv").string());
        QVERIFY(messages_.empty());
    }

    void priorityFollowsTheSlider() {
        writeSettings("[Settings]\nPriority=3\n");
        TForm1 form(options());
        QCOMPARE(priorityCalls_, std::vector<int>{3});  // the stored value, not the library's realtime
        QCOMPARE(child<QSlider>(form, "PerfBar")->value(), 3);
        // Loads another library, which must not ask for a priority of its own. The list below then
        // holds just the stored 3 and the 1 the slider was moved to.
        child<QComboBox>(form, "LibBox")->setCurrentIndex(2);
        child<QSlider>(form, "PerfBar")->setValue(1);
        QCOMPARE(priorityCalls_, (std::vector<int>{3, 1}));
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
    }

    void refusedPriorityIsSaidOnceInTheStatusBar() {
        refusePriority_ = true;
        writeSettings("[Settings]\nPriority=4\n");
        TForm1 form(options());
        form.show();
        // Attached after the start-up warning, so it counts only later changes. The zero at the
        // end shows that a second refusal isn't announced again, while the first text is still
        // there to read.
        QSignalSpy said(form.statusBar(), &QStatusBar::messageChanged);
        const QString text = form.statusBar()->currentMessage();
        QVERIFY2(text.startsWith("Warning: CPU priority 4 "), qPrintable(text));
        QVERIFY(text.contains("nice 0 instead of -20"));
        // The slider shows the level in force (nice 0: normal), not the one asked for.
        auto* bar = child<QSlider>(form, "PerfBar");
        QCOMPARE(bar->value(), 2);
        bar->setValue(4);
        // Priority 4 is refused once more and the slider goes back to 2. Setting it back must not
        // count as a move by the user: the calls are 4 and 4, with no 2 behind them.
        QCOMPARE(bar->value(), 2);
        QCOMPARE(priorityCalls_, (std::vector<int>{4, 4}));
        QCOMPARE(said.count(), 0);
        QVERIFY(messages_.empty());  // never a box
    }

    void failureIsSaidOnceInTheStatusBar() {
        FormOptions o = options();
        // What the video file has to report over the three ticks: nothing, one warning, nothing.
        // The empty entries must neither count as messages nor clear the one that is showing.
        parts_->videoFile.warnings = {"", "The video file m.wmv is damaged.", ""};
        TForm1 form(o);
        form.show();
        QSignalSpy said(form.statusBar(), &QStatusBar::messageChanged);
        for (int tick = 0; tick < 3; ++tick) form.ClockTimer();
        QCOMPARE(said.count(), 1);
        QCOMPARE(form.statusBar()->currentMessage(), QString("Warning: The video file m.wmv is damaged."));
        QVERIFY(messages_.empty());  // never a box
    }

    void cameraStartsAndPauses() {
        // The sizes are listed from small to large. The window selects the last, position 2, so
        // the camera runs at 1280 x 720 without a choice being made here.
        cameras_.devices.push_back(
            cam::testing::SyntheticInfo("Desk camera", {{cam::testing::kYuyv, 320, 240},
                                                        {cam::testing::kYuyv, 640, 480},
                                                        {cam::testing::kMjpg, 1280, 720}}));
        TForm1 form(options());
        form.show();
        QCOMPARE(child<QComboBox>(form, "CamBox")->currentText(), QString("Desk camera"));
        QCOMPARE(child<QComboBox>(form, "VideoSizeBox")->currentIndex(), 2);
        auto* start = child<QPushButton>(form, "StartBtn");
        start->click();
        QVERIFY(start->isChecked());
        QCOMPARE(start->text(), QString("Pause Camera"));
        QVERIFY(!child<QSpinBox>(form, "TileEdit")->isEnabled());
        QVERIFY(!child<QPushButton>(form, "RecBtn")->isHidden());
        QCOMPARE(child<QLabel>(form, "Label2")->text(), QString("Cam: 1280 x 720"));
        // While the camera runs the geometry stays; a ratio click only changes the ratio.
        const QString size = child<QLabel>(form, "SizePanel")->text();
        child<QRadioButton>(form, "RB169")->click();
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), size);
        // The ratio changes at once in the state, but the mosaic in progress keeps its size, as
        // its tiles must not move while pictures are coming in.
        QCOMPARE(form.state().videoRatio, 16.0f / 9.0f);
        // " Source" takes the camera's ratio.
        child<QRadioButton>(form, "RBSource")->click();
        QCOMPARE(form.state().videoRatio, 1280.0f / 720.0f);
        start->click();
        QVERIFY(!start->isChecked());
        QCOMPARE(start->text(), QString("Start Camera"));
        QVERIFY(child<QSpinBox>(form, "TileEdit")->isEnabled());
        QVERIFY(child<QPushButton>(form, "RecBtn")->isHidden());
        // With the camera paused the geometry follows the ratio in force: 36 x 24 = 864 pixels,
        // 864 x 720/1280 = 486, and 486 / 24 = 20.25, rounded to 20 rows.
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), QString(" Size: 864 x 486 px (36 x 20 tiles)"));
        QVERIFY(messages_.empty());
    }

    void sourceRatioOfAThinCameraFallsBackToFourThree_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("warning");
        // At 36 tiles the mosaic is 864 pixels wide, and 864 x 2/4000 is less than half a pixel,
        // so not one row of tiles would fit. The other row turns this round: 864 x 4000/2 =
        // 1,728,000 pixels high.
        QTest::newRow("no tile row")
            << 4000 << 2 << "Warning: the picture is 4000 x 2: too wide for a mosaic; the ratio 4:3 is used.";
        QTest::newRow("rows beyond any screen")
            << 2 << 4000 << "Warning: the picture is 2 x 4000: too tall for a mosaic; the ratio 4:3 is used.";
    }
    void sourceRatioOfAThinCameraFallsBackToFourThree() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, warning);
        cameras_.devices.push_back(
            cam::testing::SyntheticInfo("Thin camera", {{cam::testing::kYuyv, width, height}}));
        TForm1 form(options());
        form.show();
        auto* start = child<QPushButton>(form, "StartBtn");
        // The camera must have run once, because "Source" takes the size of its picture. Starting
        // and pausing give no message; the ratio is first judged when the radio button is clicked.
        start->click();
        QVERIFY(start->isChecked());
        start->click();
        QVERIFY(messages_.empty());
        child<QRadioButton>(form, "RBSource")->click();
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].text, warning);
        QCOMPARE(form.state().videoRatio, 4.0f / 3.0f);
        // The button moves along with the ratio, so the window doesn't claim "Source" while it
        // works at 4:3.
        QVERIFY(child<QRadioButton>(form, "RB43")->isChecked());
        QCOMPARE(child<QLabel>(form, "SizePanel")->text(), QString(" Size: 864 x 648 px (36 x 27 tiles)"));
    }

    void cameraRefusesToStart_data() {
        // The kind is passed as an int, since a data column needs a type known to Qt's meta-object
        // system.
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<bool>("fileSource");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("video file active")
            << true << true << int(MessageKind::Warning)
            << "Warning: Camera cannot be activated with videofile source still active.";
        QTest::newRow("no camera") << false << false << int(MessageKind::Error)
                                   << "Error: No valid camera detected.";
    }
    void cameraRefusesToStart() {
        QFETCH(bool, withDevice);
        QFETCH(bool, fileSource);
        QFETCH(int, kind);
        QFETCH(QString, text);
        if (withDevice) cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera"));
        TForm1 form(options());
        form.show();
        child<QCheckBox>(form, "FileSourceBox")->setChecked(fileSource);
        auto* start = child<QPushButton>(form, "StartBtn");
        start->click();
        // The click itself has already pressed the button down, so a refusal has to release it
        // again. Its caption must still offer the start.
        QVERIFY(!start->isChecked());
        QCOMPARE(start->text(), QString("Start Camera"));
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(int(messages_[0].kind), kind);
        QCOMPARE(messages_[0].text, text);
        // The refusal leaves the handler early. A busy mark left set there would show here.
        QVERIFY(!form.busy());
    }

    // The movie is opened as soon as the window is built, although the camera is the chosen
    // source. Tests that look at later calls therefore clear the list first.
    void videoFilePlaysFromStartUp() {
        TForm1 form(options());
        QCOMPARE(parts_->videoFile.calls, std::vector<std::string>{"start " + form.movieFile()});
    }

    void switchingBetweenFileAndCamera() {
        cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        TForm1 form(options());
        form.show();
        parts_->videoFile.calls.clear();
        auto* fileBox = child<QCheckBox>(form, "FileSourceBox");
        auto* pages = child<QTabWidget>(form, "PageControl1");
        // A click and not setChecked, because this is the user's action: "activate" takes the
        // place of the camera page, and the motion and logo controls are locked for as long as the
        // file is the source.
        fileBox->click();
        QCOMPARE(parts_->videoFile.calls, std::vector<std::string>{"activate"});
        QVERIFY(!child<QRadioButton>(form, "MotBox")->isEnabled());
        QVERIFY(!child<QCheckBox>(form, "LogoBox")->isEnabled());
        QCOMPARE(pages->currentWidget()->objectName(), QString("TabVideo"));
        QVERIFY(cameras_.live == nullptr);

        // Starting the camera now is refused.
        auto* start = child<QPushButton>(form, "StartBtn");
        start->click();
        QVERIFY(!start->isChecked());
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].text,
                 QString("Warning: Camera cannot be activated with videofile source still active."));

        // Back to the camera: it runs, with the button down but its caption and the tiles as they were.
        fileBox->click();
        // The refused camera start in between has left no trace with the video file: it was
        // activated once and deactivated once.
        QCOMPARE(parts_->videoFile.calls, (std::vector<std::string>{"activate", "deactivate"}));
        QVERIFY(child<QRadioButton>(form, "MotBox")->isEnabled());
        QVERIFY(child<QCheckBox>(form, "LogoBox")->isEnabled());
        QCOMPARE(pages->currentWidget()->objectName(), QString("TabCamera"));
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        QVERIFY(start->isChecked());
        QCOMPARE(start->text(), QString("Start Camera"));
        QVERIFY(child<QSpinBox>(form, "TileEdit")->isEnabled());
        QVERIFY(child<QPushButton>(form, "RecBtn")->isHidden());
        // One click pauses it.
        start->click();
        QVERIFY(!start->isChecked());
        QVERIFY(cameras_.live == nullptr);
        QCOMPARE(messages_.size(), std::size_t{1});
    }

    void videoFileIsRefusedWhileTheCameraRuns() {
        cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        TForm1 form(options());
        form.show();
        parts_->videoFile.calls.clear();
        child<QPushButton>(form, "StartBtn")->click();
        auto* fileBox = child<QCheckBox>(form, "FileSourceBox");
        fileBox->click();
        // The click had ticked the box; the refusal unticks it again. The file was never
        // activated, and the camera goes on running as before.
        QVERIFY(!fileBox->isChecked());
        QVERIFY(parts_->videoFile.calls.empty());
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].kind, MessageKind::Warning);
        QCOMPARE(messages_[0].text,
                 QString("Warning: Videofile source cannot be activated when the camera is still active."));
        QVERIFY(!form.busy());
    }

    void loadingAVideoFileStartsItAndIsSaved() {
        const std::filesystem::path clip = std::filesystem::path(home_->path().toStdString()) / "clip.mov";
        // The content doesn't matter, since the fake doesn't decode it. The file has to exist so
        // that the dialog can select it.
        std::ofstream(clip) << "not really a movie";
        TForm1 form(options());
        form.show();
        parts_->videoFile.calls.clear();
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QString("Open file"));
            // Every common container first, "All files" last (their use is tested with the clips).
            QCOMPARE(dialog->nameFilters(), vorlind::app::videoFileFilters());
            QCOMPARE(dialog->nameFilters().last(), QString("All files (*)"));
            dialog->selectFile(QString::fromStdString(clip.string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        // Returns once the dialog has been accepted by the timer set above, so the new path and
        // the call to the video file can be checked right away.
        form.findChild<QAction*>("LoadVideoItem")->trigger();
        QCOMPARE(form.movieFile(), clip.string());
        QCOMPARE(parts_->videoFile.calls, std::vector<std::string>{"start " + clip.string()});
        QVERIFY(form.SaveConfiguration());
        QVERIFY(slurp(settingsFile()).find("Movie=" + clip.string() + "\n") != std::string::npos);
    }

    // A video file that cannot be played: Label9 reads 0 x 0, the warning names the file, and nothing of
    // the clip before stays in the views.
    void unplayableVideoFileIsSaid() {
        const std::string clip = (std::filesystem::path(home_->path().toStdString()) / "clip.avi").string();
        const std::string broken =
            (std::filesystem::path(home_->path().toStdString()) / "broken.mov").string();
        std::ofstream(clip) << "plays";
        std::ofstream(broken) << "does not play";
        writeSettings("[Files]\nMovie=" + clip + "\n");
        FormOptions o = options();
        // The answer for this path: width, height and an error text. An empty text means that the
        // file plays; the broken one gives 0 x 0 and a reason, which the warning must repeat.
        parts_->videoFile.files[clip] = {320, 240, ""};
        parts_->videoFile.files[broken] = {0, 0, "no playable video stream in " + broken};
        // A green logo, easy to tell from the red frame that is played next. The colour at one
        // pixel then shows which of the two is in the output.
        parts_->libraries.logoPicture = vorlind::Picture(80, 60, vorlind::Bgr{10, 200, 10});
        TForm1 form(o);
        form.show();
        auto* label = child<QLabel>(form, "Label9");
        QCOMPARE(label->text(), QString("File: 320 x 240"));
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(3);  // "Flip H": the output is the frame
        QVERIFY(
            vorlind::app::testing::driveFileFrame(form, vorlind::Picture(320, 240, vorlind::Bgr{0, 0, 250})));
        auto* output = form.findChild<vorlind::ImageView*>("ImgViewDst");
        QCOMPARE(output->shown().pixel(0, 0), (vorlind::Bgr{0, 0, 250}));
        QVERIFY(messages_.empty());

        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->selectFile(QString::fromStdString(broken));
            static_cast<QDialog*>(dialog)->accept();
        });
        form.findChild<QAction*>("LoadVideoItem")->trigger();
        QCOMPARE(label->text(), QString("File: 0 x 0"));
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].kind, MessageKind::Warning);
        QCOMPARE(messages_[0].text,
                 QString::fromStdString("Warning: The video file " + broken +
                                        " cannot be played (no playable video stream in " + broken + ")."));
        QVERIFY(form.findChild<vorlind::ImageView*>("ImgViewFile")->shown().empty());
        // The output goes back from the 320 x 240 frame to the size of the mosaic, and the file
        // view is emptied, so no picture of the clip before remains.
        QCOMPARE(output->shown().width(), form.state().geometry.mosaicWidth);
        QCOMPARE(output->shown().pixel(0, 0), (vorlind::Bgr{10, 200, 10}));  // the logo again
    }

    // A missing file at start-up is said in the status bar, not in a box to click away.
    void missingVideoFileAtStartUpIsSaidInTheStatusBar() {
        FormOptions o = options();
        // The answer for each path that isn't listed by name, which here includes the default
        // movie the window tries at start-up.
        parts_->videoFile.otherFiles = {0, 0, "file not found"};
        TForm1 form(o);
        form.show();
        QCOMPARE(child<QLabel>(form, "Label9")->text(), QString("File: 0 x 0"));
        QVERIFY(messages_.empty());
        QCOMPARE(form.statusBar()->currentMessage(),
                 QString::fromStdString("Warning: The video file " + form.movieFile() +
                                        " cannot be played (file not found)."));
    }

    void recordingStartsAndStops_data() {
        QTest::addColumn<int>("outcome");  // 0 recorded, 1 dialog cancelled, 2 the file cannot be made
        QTest::newRow("recorded") << 0;
        QTest::newRow("cancelled") << 1;
        QTest::newRow("cannot create") << 2;
    }
    void recordingStartsAndStops() {
        QFETCH(int, outcome);
        cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        const std::filesystem::path folder(home_->path().toStdString());
        std::ofstream(folder / "clip.avi") << "an older recording";
        FormOptions o = options();
        // Notes whether a file of the name is there when the recording starts.
        struct FileNotingRecording : vorlind::app::testing::FakeRecording {
            std::optional<std::string> start(const std::string& file, int codec, int fps) override {
                auto answer = FakeRecording::start(file, codec, fps);
                if (std::filesystem::exists(file)) calls.back() += " exists";
                return answer;
            }
        } recording;
        // The window gets this object instead of parts_->recording, so the codec list from init
        // has to be copied over, or there would be nothing to record with.
        recording.codecNames = parts_->recording.codecNames;
        if (outcome == 2) recording.startError = "unable to create AVI file";
        o.recording = &recording;
        const std::vector<std::string>& calls = recording.calls;
        TForm1 form(o);
        form.show();
        child<QPushButton>(form, "StartBtn")->click();
        auto* rec = child<QPushButton>(form, "RecBtn");
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QString("Save file"));
            if (outcome == 1) {
                dialog->reject();
                return;
            }
            // The name chosen ends in .mpg, but the start below is noted for clip.avi: the window
            // puts its own extension in place of the one typed.
            dialog->selectFile(QString::fromStdString((folder / "clip.mpg").string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        rec->click();
        auto* status = child<QLabel>(form, "StatusPanel");
        if (outcome == 1) {
            QVERIFY(calls.empty());
            QVERIFY(!rec->isChecked());
            return;
        }
        // The older file stays until a new recording is finished.
        const std::string started = "start " + (folder / "clip.avi").string() + " 1 1 exists";
        QCOMPARE(calls, std::vector<std::string>{started});
        if (outcome == 2) {
            QVERIFY(!rec->isChecked());
            QCOMPARE(rec->text(), QString("Record"));
            QCOMPARE(messages_.back().text, QString("Error: unable to create AVI file"));
            return;
        }
        QVERIFY(rec->isChecked());
        QCOMPARE(rec->text(), QString("Stop"));
        QVERIFY(status->styleSheet().contains("red"));
        form.ShowRecording();
        // The text blinks, so a call may leave either the word or an empty label. Both are right;
        // what matters is that " Ready" has gone.
        QVERIFY(status->text() == " Recording" || status->text().isEmpty());
        rec->click();
        QCOMPARE(calls, (std::vector<std::string>{started, "finish"}));
        QCOMPARE(rec->text(), QString("Record"));
        QCOMPARE(status->text(), QString(" Ready"));
        QVERIFY(!status->styleSheet().contains("red"));
        // The fake writes no file of its own. The old content is therefore still complete, which
        // shows that the window itself neither empties nor deletes it.
        QCOMPARE(slurp((folder / "clip.avi").string()), std::string("an older recording"));
    }

    void recordingWithoutACodecIsRefused() {
        cameras_.devices.push_back(cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats()));
        FormOptions o = options();
        parts_->recording.codecNames.clear();
        TForm1 form(o);
        form.show();
        child<QPushButton>(form, "StartBtn")->click();
        auto* rec = child<QPushButton>(form, "RecBtn");
        // No timer waits here to answer a dialog. The refusal has to come before the file dialog
        // opens, because the test would otherwise stand still in it.
        rec->click();
        QVERIFY(!rec->isChecked());
        QVERIFY(parts_->recording.calls.empty());
        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0].kind, MessageKind::Error);
        QCOMPARE(messages_[0].text, QString("Error: No recording codec available."));
    }
};

// Provides main with a QApplication, which the widgets need, and runs the slots of the class. The
// class is defined in a .cpp file, so the code that moc generates for it has to be included at the
// end.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
