// TForm1: the video-file source. Choosing it in place of the camera ("Use Video file source"),
// loading another file, and starting the file that the settings name.
#include <QFileDialog>

#include <utility>

#include "app/main_form.h"
#include "mosaic/geometry.h"
#include "pipeline/dispatch.h"
#include "pipeline/video_source.h"
#include "ui_main_window.h"

namespace vorlind::app {

// Runs a video file as the picture source in place of the camera. SwitchVideoSource hands over
// between the two, while LoadVideoFile puts another name in movieFile_ and starts it through
// StartVideoFile; both paths end in checkVideoFile, which shows the size or reports the failure.
// Frames are taken from videoFile_ by takeFileFrame and passed to fileFrameArrived.
// followFileShape fits the mosaic's ratio to the frame size and remembers the last size in
// fileShapeWidth_ and fileShapeHeight_, where zero makes the next frame count as new.
QString fileSizeText(int width, int height) {
    return QString("File: %1 x %2").arg(width).arg(height);
}

QStringList videoFileFilters() {
    return {
        "All (*.avi *.wmv *.mov *.mp4 *.m4v *.mkv *.webm *.mpg *.mpeg *.m2v *.vob *.ts *.m2ts *.mts "
        "*.flv *.ogv *.3gp *.asf *.dv *.mxf)",
        "Interleave video (*.avi)",
        "Windows media video (*.wmv *.asf)",
        "Quicktime video (*.mov)",
        "MPEG-4 video (*.mp4 *.m4v)",
        "Matroska video (*.mkv)",
        "WebM video (*.webm)",
        "MPEG video (*.mpg *.mpeg *.m2v *.vob *.ts *.m2ts *.mts)",
        "All files (*)"};
}

void TForm1::StartVideoFile() {
    videoFile_->start(movieFile_);
    // Until activated_ is set, a failure counts as one at start-up and goes to the status bar
    // instead of a box.
    checkVideoFile(!activated_);
}

void TForm1::checkVideoFile(bool atStartUp) {
    const VideoFileStatus status = videoFile_->status();
    ui_->Label9->setText(fileSizeText(status.width, status.height));
    if (status.error.empty()) return;
    ui_->ImgViewFile->setPicture(Picture());
    // The logo replaces the output only while the file is the source, so a failing file leaves the
    // camera's output alone.
    if (fileSourceActive()) showLogoInOutput();
    const QString text = "The video file " + QString::fromStdString(movieFile_) + " cannot be played (" +
                         QString::fromStdString(status.error) + ").";
    // A kiosk starts unattended: no box to click away at every start.
    if (atStartUp) {
        sayInStatusBar(MessageKind::Warning, text);
    } else {
        tell(MessageKind::Warning, text);
    }
}

void TForm1::followFileShape(int width, int height) {
    const FrameParams& params = *params_;
    if (!params.sourceRatio) {
        // The exchange clears the flag and tells whether it was set, so a fixed ratio publishes
        // once and not for every frame.
        if (std::exchange(fileShapeUnfit_, false)) publishParams();
        fileShapeWidth_ = fileShapeHeight_ = 0;  // a later " Source" follows the next frame
        return;
    }
    // The size is stored before the fit is tested, so an unfit shape is warned of once and not
    // with each frame of that size.
    if (width == fileShapeWidth_ && height == fileShapeHeight_) return;
    fileShapeWidth_ = width;
    fileShapeHeight_ = height;
    const std::optional<float> ratio = fittingSourceRatio(state_, params.tilesAcross, width, height);
    // True only when the fit changes: a second unfit size in a row finds the flag already set and
    // publishes nothing.
    if (fileShapeUnfit_ != !ratio) {
        fileShapeUnfit_ = !ratio;
        publishParams();
    }
    if (!ratio) {
        // Computed only to word the warning; state_ keeps the last ratio that fitted.
        const GeometryFit fit = geometryFit(
            computeGeometry(state_.tileWidth, state_.tileHeight, params.tilesAcross,
                            videoRatioFor(RatioChoice::Source, width, height, state_.videoRatio)));
        sayInStatusBar(
            MessageKind::Warning,
            QString::fromStdString("a frame of the video file: " + unfitPictureText(width, height, fit) +
                                   "; such frames are cut to the last shape."));
        return;
    }
    if (*ratio == state_.videoRatio) return;
    session_.call([r = *ratio](FrameDispatch&, MosaicState& s) { s.videoRatio = r; });
    publishParams();
    SetMosaicValues(nullptr);
}

void TForm1::takeFileFrame() {
    if (std::optional<Frame> frame = videoFile_->frames().take())
        fileFrameArrived(std::move(frame->picture), frame->clockUs);
}

void TForm1::LoadVideoFile() {
    QFileDialog dialog(this, "Open file");
    dialog.setNameFilters(videoFileFilters());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(videosFolder());
    // Cancelling leaves movieFile_ and the current file as they are.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    movieFile_ = dialog.selectedFiles().first().toStdString();
    StartVideoFile();
}

void TForm1::SwitchVideoSource() {
    if (busy_) return;
    // Not while the camera runs: the box goes back.
    if (ui_->StartBtn->isChecked()) {
        // Unchecking the box can raise this handler again; busy_ makes that call return at once
        // instead of taking the camera branch below.
        busy_ = true;
        ui_->FileSourceBox->setChecked(false);
        tell(MessageKind::Warning, "Videofile source cannot be activated when the camera is still active.");
        busy_ = false;
        return;
    }
    if (ui_->FileSourceBox->isChecked()) {
        camera_->releaseForFileSource();
        fileShapeWidth_ = fileShapeHeight_ = 0;  // the geometry follows the file's first frame
        videoFile_->activate();
        publishParams();
        startSession();
        // restoreShow sets restoringShow_, which sends a failure to the status bar.
        checkVideoFile(restoringShow_);
        // Motion detection and the idle logo need the camera.
        ui_->MotBox->setEnabled(false);
        ui_->LogoBox->setEnabled(false);
        ui_->PageControl1->setCurrentWidget(ui_->TabVideo);
    } else {
        // The file gives way and the session restarts before the camera resumes.
        videoFile_->deactivate();
        publishParams();
        startSession();
        ui_->MotBox->setEnabled(true);
        ui_->LogoBox->setEnabled(true);
        ui_->PageControl1->setCurrentWidget(ui_->TabCamera);
        // The camera runs again with its current format; StartBtn goes down, caption unchanged.
        showCameraMessage(camera_->resumeFromFileSource());
    }
}

}  // namespace vorlind::app
