// The program entry: the application with its title, the real pieces behind the main window, the
// window, the message loop.
#include <QApplication>
#include <QStringList>

#include "app/main_form.h"
#include "app/program_parts.h"
#include "app/snapshot_drive.h"
#include "pipeline/ffmpeg_log.h"

int main(int argc, char** argv) {
    vorlind::routeFfmpegLog();
    QApplication application(argc, argv);
    // The task bar shows the window's caption; a display name equal to it is not appended to it again.
    QApplication::setApplicationName("Vorlind");
    QApplication::setApplicationDisplayName("Vorlind!");

    vorlind::app::ProgramParts parts;
    vorlind::app::TForm1 form(parts.formOptions());
    parts.attach(&form);
    form.show();

    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf("--test-snapshots"); at >= 0 && at + 1 < arguments.size()) {
        vorlind::app::startSnapshotDrive(form, arguments.at(at + 1));
    }
    return QApplication::exec();
}
