// The logo picture of the main window: choosing a logo file, storing it at the output's size and showing
// it on the "Logo" tab.
#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <exception>
#include <vector>

#include "app/image_view.h"
#include "app/main_form.h"
#include "libraries/file_io.h"
#include "libraries/picture_io.h"
#include "mosaic/resample.h"
#include "ui_main_window.h"

namespace vorlind::app {

Picture readLogoPicture(const QString& file, QString* failure) {
    const auto fail = [failure](const QString& reason) {
        if (failure) *failure = reason;
        return Picture();
    };
    // Every reader, Qt's too, takes the bytes of the program's own checked read: a regular file of a
    // bounded size, opened without waiting (a named pipe would block the window thread for ever).
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readFileBytes(file.toStdString());
    } catch (const std::exception& e) {
        return fail(QString::fromStdString(e.what()));
    }
    // JPEG, PNG, BMP, HEIF, WebP and TIFF by the program's own decoders (by content); anything else Qt
    // reads (icons).
    // A picture our decoders refuse is not handed to Qt, whose readers lack their limits.
    if (sniffFormat(bytes) != PictureFormat::unknown) {
        try {
            return decodePicture(bytes);
        } catch (const std::exception& e) {
            return fail(QString::fromStdString(e.what()));
        }
    }
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImage image;
    {
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);  // a stored orientation, where the format has one
        image = reader.read();
    }
    if (image.isNull()) {
        // The format by the file's extension.
        buffer.seek(0);
        QImageReader reader(&buffer, QFileInfo(file).suffix().toLatin1());
        reader.setAutoTransform(true);
        image = reader.read();
    }
    if (image.isNull()) return fail("not a picture that can be read");
    image = image.convertToFormat(QImage::Format_RGB888);
    Picture picture(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* src = image.constScanLine(y);
        std::uint8_t* dst = picture.row(y);
        for (int x = 0; x < image.width(); ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return picture;
}

QString TForm1::openPictureDialog() {
    if (options_.openPicture) return options_.openPicture();
    QFileDialog dialog(this, "Open picture", picturesFolder());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"All (*.jpg *.jpeg *.bmp *.png *.heic *.heif *.avif *.webp *.tif *.tiff *.ico)",
                           "JPEG pictures (*.jpg *.jpeg)", "Bitmaps (*.bmp)", "PNG pictures (*.png)",
                           "HEIF pictures (*.heic *.heif *.avif)", "WebP pictures (*.webp)",
                           "TIFF pictures (*.tif *.tiff)", "Icons (*.ico)"});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

void TForm1::LoadLogoFile() {
    const QString file = openPictureDialog();
    if (file.isEmpty()) return;
    Picture logo = readLogoPicture(file);
    if (logo.empty()) {
        // The logo in use stays.
        tell(MessageKind::Warning, "The file " + file + " is not a picture that can be read.");
        return;
    }
    logoFile_ = file.toStdString();
    const Picture& output = ui_->ImgViewDst->shown();
    if (!output.empty()) logo = resampleNearest(logo, output.width(), output.height());
    logoLoader_ = logo;
    session_.call([&logo](FrameDispatch& d, MosaicState&) { d.setLogo(logo); });
    ui_->LogoView->picture() = std::move(logo);
    ui_->LogoView->refresh();
}

}  // namespace vorlind::app
