#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vorlind::app {
namespace {

constexpr const char* kEntryName = "com.example.Vorlind.desktop";

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Only an absolute path counts, as the XDG rules say.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + "/.config";
}

// One argument of an Exec line: in double quotes, with the characters the quoting rules reserve
// escaped, then the backslashes doubled once more for the desktop entry's own string rules; "%" is a
// field code there and is written twice.
QString execArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted.replace('\\', QStringLiteral("\\\\"));
    quoted.replace('%', QStringLiteral("%%"));
    return '"' + quoted + '"';
}

}  // namespace

QString autostartEntryPath() {
    return configHome() + "/autostart/" + kEntryName;
}

QString autostartEntryText(const QString& program) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vorlind\n"
               "Comment=The live mosaic, started in presentation at login\n"
               "Exec=%1 --presentation\n"
               "Icon=com.example.Vorlind\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program));
}

bool autostartEnabled() {
    return QFileInfo::exists(autostartEntryPath());
}

QString setAutostart(bool enabled, const QString& program) {
    const QString path = autostartEntryPath();
    if (!enabled) {
        if (!QFileInfo::exists(path) || QFile::remove(path)) return {};
        return QStringLiteral("cannot remove %1").arg(path);
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("cannot make the folder %1").arg(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(autostartEntryText(program).toUtf8()) < 0 ||
        !file.commit())
        return QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString());
    return {};
}

}  // namespace vorlind::app
