// The Tools menu: the confirmations before the web site and the mail, the help page, and the about box
// with its version line.
#include <QAction>
#include <QMenu>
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
namespace cam = vorlind::camera;

class ToolsMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;
    cam::testing::SyntheticSystem cameras_;
    QList<QUrl> opened_;
    QStringList asked_;
    bool answer_ = true;

    FormOptions options() {
        FormOptions o;
        o.loadLibrary = vorlind::app::testing::loadSmallLibrary;
        o.cameraSystem = &cameras_;
        o.showMessage = [](vorlind::app::MessageKind, const QString&) {};
        o.openUrl = [this](const QUrl& address) { opened_.push_back(address); };
        o.confirm = [this](const QString& text) {
            asked_.push_back(text);
            return answer_;
        };
        o.websiteAddress = "https://www.example.com/site";
        o.contactAddress = "someone@example.org";
        return o;
    }

    static void trigger(TForm1& form, const char* action) {
        QAction* a = form.findChild<QAction*>(action);
        if (a == nullptr) qFatal("no action %s", action);
        a->trigger();
    }

  private slots:
    void init() {
        home_ = vorlind::app::testing::freshDataHome();
        opened_.clear();
        asked_.clear();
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
        // The shipped page describes every visible menu entry.
        QFile page(QString(VORLIND_SOURCE_DIR) + "/resources/help/index.html");
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        for (QAction* a : form.findChildren<QAction*>()) {
            if (!a->isVisible() || a->text().isEmpty() || a->menu() != nullptr) continue;
            const QString text = a->text().remove('&');  // the menus' mnemonics
            QVERIFY2(html.contains(text), qPrintable(text));
        }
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
        QTest::mouseClick(about->emblem(), Qt::LeftButton);
        QVERIFY(!about->isVisible());
    }
};

QTEST_MAIN(ToolsMenuTest)
#include "tools_menu_test.moc"
