// The window's frames: the video file's frames through the frame dispatch into the output view, the
// text mosaic, the pointer toy over the output view, the speed chart and a library that fails to load.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"
#include "mosaic/geometry.h"
#include "pipeline/motion.h"
#include "pipeline/recorder.h"

using vorlind::Bgr;
using vorlind::Picture;
using vorlind::app::FormOptions;
using vorlind::app::FrameParams;
using vorlind::app::MessageKind;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

// Every tile of the libraries has this colour, so a mosaic made from them is that colour all over.
constexpr Bgr kTile{40, 120, 200};

// Cells dark on the left half and light on the right, 24 pixels wide as the tiles.
Picture edges(int w, int h, std::uint8_t dark, std::uint8_t light) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pattern restarts at each cell: x = 11 is dark, x = 12 light and x = 24 dark
            // again, so every whole cell has its edge in the middle.
            const std::uint8_t v = x % 24 < 12 ? dark : light;
            p.setPixel(x, y, Bgr{v, v, v});
        }
    return p;
}

// A flat grey tile of the frame's mean colour and a tile with the frame's edge, fainter: by mean colour
// the flat tile is nearer, by layout the edge tile.
Picture edgeSheet() {
    // The fill leaves the upper tile flat, and the edge tile goes directly below it. Against cells
    // of 40 and 200 (mean 120) the flat tile's mean is off by 0 and the edge tile's, (0 + 170) / 2
    // = 85, by 35. Half by half, the flat tile is off by 80 and 80, the edge tile only by 40 and
    // 30.
    Picture sheet(48, 48, Bgr{120, 120, 120});
    const Picture edge = edges(24, 24, 0, 170);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) sheet.setPixel(x, 24 + y, edge.pixel(x, y));
    return sheet;
}

// The first channel follows x and the third follows y, both starting again after 255. The middle
// channel is fixed at 90 while kTile has 120 there, so no pixel made here can pass for the tile
// colour.
Picture gradient(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.setPixel(x, y, Bgr{static_cast<std::uint8_t>(x % 256), 90, static_cast<std::uint8_t>(y % 256)});
    return p;
}

// An empty picture gives false, so a view that shows nothing cannot pass as filled with the
// colour. The reverse needs care: !allPixels(...) also holds for an empty picture.
bool allPixels(const Picture& p, Bgr colour) {
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (!(p.pixel(x, y) == colour)) return false;
    return !p.empty();
}

}  // namespace

