// TForm1: File > "Save picture" and "Save picture as...": the output as it is shown now, at its full
// size, as PNG or JPEG. Said in the status bar either way, never in a box: the key also works in the
// presentation window, where nobody may be at the main window to click one away.
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <exception>

#include "app/image_view.h"
#include "app/main_form.h"
#include "libraries/picture_io.h"
#include "ui_main_window.h"

namespace vorlind::app {

QString savedPictureName(const QString& folder, const QDateTime& when) {
    const QString stem = "Mosaic_" + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path = QDir(folder).filePath(stem + ".png");
    // Two saves within one second keep both pictures.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(stem).arg(n));
    return path;
}

bool TForm1::savePictureTo(const QString& file) {
    const Picture& shown = ui_->ImgViewDst->shown();
    if (shown.empty()) {
        sayInStatusBar(MessageKind::Error, QStringLiteral("the output holds no picture to save yet"));
        return false;
    }
    try {
        writePictureFile(file.toStdString(), shown);
    } catch (const std::exception& e) {
        sayInStatusBar(MessageKind::Error, QString::fromStdString(e.what()));
        return false;
    }
    sayInStatusBar(QStringLiteral("Picture saved: %1").arg(file));
    return true;
}

void TForm1::SavePicture() {
    const QString folder = picturesFolder();
    QDir().mkpath(folder);
    savePictureTo(savedPictureName(folder, QDateTime::currentDateTime()));
}

void TForm1::SavePictureAs() {
    const QString suggested = savedPictureName(picturesFolder(), QDateTime::currentDateTime());
    QString file = options_.savePictureAs
                       ? options_.savePictureAs(suggested)
                       : QFileDialog::getSaveFileName(
                             this, QStringLiteral("Save picture"), suggested,
                             QStringLiteral("PNG picture (*.png);;JPEG picture (*.jpg *.jpeg)"));
    if (file.isEmpty()) return;
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != "png" && suffix != "jpg" && suffix != "jpeg") file += ".png";
    savePictureTo(file);
}

}  // namespace vorlind::app
