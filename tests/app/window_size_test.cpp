// The main window on a screen smaller than its designed size (1024 x 768, as a mirrored projector):
// it fits the screen with every control inside, and maximised it gives the room to the output view.
#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::TForm1;
using vorlind::app::testing::child;

// Both tests build the real form on the small screen that main() sets up, then measure widgets
// once the window is exposed. The first looks at positions in the window's normal state, the
// second compares the output view before and after maximising.
class WindowSizeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    vorlind::app::testing::FakeParts parts_;

    vorlind::app::FormOptions options() { return parts_.quietOptions(cameras_); }

  private slots:
    void init() { home_ = vorlind::app::testing::freshDataHome(); }

    void fitsTheScreenWithEveryControlInside() {
        // Guards the setup: on another screen size the limits below would prove nothing.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 768));
        TForm1 form(options());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.width() <= 1024);
        QVERIFY(form.height() <= 768);
        // Everything the user needs on the visible pages lies inside the window.
        for (const char* name :
             {"CBHide", "FullScreenBtn", "StartBtn", "PageControl2", "ImgViewDst", "DatePanel"}) {
            auto* w = child<QWidget>(form, name);
            // A widget's own position is relative to its parent, so its corner is mapped to the
            // form. A control 100 wide at x = 950 would end at 1049 and fail in a window 1024
            // wide.
            const QRect inForm(w->mapTo(&form, QPoint(0, 0)), w->size());
            QVERIFY2(form.rect().contains(inForm), qPrintable(QString(name) + " lies outside the window"));
        }
        QMenuBar* menus = form.menuBar();
        for (QAction* menu : menus->actions())
            QVERIFY2(menus->rect().contains(menus->actionGeometry(menu)), qPrintable(menu->text()));
    }

    void maximisedTheOutputViewGrows() {
        TForm1 form(options());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize before = child<QWidget>(form, "ImgViewDst")->size();
        form.showMaximized();
        // The state and the new layout may arrive through later events, so both are polled.
        QTRY_VERIFY(form.isMaximized());
        // Growth in either direction is enough.
        QTRY_VERIFY(child<QWidget>(form, "ImgViewDst")->width() > before.width() ||
                    child<QWidget>(form, "ImgViewDst")->height() > before.height());
    }
};

int main(int argc, char** argv) {
    // Must come before QApplication, which loads the platform plugin as it is constructed; hence a
    // main() written out here.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VORLIND_SOURCE_DIR "/tests/app/small_screen.json");
    QApplication app(argc, argv);
    WindowSizeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_size_test.moc"
