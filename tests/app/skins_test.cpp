// The skins: every skin gives a complete style sheet, the skin dialog's answer is applied and stored,
// a cancelled dialog changes nothing, and the client area stays as designed.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "app/skins.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::FormOptions;
using vorlind::app::TForm1;
namespace cam = vorlind::camera;

class SkinsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    cam::testing::SyntheticSystem cameras_;
    int answer_ = -1;
    // Starts at -2, which is neither a skin index nor the -1 of a cancelled dialog, so a dialog
    // that was never asked shows up in a comparison.
    int askedWith_ = -2;

    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    // The callback captures this and reads answer_ when it is called, so a test may change the
    // answer after the form is built. The form gets a pointer to cameras_, which outlives it
    // because the forms are locals of the tests.
    FormOptions options() {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [](vorlind::app::MessageKind, const QString&) {};
        o.chooseSkin = [this](int current) {
            askedWith_ = current;
            return answer_;
        };
        return o;
    }

    // Takes the menu's preferred height off the form's height. With a menu hint of 20 the form
    // must be 633 high to give 613, and a skin that raises the hint to 24 must raise the form to
    // 637.
    static QSize clientSize(TForm1& form) {
        return {form.width(), form.height() - form.menuWidget()->sizeHint().height()};
    }

  private slots:
    void init() {
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        home_ = vorlind::app::testing::freshDataHome();
        answer_ = -1;
        askedWith_ = -2;
    }

    void everySkinIsACompleteSheet() {
        QCOMPARE(vorlind::app::skinNames().size(), TForm1::kSkinCount);
        QCOMPARE(vorlind::app::skinNames().at(2), QString("Snow leopard"));
        QSet<QString> sheets;
        for (int i = 0; i < TForm1::kSkinCount; ++i) {
            const QString sheet = vorlind::app::skinStyleSheet(i);
            QVERIFY2(!sheet.isEmpty(), qPrintable(QString::number(i)));
            // Every colour of the template is filled in.
            QVERIFY2(!sheet.contains('@'), qPrintable(vorlind::app::skinNames().at(i)));
            sheets.insert(sheet);
        }
        // The set drops equal sheets, so two skins with the same sheet would make it smaller than
        // the count.
        QCOMPARE(sheets.size(), TForm1::kSkinCount);
        QVERIFY(vorlind::app::skinStyleSheet(-1).isEmpty());
        QVERIFY(vorlind::app::skinStyleSheet(TForm1::kSkinCount).isEmpty());
    }

    // Every status bar text fits its panel and every panel lies inside the window; the picture views
    // paint the skin's button face, not a colour of another look.
    static void checkNothingClipped(TForm1& form, int skin) {
        // Lets pending layout and style events run first, as the geometry read below could
        // otherwise still belong to the skin before.
        QApplication::processEvents();
        auto* bar = form.findChild<QStatusBar*>("StatusBar1");
        QVERIFY(bar != nullptr);
        for (QLabel* label : bar->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            const QRect box = label->geometry();
            // QRect::right() is x + width - 1: in a bar 1061 wide, a label at 900 with width 161
            // ends at 1060 and just passes.
            QVERIFY2(box.right() < bar->width(), qPrintable(QString("skin %1: %2 ends at %3 of %4")
                                                                .arg(skin)
                                                                .arg(label->objectName())
                                                                .arg(box.right())
                                                                .arg(bar->width())));
            const int advance = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(advance <= label->contentsRect().width(),
                     qPrintable(QString("skin %1: %2 cut").arg(skin).arg(label->objectName())));
            // Text that runs into the window's edge reads as cut even when it fits its panel.
            const int textEnd = label->alignment() & Qt::AlignRight
                                    ? box.right()
                                    : box.x() + label->contentsRect().x() + advance;
            // In the same bar the text has to end at 1057 or earlier, which for right-aligned
            // labels is stricter than the panel check above.
            QVERIFY2(textEnd < bar->width() - 3,
                     qPrintable(QString("skin %1: %2 touches the edge").arg(skin).arg(label->objectName())));
        }
        QCOMPARE(form.findChild<vorlind::ImageView*>("ImgViewSrc")->background(),
                 vorlind::app::skinColour(skin, "button"));
    }

    void theStoredSkinIsAppliedAtStart() {
        TForm1 form(options());
        QCOMPARE(form.skinIndex(), 2);
        QCOMPARE(qApp->styleSheet(), vorlind::app::skinStyleSheet(2));
    }

    void aChosenSkinKeepsTheClientArea() {
        TForm1 form(options());
        form.show();
        answer_ = 9;
        form.findChild<QAction*>("SkinItem")->trigger();
        QCOMPARE(askedWith_, 2);
        QCOMPARE(form.skinIndex(), 9);
        QCOMPARE(form.appliedSkin(), 9);
        QCOMPARE(qApp->styleSheet(), vorlind::app::skinStyleSheet(9));
        QCOMPARE(clientSize(form), QSize(1061, 613));
        // Every other skin keeps it too; VORLIND_SKIN_SHOTS names a folder for a picture of each.
        const QString shots = qEnvironmentVariable("VORLIND_SKIN_SHOTS");
        for (int i = 0; i < TForm1::kSkinCount; ++i) {
            answer_ = i;
            form.findChild<QAction*>("SkinItem")->trigger();
            QCOMPARE(form.appliedSkin(), i);
            QCOMPARE(clientSize(form), QSize(1061, 613));
            if (!shots.isEmpty()) QVERIFY(form.grab().save(QString("%1/skin%2.png").arg(shots).arg(i)));
            checkNothingClipped(form, i);
        }
        answer_ = 9;
        form.findChild<QAction*>("SkinItem")->trigger();
        // Stored with the settings.
        QVERIFY(form.SaveConfiguration());
        // A second copy beside the first, which it does not ask about.
        FormOptions second = options();
        second.unattended = true;
        TForm1 again(second);
        QCOMPARE(again.skinIndex(), 9);
    }

    void cancelChangesNothing() {
        TForm1 form(options());
        answer_ = -1;
        form.findChild<QAction*>("SkinItem")->trigger();
        QCOMPARE(form.skinIndex(), 2);
        QCOMPARE(qApp->styleSheet(), vorlind::app::skinStyleSheet(2));
    }
};

QTEST_MAIN(SkinsTest)
#include "skins_test.moc"
