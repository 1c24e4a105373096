// The Tools menu: the confirmations before the web site and the mail, the help page (which names every
// caption of the window and shows pictures that are there), and the about box with its version line.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/about_form.h"
#include "app/data_folder.h"
#include "app/main_form.h"
#include "camera/synthetic_camera.h"
#include "form_test_support.h"
#include "libraries/settings_file.h"

using vorlind::app::FormOptions;
using vorlind::app::TForm1;
using vorlind::app::TForm2;
using vorlind::app::testing::child;
namespace cam = vorlind::camera;

class ToolsMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    cam::testing::SyntheticSystem cameras_;
    QList<QUrl> opened_;
    QStringList asked_;
    bool answer_ = true;
    bool browser_ = true;  // whether a program takes the addresses opened

    std::unique_ptr<vorlind::app::testing::FakeParts> parts_;

    FormOptions options() {
        FormOptions o = parts_->options();
        o.cameraSystem = &cameras_;
        o.showMessage = [](vorlind::app::MessageKind, const QString&) {};
        o.openUrl = [this](const QUrl& address) {
            opened_.push_back(address);
            return browser_;
        };
        o.confirm = [this](const QString& text) {
            asked_.push_back(text);
            return answer_;
        };
        o.websiteAddress = "https://www.example.com/site";
        o.contactAddress = "someone@example.org";
        return o;
    }

    // A missing action ends the whole run through qFatal, since QVERIFY could only leave this
    // helper and the caller would go on.
    static void trigger(TForm1& form, const char* action) {
        QAction* a = form.findChild<QAction*>(action);
        if (a == nullptr) qFatal("no action %s", action);
        a->trigger();
    }

    enum class CaptionKind { MenuItems, Buttons, Labels, Tabs, FixedLists };

    static QString helpFolder() { return QString(VORLIND_SOURCE_DIR) + "/resources/help"; }

    static QString helpPage() {
        QFile page(helpFolder() + "/index.html");
        if (!page.open(QIODevice::ReadOnly)) qFatal("no help page");
        return QString::fromUtf8(page.readAll());
    }

    // The words of a caption as the page names them: without the menus' mnemonics, split where the form
    // spaces two parts apart ("Show logo when idle      time-out:"), and without a value that a label
    // shows after ": " ("Red: -4", "Cam: 640 x 480"). Parts without a letter ("!") say nothing.
    static QStringList captionParts(QString text) {
        // Removing each ampersand also handles the doubled form: "Save && exit" is left with two
        // blanks in the middle, which the split below turns into "Save" and "exit".
        text.remove('&');
        QStringList parts;
        for (QString part : text.split(QRegularExpression("\\s{2,}"), Qt::SkipEmptyParts)) {
            // Keeps what stands before the first ": ", so "Cam: 640 x 480" gives "Cam". A colon at
            // the very end has no blank after it and survives, as in "time-out:", hence the chop
            // that follows.
            part = part.section(": ", 0, 0).trimmed();
            if (part.endsWith(':')) part.chop(1);
            if (part.contains(QRegularExpression("\\p{L}"))) parts << part;
        }
        return parts;
    }

    // Shown in the main window itself, now or once its tab is chosen; the status bar shows states, not
    // captions.
    static bool userSees(const QWidget* w, const TForm1& form) {
        // The about box and other windows of their own have a different window() even when the
        // form owns them.
        if (w->window() != &form) return false;
        for (const QWidget* p = w; p != nullptr && p != &form; p = p->parentWidget()) {
            if (p->objectName() == "StatusBar1") return false;
            // QTabWidget keeps its pages in a QStackedWidget, which hides all but the current one.
            // That hiding is forgiven; a control hidden by itself inside such a page is still left
            // out.
            const bool tabPage = qobject_cast<const QStackedWidget*>(p->parentWidget()) != nullptr;
            if (p->isHidden() && !tabPage) return false;
        }
        return true;
    }

    static QStringList captionsOf(const TForm1& form, CaptionKind kind) {
        QStringList captions;
        switch (kind) {
            case CaptionKind::MenuItems:
                for (const QAction* a : form.findChildren<QAction*>())
                    if (a->isVisible()) captions += captionParts(a->text());
                break;
            case CaptionKind::Buttons:
                for (const QAbstractButton* b : form.findChildren<QAbstractButton*>())
                    if (userSees(b, form)) captions += captionParts(b->text());
                break;
            case CaptionKind::Labels:
                for (const QLabel* l : form.findChildren<QLabel*>())
                    if (userSees(l, form)) captions += captionParts(l->text());
                break;
            case CaptionKind::Tabs:
                for (const QTabWidget* pages : form.findChildren<QTabWidget*>())
                    for (int i = 0; i < pages->count(); ++i) captions += captionParts(pages->tabText(i));
                break;
            case CaptionKind::FixedLists:
                for (const char* name : {"FilterBox", "LibBox"}) {
                    const auto* box = form.findChild<QComboBox*>(name);
                    for (int i = 0; i < box->count(); ++i) captions += captionParts(box->itemText(i));
                }
                break;
        }
        return captions;
    }

  private slots:
    void init() {
        parts_ = std::make_unique<vorlind::app::testing::FakeParts>();
        home_ = vorlind::app::testing::freshDataHome();
        opened_.clear();
        asked_.clear();
        cameras_.devices.clear();
    }

    void versionText_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("program") << "3.0.0.34"
                                 << "3.0b34";
        QTest::newRow("four-digit build shows three") << "3.0.0.1234"
                                                      << "3.0b123";
        QTest::newRow("other minor") << "2.7.1.5"
                                     << "2.7b5";
        QTest::newRow("too few dots") << "3.0.34"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void versionText() {
        QFETCH(QString, value);
        QFETCH(QString, text);
        QCOMPARE(vorlind::app::versionText(value), text);
    }

    void confirmationsOpenOnlyOnOk_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("address");
        QTest::newRow("website") << "WebsiteItem"
                                 << "Your default web-browser now be started. Press \"OK\" to continue."
                                 << "https://www.example.com/site";
        QTest::newRow("contact") << "ContactItem"
                                 << "Your e-mail client will now be started. Press \"OK\" to continue."
                                 << "mailto:someone@example.org?subject=Comment on Vorlind!&body=My comment:";
    }
    // Refusal comes first: the question must have been asked once with nothing opened. The same
    // form is then asked again with consent, so exactly one address proves that the first round
    // left none behind.
    void confirmationsOpenOnlyOnOk() {
        QFETCH(QString, action);
        QFETCH(QString, question);
        QFETCH(QString, address);
        TForm1 form(options());
        answer_ = false;
        trigger(form, action.toLatin1().constData());
        QCOMPARE(asked_, QStringList{question});
        QVERIFY(opened_.isEmpty());
        answer_ = true;
        trigger(form, action.toLatin1().constData());
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_.front(), QUrl(address));
    }

    void addressesFromTheSettingsFileWin() {
        const std::filesystem::path file = vorlind::settingsFilePath(vorlind::app::dataFolder().string());
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the form is built and can read it.
        std::ofstream(file) << "[Contact]\nWebsite=https://mosaic.example.net/\nMail=desk@example.net\n";
        TForm1 form(options());
        answer_ = true;
        trigger(form, "WebsiteItem");
        trigger(form, "ContactItem");
        QCOMPARE(opened_.size(), 2);
        QCOMPARE(opened_[0], QUrl("https://mosaic.example.net/"));
        QCOMPARE(opened_[1], QUrl("mailto:desk@example.net?subject=Comment on Vorlind!&body=My comment:"));
    }

    void helpOpensTheShippedPageWithoutAsking() {
        TForm1 form(options());
        trigger(form, "HelpItem");
        QVERIFY(asked_.isEmpty());
        QCOMPARE(opened_.size(), 1);
        QVERIFY(opened_.front().isLocalFile());
        QVERIFY(opened_.front().toLocalFile().endsWith("/help/index.html"));
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
    }

    // Without a program for it, the help page's place is said, so that it can be opened by hand; and
    // the Camera menu without a camera says so rather than doing nothing.
    void nothingThatCannotActIsSilent() {
        browser_ = false;
        TForm1 form(options());
        form.show();
        trigger(form, "HelpItem");
        QString said = form.statusBar()->currentMessage();
        QVERIFY2(said.startsWith("Warning: no program opens the help page; it is /"), qPrintable(said));
        QVERIFY(said.endsWith("/help/index.html"));
        for (const char* item : {"SourceItem", "FormatItem", "PropertiesItem"}) {
            form.statusBar()->clearMessage();
            trigger(form, item);
            QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Warning: no camera found."));
        }
    }

    // Every caption a user can meet in the window is named in the help page: a control added or renamed
    // without a word there fails here.
    void helpPageNamesEveryCaption_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("menus and their items") << int(CaptionKind::MenuItems);
        QTest::newRow("buttons and boxes") << int(CaptionKind::Buttons);
        QTest::newRow("labels") << int(CaptionKind::Labels);
        QTest::newRow("tabs") << int(CaptionKind::Tabs);
        QTest::newRow("output types and built-in libraries") << int(CaptionKind::FixedLists);
    }
    void helpPageNamesEveryCaption() {
        QFETCH(int, kind);
        // The captions of the running state need a camera to start, and the list is filled before
        // the form is built with a pointer to it.
        cameras_.devices = {cam::testing::SyntheticInfo("Desk camera", {{cam::testing::kYuyv, 640, 480}})};
        TForm1 form(options());
        form.show();
        form.ClockTimer();  // the rate displays as they read from the first second on
        // The captions as a new user first sees them, then with the camera running (its button reads
        // otherwise and the record button shows).
        QStringList captions = captionsOf(form, CaptionKind(kind));
        child<QPushButton>(form, "StartBtn")->click();
        // Guards the second collection: if the camera had not started, the idle captions would be
        // gathered twice and the check would pass without the running ones.
        QVERIFY(!child<QPushButton>(form, "RecBtn")->isHidden());
        captions += captionsOf(form, CaptionKind(kind));
        QVERIFY(!captions.isEmpty());
        const QString html = helpPage();
        QStringList missing;
        // The search is case-sensitive and runs over the raw HTML, so a caption broken up by tags
        // or a line break on the page does not count as named.
        for (const QString& caption : captions)
            if (!html.contains(caption) && !missing.contains(caption)) missing << caption;
        QVERIFY2(missing.isEmpty(), qPrintable("not in the help page: " + missing.join(" | ")));
    }

    // The pictures the page shows are there and readable, and the help folder ships no picture the page
    // has dropped.
    void helpPagePicturesAreThereAndUsed() {
        const QDir folder(helpFolder());
        QStringList shown;
        const QRegularExpression source("<img\\b[^>]*\\bsrc=\"([^\"]+)\"");
        for (auto m = source.globalMatch(helpPage()); m.hasNext();) {
            const QString file = m.next().captured(1);
            QVERIFY2(!file.contains('/') && !file.contains(':'),
                     qPrintable(file + " lies outside the help folder"));
            QVERIFY2(!QImage(folder.filePath(file)).isNull(), qPrintable(file + " is missing or unreadable"));
            if (!shown.contains(file)) shown << file;
        }
        // Two empty lists would compare equal below.
        QVERIFY(!shown.isEmpty());
        QStringList shipped =
            folder.entryList({"*.jpg", "*.jpeg", "*.png", "*.gif", "*.svg", "*.webp"}, QDir::Files);
        // One list is in page order and the other in directory order, so both are sorted the same
        // way before the comparison, which then catches missing and surplus files alike.
        shown.sort();
        shipped.sort();
        QCOMPARE(shipped, shown);
    }

    void aboutUsToggles() {
        TForm1 form(options());
        form.show();
        TForm2* about = form.aboutForm();
        QVERIFY(about != nullptr);
        QVERIFY(!about->isVisible());
        QCOMPARE(about->windowTitle(), QString("About Vorlind!"));
        QCOMPARE(about->size(), QSize(363, 63));
        trigger(form, "AboutItem");
        QVERIFY(about->isVisible());
        QCOMPARE(about->versionLine(), QString("Vorlind! version 3.0b34"));
        trigger(form, "AboutItem");
        QVERIFY(!about->isVisible());
        // A click on the emblem hides it too.
        trigger(form, "AboutItem");
        QVERIFY(about->isVisible());
        // Sends press and release straight to the widget, so the result can be checked on the next
        // line.
        QTest::mouseClick(about->emblem(), Qt::LeftButton);
        QVERIFY(!about->isVisible());
    }
};

// QTEST_MAIN supplies the QApplication that widgets need; the moc file is included because the
// Q_OBJECT class is defined in this source.
QTEST_MAIN(ToolsMenuTest)
#include "tools_menu_test.moc"
