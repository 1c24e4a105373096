// ImageView: a widget that holds a picture and paints it fitted to the view.
//
// Like the views of the window it stands in for, the view owns its picture: handlers change
// picture() in place and call refresh() to show the change. The picture is shown whole, scaled up or
// down to the largest size that fits with its aspect kept, centred on the background colour.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "mosaic/picture.h"
#include "pipeline/display_image.h"

namespace vorlind {

class ImageView : public QWidget {
    Q_OBJECT
  public:
    explicit ImageView(QWidget* parent = nullptr);

    Picture& picture() { return picture_; }
    const Picture& picture() const { return picture_; }
    void setPicture(Picture picture);
    // Takes the current picture into the display image and schedules a repaint.
    void refresh();
    // The same for a frame of a source: `frameClockUs` (Frame::clockUs) travels with the display
    // image, and the paint that first shows it reports it (framePainted). A frame replaced before
    // any paint showed it is counted (framesNeverPainted).
    void refresh(std::int64_t frameClockUs);
    std::uint64_t framesNeverPainted() const { return framesNeverPainted_; }
    // Shows a display image that nobody changes (a live session's result) as it is: the view paints
    // its pixels without a copy and holds it while it shows it; made at the size the view paints, it
    // is drawn unscaled. picture() is left empty. `frameClockUs` as for refresh(); refresh() goes back
    // to picture(). `source`, when given, is the picture the image was made from: shown() gives it.
    void showFrame(std::shared_ptr<const DisplayImage> image, std::int64_t frameClockUs,
                   std::shared_ptr<const Picture> source = {});
    // The picture shown: the source of the frame showFrame() shows, else picture().
    const Picture& shown() const { return shownSource_ ? *shownSource_ : picture_; }

    void setBackground(const QColor& colour);
    // A line of text shown in the middle of the view while it has no picture (empty: none).
    void setNote(const QString& note);
    const QString& note() const { return note_; }
    QColor background() const { return background_; }

    // The image painted (32-bit, converted from the picture at the last refresh).
    const QImage& displayImage() const { return image_; }
    // Where the picture lands in a view of the given size.
    static QRect fittedRect(QSize picture, QSize view);

  signals:
    // The display image was taken anew from the picture (refresh()).
    void refreshed();
    void doubleClicked();
    // A left click (press and release over the view).
    void clicked();
    // The pointer moved over the view (with mouse tracking on, also with no button down); view pixels.
    void pointerMoved(QPoint at);
    // The end of the paint that first showed the frame stamped `frameClockUs` (see refresh()).
    void framePainted(qint64 frameClockUs);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    Picture picture_;
    std::shared_ptr<const DisplayImage> shown_;   // what image_ reads, while showFrame() set it
    std::shared_ptr<const Picture> shownSource_;  // what shown_ was made from
    QImage image_;
    QColor background_;
    QString note_;
    std::int64_t unpaintedFrameUs_ = 0;  // the frame shown next, 0 when none waits
    std::uint64_t framesNeverPainted_ = 0;
};

// Shows what another view shows, fitted to itself, without a copy of its own: it paints the other
// view's display image whenever that one is refreshed (the main window's small preview of the
// presentation). The view mirrored must outlive it.
class ViewMirror : public QWidget {
    Q_OBJECT
  public:
    explicit ViewMirror(const ImageView* source, QWidget* parent = nullptr);
    void setBackground(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const ImageView* source_;
    QColor background_;
};

// Converts a BGR picture into a 32-bit image, reusing `image` when its size already fits.
void pictureToImage(const Picture& picture, QImage& image);

}  // namespace vorlind
