// The program's run: the command line (--help, --version, --presentation, --screen), the application
// with its name, version and icon, the window (which makes the program's parts), the message loop.
#include "app/run_program.h"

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

namespace vorlind::app {

int runProgram(int argc, char** argv, const std::function<void(TForm1&)>& shown) {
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
    FormOptions options;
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
    ShutdownSignals shutdownSignals;
    QPointer<TForm1> window;
    bool signalled = false;
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, [&window, &signalled] {
        if (window) {
            window->closeBySignal();
            return;
        }
        signalled = true;
        if (QWidget* question = QApplication::activeModalWidget()) question->close();
    });

    TForm1 form(options);
    if (form.startDeclined()) return 0;
    window = &form;
    if (signalled) {
        form.closeBySignal();
        return 0;
    }
    form.show();
    if (shown) shown(form);
    return QApplication::exec();
}

}  // namespace vorlind::app