// Each test builds its own form from options(), works its widgets by object name and reads the
// result back from the views, the labels or form.state(). The form is a local of the test and
// holds pointers into this object, so it has to be gone before init() replaces the parts.
class MainFormFramesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    // Handed to the forms by address. A test that wants a camera fills the device list before it
    // makes the form.
    vorlind::camera::testing::SyntheticSystem cameras_;
    // The texts in the order they were shown. Tests that expect a quiet run check that this is
    // empty.
    std::vector<QString> messages_;
    // Several tests change its libraries or recording after calling options() but before making
    // the form, so the options have to reach these parts and not a copy of their earlier values.
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    // Messages are collected instead of opening a box that would wait for a click. The kind is
    // dropped, as the tests recognise it by the text's own start, \"Error: \" or \"Warning: \".
    FormOptions options() {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [this](MessageKind, const QString& text) { messages_.push_back(text); };
        return o;
    }

    // This is a reference, not a copy. A test that needs the earlier picture after another frame
    // has to copy it first, as `before` and `byMean` do.
    static const Picture& output(TForm1& form) {
        return child<vorlind::ImageView>(form, "ImgViewDst")->shown();
    }

  private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the parts or messages of the row before it.
    void init() {
        // Libraries of one colour, of which the second cannot be read.
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        // With tiles of 24 pixels, a 48 x 48 sheet holds two rows of two.
        parts_->libraries.sheet = Picture(48, 48, kTile);
        // Positions count from 0, as the entries of LibBox do. A test that needs every library
        // readable sets this to -1.
        parts_->libraries.unreadablePosition = 1;
        parts_->libraries.pointer = Picture(8, 8, Bgr{0, 0, 255});
        // The directory lives until the next init() and also takes the recording's file, so
        // nothing is left behind between tests.
        home_ = vorlind::app::testing::freshDataHome();
        messages_.clear();
        cameras_.devices.clear();
    }

    // Qt Test pairs this table with the function of the same name without \"_data\" and runs that
    // once per row. The last row picks Mosaic but leaves the camera as the source, so it is the
    // source alone that keeps the frame out of the output.
    void fileFramesReachTheOutputOnlyAsTheActiveSource_data() {
        QTest::addColumn<bool>("fileSource");
        QTest::addColumn<int>("outputType");
        QTest::addColumn<bool>("mosaic");
        QTest::newRow("file source, Mosaic") << true << 1 << true;
        QTest::newRow("file source, None") << true << 0 << false;
        QTest::newRow("camera source, Mosaic") << false << 1 << false;
    }
    void fileFramesReachTheOutputOnlyAsTheActiveSource() {
        QFETCH(bool, fileSource);
        QFETCH(int, outputType);
        QFETCH(bool, mosaic);
        TForm1 form(options());
        form.show();
        if (fileSource) child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(outputType);
        // Copied before the frame is driven. It shows that the output had no tile-coloured picture
        // to begin with, so such a picture afterwards can only come from the frame.
        const Picture before = output(form);
        const vorlind::MosaicGeometry g = form.state().geometry;

        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));

        if (mosaic) {
            QCOMPARE(output(form).width(), g.mosaicWidth);
            QCOMPARE(output(form).height(), g.mosaicHeight);
            QVERIFY(allPixels(output(form), kTile));
        } else {
            QVERIFY(!allPixels(output(form), kTile));
            QVERIFY(!allPixels(before, kTile));
        }
        // The file's own view shows the file whichever source is active.
        QCOMPARE(child<vorlind::ImageView>(form, "ImgViewFile")->shown().width(), 320);
    }

    // With the video file as the source the Motion view is not left blank: it says why it shows nothing.
    void motionViewSaysWhyItIsEmptyWithTheFileSource() {
        TForm1 form(options());
        form.show();
        child<QRadioButton>(form, "CBRefresh")->setChecked(true);
        auto* motion = child<vorlind::ImageView>(form, "ImgMotion");
        // The same picture is driven twice with only the source changed in between, so the note
        // must come from the choice of source and not from the frame.
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
        QVERIFY(motion->note().isEmpty());  // the camera is still the source
        child<QCheckBox>(form, "FileSourceBox")->click();
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
        QVERIFY(motion->picture().empty());
        QCOMPARE(motion->note(), QStringLiteral("Motion is found in the camera's pictures only."));
    }

    // A file whose frames change shape midway (as joined transport streams do): with " Source" the
    // geometry takes each new shape from that frame on, a shape too thin for any tile row is said and
    // cut to the last one; with a fixed ratio every frame is cut to it.
    void fileFramesOfANewShapeChangeTheGeometryOnlyWithSource_data() {
        QTest::addColumn<QString>("ratioButton");
        QTest::addColumn<QList<QSize>>("frames");
        QTest::addColumn<QList<int>>("mosaicHeights");  // 36 tiles of 24 pixels: 864 wide
        QTest::addColumn<QList<QSize>>("fileViews");    // the frame as the file view shows it, cut
        const QList<QSize> frames{{320, 240}, {1280, 720}, {200, 600}, {2000, 10}, {1280, 720}};
        // The mosaic height is 864 x frame height / frame width: 864 x 240 / 320 = 648, 864 x 720
        // / 1280 = 486 and 864 x 600 / 200 = 2592. For 2000 x 10 it would be 4.3 pixels, less than
        // one tile row of 24, so 2592 stays and the frame is cut to the earlier 1:3, a width of 10
        // / 3 that comes out as 4.
        QTest::newRow("Source") << "RBSource" << frames << QList<int>{648, 486, 2592, 2592, 486}
                                << QList<QSize>{{320, 240}, {1280, 720}, {200, 600}, {4, 10}, {1280, 720}};
        // The ratio never moves, so the height stays 864 x 3 / 4 = 648. The frames lose their
        // sides or their top and bottom instead: 1280 x 720 is cut to 960 wide, 200 x 600 to 150
        // high, and 2000 x 10 to a width of 13.3 that comes out as 14.
        QTest::newRow("4:3") << "RB43" << frames << QList<int>{648, 648, 648, 648, 648}
                             << QList<QSize>{{320, 240}, {960, 720}, {200, 150}, {14, 10}, {960, 720}};
    }
    void fileFramesOfANewShapeChangeTheGeometryOnlyWithSource() {
        QFETCH(QString, ratioButton);
        QFETCH(QList<QSize>, frames);
        QFETCH(QList<int>, mosaicHeights);
        QFETCH(QList<QSize>, fileViews);
        TForm1 form(options());
        form.show();
        child<QRadioButton>(form, ratioButton.toLatin1().constData())->click();
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(3);  // Flip H: the frame itself
        // One form takes all the frames in order. The fourth result depends on the shape the third
        // left behind, and the fifth shows that a usable shape is taken again after a refused one.
        for (int i = 0; i < frames.size(); ++i) {
            const QSize size = frames[i];
            QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(size.width(), size.height())));
            const vorlind::MosaicGeometry& g = form.state().geometry;
            QCOMPARE(g.mosaicWidth, 864);
            QCOMPARE(g.mosaicHeight, mosaicHeights[i]);
            QCOMPARE(output(form).height(), mosaicHeights[i]);
            QCOMPARE(child<QLabel>(form, "SizePanel")->text(),
                     QString::fromStdString(vorlind::sizePanelText(g)));
            const Picture& shown = child<vorlind::ImageView>(form, "ImgViewFile")->shown();
            QCOMPARE(QSize(shown.width(), shown.height()), fileViews[i]);
            // Label9 tells the file's own frame size.
            QCOMPARE(child<QLabel>(form, "Label9")->text(),
                     QString("File: %1 x %2").arg(size.width()).arg(size.height()));
        }
        // This is read after the last frame, so the notice must outlast the good frame that
        // follows the thin one. The fixed ratio never has to refuse a shape, so that row has no
        // such check.
        if (ratioButton == "RBSource")
            QVERIFY2(form.statusBar()->currentMessage().contains("2000 x 10: too wide for a mosaic"),
                     qPrintable(form.statusBar()->currentMessage()));
        // A shape that cannot be used is told in the status bar only, as a message box would
        // interrupt the playing file.
        QVERIFY(messages_.empty());
    }

    // " Source" clicked while the file plays takes the file's shape, not the camera's.
    void sourceButtonTakesTheFilesShapeWhileTheFileIsTheSource() {
        TForm1 form(options());
        form.show();
        child<QRadioButton>(form, "RB43")->click();
        child<QCheckBox>(form, "FileSourceBox")->click();
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(1280, 720)));
        // The 16:9 frame alone does not move the geometry while 4:3 is chosen: 864 x 3 / 4 = 648.
        QCOMPARE(form.state().geometry.mosaicHeight, 648);
        // No frame follows the click, so the form must use the shape of the file frame it has
        // already seen: 864 x 9 / 16 = 486.
        child<QRadioButton>(form, "RBSource")->click();
        QCOMPARE(form.state().geometry.mosaicHeight, 486);
        QCOMPARE(form.state().videoRatio, 16.0f / 9.0f);
    }

    // The output list holds each output type once, in the order of their table.
    void outputListIsTheOutputTypeTable() {
        TForm1 form(options());
        const auto* box = child<QComboBox>(form, "FilterBox");
        // The position in the list is what the tests here select by, for example 1 for Mosaic and
        // 3 for Flip H, so a reordered or missing entry would choose another output.
        QCOMPARE(box->count(), static_cast<int>(std::size(vorlind::kOutputTypes)));
        for (int i = 0; i < box->count(); ++i)
            QCOMPARE(box->itemText(i), QString(vorlind::kOutputTypes[static_cast<std::size_t>(i)].caption));
    }

    void detailMatchingChangesTheMosaic() {
        FormOptions o = options();
        parts_->libraries.sheet = edgeSheet();
        // The sheet has room for four tiles, but only the flat one and the edge one may take part.
        // The rest is plain grey like the first.
        parts_->libraries.sheetTiles = 2;
        TForm1 form(o);
        form.show();
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
        child<QScrollBar>(form, "DistBar")->setValue(0);  // the nearest tile, no random choice
        const vorlind::MosaicGeometry g = form.state().geometry;
        // The frame is as large as the mosaic, so each 24 pixel stripe pattern falls on exactly
        // one cell without scaling. Each cell's mean is (40 + 200) / 2 = 120, the grey of the flat
        // tile.
        const Picture frame = edges(g.mosaicWidth, g.mosaicHeight, 40, 200);

        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame));
        const Picture byMean = output(form);
        // Only this box changes between the two equal frames. The first result had to be copied,
        // as the second frame replaces the picture in the view.
        child<QCheckBox>(form, "CBDetail")->click();
        QVERIFY(form.mosaicParams().detail);
        QVERIFY(vorlind::app::testing::driveFileFrame(form, frame));
        const Picture byLayout = output(form);

        QCOMPARE(byLayout.width(), g.mosaicWidth);
        QCOMPARE(byLayout.height(), g.mosaicHeight);
        // By mean every cell is flat, by layout every cell shows the edge; but for the last column, whose
        // cells the grid's last box measures from one pixel column.
        for (int y = 0; y < g.mosaicHeight; y += 24)
            for (int x = 0; x + 24 < g.mosaicWidth; x += 24) {
                // The probes at 2 and 21 lie well inside the left and right half of a cell, away
                // from its borders and from the edge at 12.
                QCOMPARE(byMean.pixel(x + 2, y + 2), (Bgr{120, 120, 120}));
                QCOMPARE(byMean.pixel(x + 21, y + 2), (Bgr{120, 120, 120}));
                // The values 0 and 170 are the edge tile's own colours, not the frame's 40 and
                // 200, so they prove that the tile was laid and not the frame copied.
                QCOMPARE(byLayout.pixel(x + 2, y + 2), (Bgr{0, 0, 0}));
                QCOMPARE(byLayout.pixel(x + 21, y + 2), (Bgr{170, 170, 170}));
            }
    }

    void cameraFramesBecomeTheOutputAndTheRecording_data() {
        QTest::addColumn<bool>("recording");
        QTest::newRow("not recording") << false;
        QTest::newRow("recording") << true;
    }
    void cameraFramesBecomeTheOutputAndTheRecording() {
        QFETCH(bool, recording);
        namespace cam = vorlind::camera;
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats())};
        // Declared before the form, so it is destroyed after it; the form's parts keep a pointer
        // to it.
        vorlind::VideoRecorder recorder;
        FormOptions o = options();
        parts_->recording.recorder = &recorder;
        TForm1 form(o);
        form.show();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
        child<QPushButton>(form, "StartBtn")->click();
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        if (recording) {
            // Only the row that records is skipped where no codec exists. The other row has run by
            // then.
            if (vorlind::availableCodecs().empty()) QSKIP("no recording codec on this machine");
            recorder.open(home_->filePath("take.avi").toStdString(), vorlind::availableCodecs()[0], 10);
            // The recorder is already open. setChecked() sends toggled but not clicked, so the
            // button goes down without the steps of a user's click, and the frames see that
            // recording is on.
            child<QPushButton>(form, "RecBtn")->setChecked(true);
        }
        cameras_.live->deliver(1000);
        // The frame does not reach the window within deliver(), so the macro keeps the event loop
        // running until the source view has a picture. Only then are the output and the frame
        // count read.
        QTRY_VERIFY(!child<vorlind::ImageView>(form, "ImgViewSrc")->shown().empty());
        QVERIFY(allPixels(output(form), kTile));
        QCOMPARE(recorder.framesWritten(), recording ? 1 : 0);
    }

    void aCameraThatSendsNothingIsToldAndShowsTheLogoUntilFramesReturn() {
        namespace cam = vorlind::camera;
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats())};
        FormOptions o = options();
        parts_->libraries.logoPicture = Picture(64, 48, Bgr{200, 10, 10});
        TForm1 form(o);
        form.show();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(3);  // the frame, mirrored
        child<QPushButton>(form, "StartBtn")->click();
        QVERIFY(cameras_.live != nullptr && cameras_.live->running());
        cameras_.live->deliver(1000);
        QTRY_VERIFY(!child<vorlind::ImageView>(form, "ImgViewSrc")->shown().empty());
        // The mirrored camera frame is not of the tile colour. That makes the tile-coloured output
        // after the stall a sign that the logo has replaced it.
        QVERIFY(!allPixels(output(form), kTile));

        cameras_.live->stall(true);
        QTRY_COMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0],
                 QString("Warning: No picture comes from camera \"Desk camera\"; it is being restarted."));
        QVERIFY(allPixels(output(form), kTile));  // the logo's mosaic, of one-colour tiles here
        QCOMPARE(output(form).width(), form.state().geometry.mosaicWidth);
        // The button stays down, because the camera is being restarted and not stopped by the
        // user.
        QVERIFY(child<QPushButton>(form, "StartBtn")->isChecked());

        cameras_.live->stall(false);
        cameras_.live->deliver(2000);
        QTRY_VERIFY(!allPixels(output(form), kTile));
        // The count is still one: the return of the pictures is not announced, and the stall was
        // told only once.
        QCOMPARE(messages_.size(), std::size_t{1});
    }

    // With motion detection on, the Motion tab shows the grey difference of the last two camera frames.
    void motionTabShowsTheDifference() {
        namespace cam = vorlind::camera;
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats())};
        TForm1 form(options());
        form.show();
        // Switched on before the camera starts, so that the very first frame already gives a
        // difference picture.
        child<QAbstractButton>(form, "MotBox")->click();
        child<QPushButton>(form, "StartBtn")->click();
        QVERIFY(cameras_.live != nullptr);
        auto* view = child<vorlind::ImageView>(form, "ImgMotion");
        auto* source = child<vorlind::ImageView>(form, "ImgViewSrc");
        // The pictures are made in the camera's current format, the size it would deliver itself.
        const int w = cameras_.live->info.current.width, h = cameras_.live->info.current.height;
        cameras_.live->deliver(1000, gradient(w, h));
        QTRY_VERIFY(!source->shown().empty());
        // A copy, needed twice: to notice that the source view has changed, and as the earlier of
        // the two frames in the comparison.
        const Picture first = source->shown();
        // The first frame is compared with itself: all black.
        QCOMPARE(view->picture().width(), first.width());
        QCOMPARE(view->picture().height(), first.height());
        QVERIFY(allPixels(view->picture(), Bgr{0, 0, 0}));
        // Only the upper left part, a third of the width and half the height, becomes light. The
        // remaining area should stay black in the difference, so both outcomes are covered.
        Picture moved = gradient(w, h);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 3; ++x) moved.setPixel(x, y, Bgr{250, 250, 250});
        cameras_.live->deliver(2000, moved);
        QTRY_VERIFY(!(source->shown() == first));
        const Picture& second = source->shown();
        bool matches = true, changed = false;
        // Every seventh pixel in both directions is compared. The expected value comes from the
        // two pictures the source view showed, not from those delivered, so it is measured on the
        // same pixels as the Motion tab.
        for (int y = 0; y < first.height(); y += 7) {
            for (int x = 0; x < first.width(); x += 7) {
                const int d =
                    std::abs(vorlind::greyOf(first.pixel(x, y)) - vorlind::greyOf(second.pixel(x, y)));
                const Bgr shown = view->picture().pixel(x, y);
                matches = matches && shown == Bgr{std::uint8_t(d), std::uint8_t(d), std::uint8_t(d)};
                changed = changed || d > 0;
            }
        }
        // Without this the test would also pass for two equal frames and a black view, as every
        // difference would be 0.
        QVERIFY(changed);
        QVERIFY(matches);
    }

    void recordingThatCannotBeFinishedIsReported() {
        FormOptions o = options();
        parts_->recording.finishError = "disk full";
        TForm1 form(o);
        auto* rec = child<QPushButton>(form, "RecBtn");
        // Puts the button down without a clicked signal, so no recording is really started. The
        // click that follows then lets it up and runs the ending, where the set error appears.
        rec->setChecked(true);
        rec->click();  // up: the recording ends
        QCOMPARE(messages_, std::vector<QString>{"Error: disk full"});
        // Even after the failure the form must return to its resting state, or the next recording
        // could not begin from a known one.
        QCOMPARE(child<QLabel>(form, "StatusPanel")->text(), QString(" Ready"));
        QCOMPARE(rec->text(), QString("Record"));
    }

    // The frames read one snapshot of the controls: every control it holds publishes it when changed,
    // by the user or by the program, so the next frame takes the change (a control left out would keep
    // its old value in every frame).
    void everyControlTheFramesReadPublishesItsChange() {
        TForm1 form(options());
        form.show();
        const auto bar = [&form](const char* name) { return child<QAbstractSlider>(form, name); };
        const auto box = [&form](const char* name) { return child<QAbstractButton>(form, name); };
        const auto spin = [&form](const char* name) { return child<QSpinBox>(form, name); };
        // Moves a slider or a spin box to another value in its range.
        const auto moveBar = [](QAbstractSlider* b) {
            b->setValue(b->value() == b->maximum() ? b->minimum() : b->maximum());
        };
        const auto moveSpin = [](QSpinBox* b) {
            b->setValue(b->value() == b->maximum() ? b->minimum() : b->value() + 1);
        };
        // `control` names the row in a failure, `change` alters the widget, and `shows` tells
        // whether the snapshot agrees with the widget afterwards.
        struct Row {
            const char* control;
            std::function<void()> change;
            std::function<bool(const FrameParams&)> shows;
        };
        // The expected value is read from the slider when the row is checked, not fixed here, so
        // ranges may change without touching the table. The inner functions copy the name and
        // field but reach the form by reference, so the rows must not outlive it.
        const auto sliderRow = [&](const char* name, std::function<int(const FrameParams&)> field) {
            return Row{name, [=] { moveBar(bar(name)); },
                       [=](const FrameParams& p) { return field(p) == bar(name)->value(); }};
        };
        // Turns the button to its other state whatever its default is, so the row needs no
        // knowledge of the starting values.
        const auto boxRow = [&](const char* name, std::function<bool(const FrameParams&)> field) {
            return Row{name, [=] { box(name)->setChecked(!box(name)->isChecked()); },
                       [=](const FrameParams& p) { return field(p) == box(name)->isChecked(); }};
        };
        const auto spinRow = [&](const char* name, std::function<int(const FrameParams&)> field) {
            return Row{name, [=] { moveSpin(spin(name)); },
                       [=](const FrameParams& p) { return field(p) == spin(name)->value(); }};
        };
        // A control that is newly read by the frames needs a row here. The rows run in this order
        // on one form and nothing is undone, so RB169, which expects no source ratio, has to come
        // before RBSource.
        const std::vector<Row> rows{
            sliderRow("QBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.quality; }),
            sliderRow("DistBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.distance; }),
            sliderRow("RefreshBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.refresh; }),
            sliderRow("SatBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.saturation; }),
            sliderRow("ContrastBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.contrast; }),
            sliderRow("RedBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.red; }),
            sliderRow("GreenBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.green; }),
            sliderRow("BlueBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.blue; }),
            sliderRow("BlendBar", [](const FrameParams& p) { return p.live.dispatch.mosaic.blend; }),
            sliderRow("MotBar", [](const FrameParams& p) { return p.live.dispatch.motionSensitivity; }),
            boxRow("RandBox", [](const FrameParams& p) { return p.live.dispatch.mosaic.randomTiles; }),
            boxRow("CBText", [](const FrameParams& p) { return p.live.dispatch.mosaic.text; }),
            boxRow("SmoothBox", [](const FrameParams& p) { return p.live.dispatch.mosaic.smooth; }),
            boxRow("CBRefresh", [](const FrameParams& p) { return p.live.dispatch.mosaic.staticMotion; }),
            boxRow("CBDetail", [](const FrameParams& p) { return p.live.dispatch.mosaic.detail; }),
            boxRow("CBFlipH", [](const FrameParams& p) { return p.live.dispatch.flipH; }),
            boxRow("CBFlipV", [](const FrameParams& p) { return p.live.dispatch.flipV; }),
            boxRow("MotBox", [](const FrameParams& p) { return p.live.dispatch.dynamicMotion; }),
            boxRow("LogoBox", [](const FrameParams& p) { return p.live.dispatch.logoWhenIdle; }),
            boxRow("FileSourceBox", [](const FrameParams& p) { return p.live.dispatch.fileSource; }),
            boxRow("RecBtn", [](const FrameParams& p) { return p.live.record; }),
            spinRow("RepeatEdit", [](const FrameParams& p) { return p.live.dispatch.mosaic.repeatDistance; }),
            spinRow("MaxUsesEdit", [](const FrameParams& p) { return p.live.dispatch.mosaic.maxUses; }),
            spinRow("IdleEdit", [](const FrameParams& p) { return p.live.dispatch.idleTimeout; }),
            spinRow("TileEdit", [](const FrameParams& p) { return p.tilesAcross; }),
            {"FilterBox", [&] { child<QComboBox>(form, "FilterBox")->setCurrentIndex(3); },
             [](const FrameParams& p) { return p.live.dispatch.outputType == vorlind::OutputType::FlipH; }},
            {"TextEdit", [&] { child<QLineEdit>(form, "TextEdit")->setText("Hello"); },
             [](const FrameParams& p) { return p.live.text == U"Hello "; }},
            {"RB169", [&] { box("RB169")->click(); },
             [](const FrameParams& p) {
                 // Both fields count: a fixed ratio must be set and the source ratio must be off,
                 // or the frames would still follow the source's shape.
                 return p.live.dispatch.videoRatio == 16.0f / 9.0f && !p.live.dispatch.sourceRatio;
             }},
            {"RBSource", [&] { box("RBSource")->click(); },
             [](const FrameParams& p) { return p.live.dispatch.sourceRatio; }},
        };
        for (const Row& row : rows) {
            // The snapshot is read directly after the change, without running the event loop, so
            // publishing has to happen while the change is handled.
            row.change();
            QVERIFY2(row.shows(form.frameParams()), row.control);
        }
    }

    void textBoxMakesTheOutputATextPage() {
        TForm1 form(options());
        form.show();
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);
        auto* text = child<QCheckBox>(form, "CBText");
        text->click();
        // The text mosaic exists as soon as the box is ticked, before any frame arrives, and is
        // gone again once it is unticked.
        QVERIFY(form.state().textMosaic != nullptr);
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
        const Picture& page = output(form);
        int white = 0, dark = 0;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                const Bgr c = page.pixel(x, y);
                // Paper is counted as pure white only. Letters count when all three channels are
                // below 100, so grey edges and light colours fall in neither group.
                if (c == Bgr{255, 255, 255}) ++white;
                if (c.r < 100 && c.g < 100 && c.b < 100) ++dark;
            }
        }
        QVERIFY2(white > page.width() * page.height() / 2, "the page is not white");
        QVERIFY2(dark > 0, "no letters on the page");
        text->click();
        QVERIFY(form.state().textMosaic == nullptr);
    }

    void pointerOverTheOutputMakesAMosaic_data() {
        QTest::addColumn<bool>("keepPointerOut");
        QTest::newRow("pointer toy") << false;
        QTest::newRow("mouse interaction off") << true;
    }
    void pointerOverTheOutputMakesAMosaic() {
        QFETCH(bool, keepPointerOut);
        TForm1 form(options());
        form.show();
        // A ticked box keeps the pointer out, so the flag goes in without being turned round.
        child<QCheckBox>(form, "CBMouse")->setChecked(keepPointerOut);
        auto* view = child<vorlind::ImageView>(form, "ImgViewDst");
        const Picture before = view->shown();
        QVERIFY(!allPixels(before, kTile));
        // The signal is sent by hand, so no real mouse is needed. Nothing waits afterwards, so the
        // mosaic has to be in the view when the signal's handling returns.
        emit view->pointerMoved(QPoint(view->width() / 2, view->height() / 2));
        if (keepPointerOut) {
            QVERIFY(view->shown() == before);
        } else {
            QCOMPARE(view->shown().width(), form.state().geometry.mosaicWidth);
            QVERIFY(allPixels(view->shown(), kTile));
        }
    }

    void clockTickDrawsTheSpeedChartAndTheDate() {
        TForm1 form(options());
        // The tick is called directly, so the test does not wait for a timer.
        form.ClockTimer();
        const Picture& chart = child<vorlind::ImageView>(form, "ImgProg")->picture();
        QCOMPARE(chart.width(), vorlind::SpeedChart::kWidth);
        QCOMPARE(chart.height(), vorlind::SpeedChart::kHeight);
        // No frame has been made yet, so the rate is zero. The date changes daily, so only its
        // leading space is checked.
        QCOMPARE(child<QLabel>(form, "FPSPanel")->text(), QString(" 0.0 fps"));
        QVERIFY(child<QLabel>(form, "DatePanel")->text().startsWith(' '));
    }

    void rateDisplaysFallToZeroOnceFramesStop() {
        using namespace std::chrono_literals;
        // The limit belongs to the shown side: at 1000 ms the rate still stands, at 1001 ms it is
        // zero.
        const std::pair<std::chrono::milliseconds, double> cases[] = {
            {0ms, 24.5}, {400ms, 24.5}, {1000ms, 24.5}, {1001ms, 0.0}, {60000ms, 0.0}};
        for (const auto& [since, shown] : cases) QCOMPARE(vorlind::app::shownFrameRate(24.5, since), shown);
    }

    void packageThatFallsBackShowsTheLibraryLoaded() {
        FormOptions o = options();
        parts_->libraries.libraryNames = {"CD covers", "Rainbow", "Food", "Paintings", "Mine"};
        parts_->libraries.loadInstead = 0;  // every package here falls back to the first library
        TForm1 form(o);
        auto* box = child<QComboBox>(form, "LibBox");
        QCOMPARE(box->count(), 5);
        // The load ends on another thread, so the spy has to exist before the choice is made, or
        // the signal could be missed.
        QSignalSpy finished(&form, &TForm1::libraryLoadFinished);
        box->setCurrentIndex(4);
        QVERIFY(finished.wait(60000));
        // The list moves from 4 back to 0, the library that was really loaded, and no message is
        // shown for it.
        QCOMPARE(box->currentIndex(), 0);
        QVERIFY(messages_.empty());
    }

    void libraryThatCannotLoadKeepsTheOneInUse() {
        TForm1 form(options());
        const int tiles = form.state().tileCount;
        QSignalSpy finished(&form, &TForm1::libraryLoadFinished);
        child<QComboBox>(form, "LibBox")->setCurrentIndex(1);
        // The signal also ends a failed load, so waiting for it works for both outcomes.
        QVERIFY(finished.wait(60000));
        QCOMPARE(messages_, std::vector<QString>{"Error: Library cannot be read."});
        QCOMPARE(form.state().tileCount, tiles);
        // The form is never shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the gauge itself was hidden.
        QVERIFY(child<QProgressBar>(form, "ProgGauge")->isHidden());
        QCOMPARE(child<QComboBox>(form, "LibBox")->currentIndex(), 1);  // the choice stays shown
    }

    // A library loads on its own thread: meanwhile the frames are made with the tile set in use and
    // the gauge runs; the new set takes over between two frames. Choices made while one loads wait,
    // and only the newest of them is loaded.
    void aLibraryLoadsWhileTheFramesKeepTheTilesInUse() {
        const Bgr second{10, 200, 30}, fourth{220, 20, 90};
        // Declared before the form so that it outlives it, since the loading uses it through a
        // pointer.
        vorlind::app::testing::LoadGate gate;
        parts_->libraries.gate = &gate;
        parts_->libraries.unreadablePosition = -1;
        // Positions 1 and 3 get a colour of their own, so the output tells which library's tiles
        // it was made with.
        parts_->libraries.sheets = {{1, Picture(48, 48, second)}, {3, Picture(48, 48, fourth)}};
        TForm1 form(options());
        form.show();
        child<QCheckBox>(form, "FileSourceBox")->click();
        child<QComboBox>(form, "FilterBox")->setCurrentIndex(1);  // Mosaic
        auto* box = child<QComboBox>(form, "LibBox");
        auto* gauge = child<QProgressBar>(form, "ProgGauge");
        QSignalSpy finished(&form, &TForm1::libraryLoadFinished);

        box->setCurrentIndex(1);
        // Waits until the loader has really begun and is held at the gate. From here until open()
        // the load of position 1 cannot end, so the checks between do not depend on timing.
        QVERIFY(gate.waitStarted(1));
        QVERIFY(form.libraryLoading());
        QVERIFY(!gauge->isHidden());
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
        QVERIFY(allPixels(output(form), kTile));
        box->setCurrentIndex(2);
        box->setCurrentIndex(3);
        // Position 0 was loaded when the form was made and position 1 is held at the gate, which
        // makes two. The choices of 2 and 3 have started nothing.
        QCOMPARE(parts_->libraries.loads.size(), std::size_t{2});  // the first load only, still running

        // Letting the first load go also lets the waiting choice start, so more than one finish
        // may come. The loop therefore waits until the form says that nothing is loading.
        gate.open();
        while (form.libraryLoading()) QVERIFY(finished.wait(60000));
        // Position 2 is absent: the choice of 3 replaced it while both were waiting.
        QCOMPARE(parts_->libraries.loads, (std::vector<int>{0, 1, 3}));
        QCOMPARE(box->currentIndex(), 3);
        QVERIFY(gauge->isHidden());
        QVERIFY(vorlind::app::testing::driveFileFrame(form, gradient(320, 240)));
        QVERIFY(allPixels(output(form), fourth));
        QVERIFY(messages_.empty());
    }
};

// Provides main() with the application object the widgets need. The class is declared in a source
// file, so the .moc file has to be included after it, or its Qt meta-object code would be missing.
QTEST_MAIN(MainFormFramesTest)
#include "main_form_frames_test.moc"
