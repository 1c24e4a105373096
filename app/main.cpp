// The program entry: the command line (--help, --version, --presentation, --screen), the application with its
// name, version and icon, the window (which makes the program's parts), the message loop.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <cstring>

#include "app/about_form.h"
#include "app/main_form.h"
#include "app/shutdown_signals.h"
#include "app/snapshot_drive.h"
#include "pipeline/ffmpeg_log.h"

namespace {

// The id of the desktop entry and of the icons in the icon theme.
constexpr const char* kDesktopId = "com.example.Vorlind";

void describeApplication() {
    QCoreApplication::setApplicationName("Vorlind");
    // --version prints the build number as vorlind-cli does; the about box keeps its short form.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vorlind::app::kProgramVersion));
}

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Turns a live camera picture, or a video file playing in a loop, into a photomosaic in real time.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({"presentation", "Starts straight into the show as the settings keep it."});
    parser.addOption({"screen", "The presentation's screen, by name.", "name"});
}

// --help and --version print and end before anything else: no window, no display needed, no data
// folder laid down.
bool asksForInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    vorlind::routeFfmpegLog();
    if (asksForInformation(argc, argv)) {
        QCoreApplication core(argc, argv);
        describeApplication();
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(core);  // prints and exits
        return 0;
    }

    QApplication application(argc, argv);
    describeApplication();
    // The task bar shows the window's caption; a display name equal to it is not appended to it again.
    QApplication::setApplicationDisplayName("Vorlind!");
    QGuiApplication::setDesktopFileName(kDesktopId);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/icons/vorlind-%1.png").arg(size));
    QApplication::setWindowIcon(QIcon::fromTheme(kDesktopId, icon));
    vorlind::app::FormOptions options;
    {
        // Unknown options end the program with a message, before the window opens.
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(application);
        options.presentation = parser.isSet("presentation");
        options.screen = parser.value("screen");
    }

    // A shutdown, a logout or Ctrl+C ends the program as "Exit" does. One that comes while the window
    // is still being made (perhaps asking whether to start beside another copy) waits for it.
    vorlind::app::ShutdownSignals shutdownSignals;
    QPointer<vorlind::app::TForm1> window;
    bool signalled = false;
    QObject::connect(&shutdownSignals, &vorlind::app::ShutdownSignals::received, [&window, &signalled] {
        if (window) {
            window->closeBySignal();
            return;
        }
        signalled = true;
        if (QWidget* question = QApplication::activeModalWidget()) question->close();
    });

    vorlind::app::TForm1 form(options);
    if (form.startDeclined()) return 0;
    window = &form;
    if (signalled) {
        form.closeBySignal();
        return 0;
    }
    form.show();

    // The smoke test drives the running program through this variable.
    if (const QString shots = qEnvironmentVariable("VORLIND_TEST_SNAPSHOTS"); !shots.isEmpty()) {
        vorlind::app::startSnapshotDrive(form, shots);
    }
    return QApplication::exec();
}
