// TForm2: the about box and the short version text.
#include "app/about_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace vorlind::app {

// Builds a small about box and the short version text it shows. Constructing the dialog leaves its
// label blank, and ExtractVersion later fills it through this function, which cuts pieces out at
// the dots. A click on the emblem passes through eventFilter to FormClose, which only hides the
// dialog, so the object and its text stay for the next showing.
QString versionText(const QString& fileVersion) {
    const int first = fileVersion.indexOf('.');
    const int second = first < 0 ? -1 : fileVersion.indexOf('.', first + 1);
    const int third = second < 0 ? -1 : fileVersion.indexOf('.', second + 1);
    if (third < 0) return {};
    return fileVersion.left(1) + "." + fileVersion.mid(second - 1, 1) + "b" + fileVersion.mid(third + 1, 3);
}

namespace {

// The program's emblem: a small mosaic of coloured squares, 41 x 41 pixels.
QPixmap emblemPicture() {
    QPixmap pixmap(41, 41);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor colours[] = {QColor(214, 69, 65), QColor(241, 196, 15), QColor(46, 134, 193),
                              QColor(39, 174, 96)};
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Squares start at 1, 11, 21 and 31 and are 9 wide, so the last ends at pixel 39,
            // leaving one-pixel gaps and a transparent border.
            p.fillRect(1 + col * 10, 1 + row * 10, 9, 9, colours[(row + col) % 4]);
        }
    }
    return pixmap;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName("TForm2");
    setWindowTitle("About Vorlind!");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(QFont("Verdana", 9));
    setFixedSize(kClientWidth, kClientHeight);

    image1_ = new QLabel(this);
    image1_->setObjectName("Image1");
    image1_->setPixmap(emblemPicture());
    image1_->setFixedSize(41, 41);
    image1_->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so its mouse events are routed through eventFilter.
    image1_->installEventFilter(this);

    label1_ = new QLabel(this);
    label1_->setObjectName("Label1");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(14);
    layout->addWidget(image1_);
    layout->addWidget(label1_, 1);
}

void TForm2::ExtractVersion(const QString& fileVersion) {
    label1_->setText("Vorlind! version " + versionText(fileVersion));
}

void TForm2::FormClose() {
    hide();
}

QString TForm2::versionLine() const {
    return label1_->text();
}

QWidget* TForm2::emblem() const {
    return image1_;
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == image1_ && event->type() == QEvent::MouseButtonRelease) {
        FormClose();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vorlind::app
