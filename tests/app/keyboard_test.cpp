// The window from the keyboard alone: every control of every tab is reached by Tab, every bar moves
// with the arrow keys and shows its value, and the Colours tab's Reset works from the keyboard.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"

using vorlind::app::FormOptions;
using vorlind::app::TForm1;
using vorlind::app::testing::child;

namespace {

// The controls of a page a user works with.
bool isControl(QWidget* w) {
    // Spin boxes are accepted here, before the line edit check, so a spin box counts once through
    // itself and its inner editor is left out below.
    if (qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w))
        return true;
    // A spin box contains a QLineEdit that hands its focus to the box. Counted as a control of its
    // own, it would be a stop that Tab never reports, and the test would fail for it.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return !edit->isReadOnly() && !qobject_cast<QSpinBox*>(w->parentWidget());
    return qobject_cast<QAbstractButton*>(w) != nullptr;
}

// Where Tab stops for a control: a group of radio buttons is one stop (Tab enters the group, the arrow
// keys move among its buttons), every other control its own.
QObject* stopOf(QWidget* w) {
    // Auto-exclusive buttons with the same parent form one group, so the parent stands for them
    // all: three such buttons in one box give one stop. A null widget passes through as null,
    // which the caller looks up without finding it.
    auto* radio = qobject_cast<QRadioButton*>(w);
    return radio != nullptr && radio->autoExclusive() ? radio->parent() : w;
}

}  // namespace

// Each test builds its own window and needs it active, since key presses are sent to the widget
// that has the focus and focus is given in the active window.
class KeyboardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    vorlind::camera::testing::SyntheticSystem cameras_;
    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    FormOptions options() { return parts_->quietOptions(cameras_); }

  private slots:
    void init() {
        // The new folder is made before the assignment deletes the previous one, so each test
        // starts with a data folder of its own.
        home_ = vorlind::app::testing::freshDataHome();
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
    }

    void everyControlOfEveryTabIsReachedByTab() {
        TForm1 form(options());
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* pages = child<QTabWidget>(form, "PageControl2");
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            // Keyed by stop, so controls that share a stop take one entry. The name written last
            // stays, and it is used just for the failure message.
            std::map<QObject*, QString> wanted;  // each stop, with a control's name
            for (QWidget* w : pages->currentWidget()->findChildren<QWidget*>())
                if (isControl(w) && w->isVisible() && w->isEnabled()) wanted[stopOf(w)] = w->objectName();
            // An empty page would pass the loop below without testing anything.
            QVERIFY(!wanted.empty());
            // The walk starts from the tab bar, a known place outside the page, whatever had the
            // focus on the page before.
            pages->tabBar()->setFocus();
            // Round the whole focus chain once.
            std::set<QObject*> reached;
            // Ends as soon as all the wanted stops are found. The limit of 200 key presses ends it
            // when a stop cannot be reached, and the check below then names that stop.
            for (int step = 0; step < 200 && reached.size() < wanted.size(); ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                // Tab also passes widgets outside the page, such as the tab bar itself; they are
                // not in the wanted map and are skipped.
                if (QWidget* at = QApplication::focusWidget(); wanted.count(stopOf(at)) != 0)
                    reached.insert(stopOf(at));
            }
            for (const auto& [stop, name] : wanted)
                QVERIFY2(reached.count(stop) != 0, qPrintable(pages->tabText(page) + ": " + name));
        }
    }

    void barsMoveWithTheArrowKeysAndShowTheirValue_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("label");  // where the value shows
        QTest::newRow("quality") << "TabQuality"
                                 << "QBar"
                                 << "QBarValue";
        QTest::newRow("distance") << "TabQuality"
                                  << "DistBar"
                                  << "DistBarValue";
        QTest::newRow("blend") << "TabQuality"
                               << "BlendBar"
                               << "BlendBarValue";
        QTest::newRow("dynamic motion") << "TabMotion"
                                        << "MotBar"
                                        << "MotBarValue";
        QTest::newRow("static motion") << "TabMotion"
                                       << "RefreshBar"
                                       << "RefreshBarValue";
        QTest::newRow("saturation") << "TabColours"
                                    << "SatBar"
                                    << "Label19";
        QTest::newRow("red") << "TabColours"
                             << "RedBar"
                             << "RedLbl";
    }
    void barsMoveWithTheArrowKeysAndShowTheirValue() {
        QFETCH(QString, tab);
        QFETCH(QString, bar);
        QFETCH(QString, label);
        TForm1 form(options());
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* pages = child<QTabWidget>(form, "PageControl2");
        // The bar's page must be the current one, because a widget on a hidden page does not
        // receive the focus.
        pages->setCurrentWidget(child<QWidget>(form, tab.toLatin1().constData()));
        auto* b = child<QScrollBar>(form, bar.toLatin1().constData());
        b->setFocus();
        QCOMPARE(QApplication::focusWidget(), b);
        // Leaves room for one step to the right. With a maximum of 100 and a step of 1, a bar at
        // 100 starts from 99; a bar below its maximum starts where it is.
        const int before = b->value() == b->maximum() ? b->maximum() - b->singleStep() : b->value();
        b->setValue(before);
        QTest::keyClick(b, Qt::Key_Right);
        QCOMPARE(b->value(), before + b->singleStep());
        QTest::keyClick(b, Qt::Key_Left);
        QCOMPARE(b->value(), before);
        QTest::keyClick(b, Qt::Key_PageUp);
        // PageUp raises the value of a scroll bar, and the bar stops at its maximum. From 95 with
        // a page step of 10 and a maximum of 100 the expected value is 100.
        QCOMPARE(b->value(), std::min(b->maximum(), before + b->pageStep()));
        auto* shown = child<QLabel>(form, label.toLatin1().constData());
        // Compares just the end of the text, because a label can carry a caption before the
        // number, as "Red: 0" does.
        QVERIFY2(shown->text().endsWith(QString::number(b->value())), qPrintable(shown->text()));
    }

    void colourResetFromTheKeyboard() {
        TForm1 form(options());
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const char* bars[] = {"SatBar", "ContrastBar", "RedBar", "GreenBar", "BlueBar"};
        // Moves all five bars away from zero first, so that the zeros checked at the end can come
        // only from the reset.
        for (const char* name : bars) child<QScrollBar>(form, name)->setValue(20);
        auto* reset = child<QAbstractButton>(form, "ColourResetBtn");
        child<QTabWidget>(form, "PageControl2")->setCurrentWidget(child<QWidget>(form, "TabColours"));
        reset->setFocus();
        // Space presses a focused button, so no mouse event takes part.
        QTest::keyClick(reset, Qt::Key_Space);
        for (const char* name : bars) QCOMPARE(child<QScrollBar>(form, name)->value(), 0);
        // The label must follow a value set by the reset too, not just one set by a key on the
        // bar.
        QCOMPARE(child<QLabel>(form, "RedLbl")->text(), QStringLiteral("Red: 0"));
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
