// The presentation window: the output view moved out of the main window and back, the window's border
// and size, and the pointer over the output.
#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::FormOptions;
using vorlind::app::TForm1;
using vorlind::app::testing::child;
namespace cam = vorlind::camera;

// Drives the main form through its real buttons, check boxes and key events, and checks where the
// output view ends up and how the window holding it looks. Each test builds its own form from
// options(), shows it, opens the presentation and then compares parents, flags, sizes and cursor
// shapes. Qt Test calls init() before every test function, which renews the data folder and the
// fake parts that options() reads. The synthetic camera system is shared by all tests.
class PresentationTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    cam::testing::SyntheticSystem cameras_;

    // Null until init() has run; options() dereferences it, so a form can only be built inside a
    // test function.
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    // Starts from the fakes' options, points the form at the shared cameras and swallows messages,
    // so none is shown through this callback during a test.
    FormOptions options() {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [](vorlind::app::MessageKind, const QString&) {};
        return o;
    }

    static QWidget* viewPanel(TForm1& form) { return child<QWidget>(form, "ViewPanel"); }
    static vorlind::ImageView* output(TForm1& form) { return child<vorlind::ImageView>(form, "ImgViewDst"); }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
    }

    void fullScreenTwiceDoesNothingMore() {
        TForm1 form(options());
        form.show();
        QVERIFY(!form.presenting());
        // window() gives the top-level ancestor, so this tells which window holds the panel
        // however deeply it is nested.
        QCOMPARE(viewPanel(form)->window(), &form);
        auto* button = child<QPushButton>(form, "FullScreenBtn");
        button->click();
        QVERIFY(form.presenting());
        QWidget* screen = form.screenWindow();
        QCOMPARE(viewPanel(form)->window(), screen);
        QCOMPARE(screen->size(), QSize(800, 600));
        // A title of its own, for the task bar.
        QVERIFY(screen->windowTitle().startsWith(form.windowTitle()));
        // startsWith() alone would accept an identical title; both checks together demand
        // something added after it.
        QVERIFY(screen->windowTitle() != form.windowTitle());
        QVERIFY(!(screen->windowFlags() & Qt::FramelessWindowHint));
        QCOMPARE(output(form)->background(), QColor(Qt::black));
        // A second click leaves the open window as it is.
        screen->resize(500, 400);
        // 500 x 400 differs from the opening 800 x 600, so a click that set the window up again
        // would show in the size.
        button->click();
        QVERIFY(form.presenting());
        QCOMPARE(screen->size(), QSize(500, 400));
        QCOMPARE(viewPanel(form)->window(), screen);
    }

    void borderlessToggledWhileOpen() {
        TForm1 form(options());
        form.show();
        child<QPushButton>(form, "FullScreenBtn")->click();
        QWidget* screen = form.screenWindow();
        auto* border = child<QCheckBox>(form, "CBBorder");
        border->click();
        QVERIFY(border->isChecked());
        // Qt hides a visible window when its flags change, so it must have been shown again after
        // the toggle.
        QVERIFY(screen->isVisible());
        QVERIFY(screen->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(screen->windowState() & Qt::WindowFullScreen);
        QCOMPARE(screen->geometry(), form.screen()->geometry());
        border->click();
        QVERIFY(screen->isVisible());
        QVERIFY(!(screen->windowFlags() & Qt::FramelessWindowHint));
        // The mask covers both states: going back to a border must leave neither behind.
        QVERIFY(!(screen->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
        QCOMPARE(screen->size(), QSize(800, 600));
        const QPoint centre = form.screen()->availableGeometry().center();
        // Integer centres round: a span of 800 starting at 0 has its centre at 399. One pixel off
        // on both axes gives a length of 2 and still passes.
        QVERIFY((screen->geometry().center() - centre).manhattanLength() <= 2);
    }

    void borderlessChosenBeforeOpening() {
        TForm1 form(options());
        form.show();
        // With nothing open yet, the click may only be remembered; it takes effect when the window
        // opens.
        child<QCheckBox>(form, "CBBorder")->click();
        QVERIFY(!form.presenting());
        child<QPushButton>(form, "FullScreenBtn")->click();
        QVERIFY(form.screenWindow()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(form.screenWindow()->windowState() & Qt::WindowFullScreen);
    }

    void hiddenPointerThenEscRestoresIt() {
        TForm1 form(options());
        form.show();
        QVERIFY(child<QCheckBox>(form, "CBHide")->isChecked());
        child<QPushButton>(form, "FullScreenBtn")->click();
        QCOMPARE(output(form)->cursor().shape(), Qt::BlankCursor);
        QTest::keyClick(form.screenWindow(), Qt::Key_Escape);
        QVERIFY(!form.presenting());
        QCOMPARE(viewPanel(form)->window(), &form);
        // Stricter than window(): the panel must be back under its own parent, not just somewhere
        // in the main form.
        QCOMPARE(viewPanel(form)->parentWidget(), child<QWidget>(form, "Panel3"));
        QCOMPARE(output(form)->cursor().shape(), Qt::ArrowCursor);
        // The background stays black after leaving.
        QCOMPARE(output(form)->background(), QColor(Qt::black));
    }

    void otherKeysAndEscWhileHiddenDoNothing() {
        TForm1 form(options());
        form.show();
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(!form.presenting());
        QCOMPARE(viewPanel(form)->parentWidget(), child<QWidget>(form, "Panel3"));
        child<QPushButton>(form, "FullScreenBtn")->click();
        QTest::keyClick(form.screenWindow(), Qt::Key_A);
        QVERIFY(form.presenting());
        QCOMPARE(viewPanel(form)->window(), form.screenWindow());
    }

    // The output fills the presentation window edge to edge, without the frame it has in the main window.
    void presentationHasNoFrameAndF11TogglesIt() {
        TForm1 form(options());
        form.show();
        // The same panel is moved between the windows, so this pointer serves before, during and
        // after the presentation.
        auto* panel = child<QFrame>(form, "ViewPanel");
        QVERIFY(panel->frameWidth() > 0);
        QTest::keyClick(&form, Qt::Key_F11);
        QVERIFY(form.presenting());
        QCOMPARE(panel->frameWidth(), 0);
        // A frame left on would make the output smaller, for instance 798 x 598 in an 800 x 600
        // window with a frame of 1.
        QCOMPARE(output(form)->size(), form.screenWindow()->size());
        QTest::keyClick(form.screenWindow(), Qt::Key_F11);
        QVERIFY(!form.presenting());
        QCOMPARE(panel->parentWidget(), child<QWidget>(form, "Panel3"));
        QVERIFY(panel->frameWidth() > 0);
    }

    void closingTheWindowBringsTheViewBack() {
        TForm1 form(options());
        form.show();
        child<QPushButton>(form, "FullScreenBtn")->click();
        form.screenWindow()->close();
        QVERIFY(!form.presenting());
        QCOMPARE(viewPanel(form)->window(), &form);
        // Reparenting hides a widget in Qt, so being back in the main form is not enough: it must
        // also have been shown.
        QVERIFY(viewPanel(form)->isVisible());
        // And it can be opened again.
        child<QPushButton>(form, "FullScreenBtn")->click();
        QVERIFY(form.presenting());
        QCOMPARE(viewPanel(form)->window(), form.screenWindow());
    }

    void hideMouseActsInBothWindows() {
        TForm1 form(options());
        form.show();
        auto* hide = child<QCheckBox>(form, "CBHide");
        // The box starts checked, so the first click turns hiding off and the later one turns it
        // on again.
        hide->click();  // off
        QCOMPARE(output(form)->cursor().shape(), Qt::ArrowCursor);
        child<QPushButton>(form, "FullScreenBtn")->click();
        QCOMPARE(output(form)->cursor().shape(), Qt::ArrowCursor);
        hide->click();  // on, while presenting
        QCOMPARE(output(form)->cursor().shape(), Qt::BlankCursor);
    }
};

// Supplies main() with a QApplication, which widgets need.
QTEST_MAIN(PresentationTest)
#include "presentation_test.moc"
