// ImageView: a widget that holds a picture and paints it fitted to the view.
#include "app/image_view.h"

#include "mosaic/pointer_picture.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace vorlind {

ImageView::ImageView(QWidget* parent) : QWidget(parent), background_(palette().color(QPalette::Button)) {
    // Promises Qt that paintEvent() covers every pixel, so Qt does not erase first. That is why
    // the uncovered area is filled by hand below.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageView::setPicture(Picture picture) {
    picture_ = std::move(picture);
    refresh();
}

void ImageView::refresh() {
    // Coming back from showFrame(), image_ still points into the pixels shown_ keeps alive, so it
    // is dropped before shown_ is reset.
    if (shown_) {
        image_ = QImage();  // not converted into the shared picture's rows
        shown_.reset();
        shownSource_.reset();
    }
    pictureToImage(picture_, image_);
    update();
    emit refreshed();
}

void ImageView::showFrame(std::shared_ptr<const DisplayImage> image, std::int64_t frameClockUs,
                          std::shared_ptr<const Picture> source) {
    shownSource_ = std::move(source);
    // A stamp still set means no paint came since the last frame. Frames 100 and 200 with no paint
    // between them add one to the count, and the next paint reports 200. As 0 means none waiting,
    // a frame stamped 0 is neither reported nor counted.
    if (unpaintedFrameUs_ != 0) ++framesNeverPainted_;
    unpaintedFrameUs_ = frameClockUs;
    picture_ = Picture();
    if (image && !image->empty()) {
        // This QImage borrows the pixels and owns nothing; it is valid only while the DisplayImage
        // lives. Rows are packed at four bytes a pixel, so 640 pixels make a stride of 2560.
        image_ = QImage(reinterpret_cast<const uchar*>(image->pixels.data()), image->width, image->height,
                        static_cast<qsizetype>(image->width) * 4, QImage::Format_RGB32);
    } else {
        image_ = QImage();
    }
    shown_ = std::move(image);  // after image_ let go of the previous one
    update();
    emit refreshed();
}

void ImageView::refresh(std::int64_t frameClockUs) {
    if (unpaintedFrameUs_ != 0) ++framesNeverPainted_;
    unpaintedFrameUs_ = frameClockUs;
    refresh();
}

ViewMirror::ViewMirror(const ImageView* source, QWidget* parent)
    : QWidget(parent), source_(source), background_(Qt::black) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A hidden mirror skips the update; Qt paints it when it is shown, and the paint reads the
    // source's image as it is then.
    connect(source, &ImageView::refreshed, this, [this] {
        if (isVisible()) update();
    });
}

void ViewMirror::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void ViewMirror::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QImage& image = source_->displayImage();
    const QRect target = ImageView::fittedRect(image.size(), size());
    for (const QRect& r : QRegion(event->rect()).subtracted(QRegion(target)))
        painter.fillRect(r, background_);
    if (!target.isEmpty()) {
        // Smooth scaling here, unlike in ImageView, because the mirror is usually a strong
        // reduction, where picking single pixels would drop detail.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image);
    }
}

void ImageView::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

QRect ImageView::fittedRect(QSize picture, QSize view) {
    // The engine's rule, so that the pointer picture lands where the view shows it.
    const Rect r = vorlind::fittedRect(picture.width(), picture.height(), view.width(), view.height());
    // An empty picture or view gives an empty rectangle, which both paint methods take as nothing
    // to draw.
    if (r.w <= 0 || r.h <= 0) return {};
    return {r.x, r.y, r.w, r.h};
}

void ImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Both differences must be at most 1: a target of 801 by 599 for an image of 800 by 600
    // becomes 800 by 600, while one 802 wide is scaled. The uncovered region is worked out after
    // this adjustment, or a strip of pixels could stay unpainted.
    QRect target = fittedRect(image_.size(), size());
    // An image made at the size it is painted at (showFrame) is not scaled for a pixel of rounding.
    if (std::abs(target.width() - image_.width()) <= 1 && std::abs(target.height() - image_.height()) <= 1)
        target.setSize(image_.size());
    // The background only where the picture does not cover.
    QRegion uncovered = QRegion(event->rect()).subtracted(QRegion(target));
    for (const QRect& r : uncovered) painter.fillRect(r, background_);
    if (!target.isEmpty()) {
        // Nearest pixel: cheap enough for every frame, and a mosaic's tile edges stay sharp.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, image_);
    } else if (!note_.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap, note_);
    }
    if (unpaintedFrameUs_ != 0) {
        // Painting is ended first so that the report marks its end. exchange() clears the stamp
        // before the receivers run: later repaints of the same frame stay silent, and a frame
        // shown from within a receiver keeps its own stamp.
        painter.end();
        emit framePainted(std::exchange(unpaintedFrameUs_, 0));
    }
}

void ImageView::setNote(const QString& note) {
    if (note == note_) return;
    note_ = note;
    update();
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt delivers the release to the view that was pressed even when the pointer has left it, so
    // the position test drops a press dragged off the view. A double click also ends in releases,
    // so clicked() is emitted for it too.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    emit pointerMoved(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

// Packs each pixel as 0xFFRRGGBB: the bytes 10, 20, 30 (blue, green, red) become 0xFF1E140A. An
// empty picture gives a null image, which makes the view paint its note. A QImage copy taken
// earlier keeps its pixels, since scanLine() detaches shared data before writing.
void pictureToImage(const Picture& picture, QImage& image) {
    if (picture.empty()) {
        image = QImage();
        return;
    }
    if (image.width() != picture.width() || image.height() != picture.height() ||
        image.format() != QImage::Format_RGB32) {
        image = QImage(picture.width(), picture.height(), QImage::Format_RGB32);
    }
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* src = picture.row(y);
        auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x, src += 3) {
            dst[x] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
        }
    }
}

}  // namespace vorlind
