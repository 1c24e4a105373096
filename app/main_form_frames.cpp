// TForm1: the frames. The two new-frame handlers hand each frame to the frame dispatch with the
// newest snapshot of the controls and show what it made; the text mosaic and the pointer toy draw into
// the output picture.
#include <QComboBox>
#include <QLineEdit>

#include <iterator>
#include <stdexcept>

#include "app/guest_controller.h"
#include "app/main_form.h"
#include "mosaic/matcher.h"
#include "mosaic/pointer_picture.h"
#include "mosaic/resample.h"
#include "pipeline/recorder.h"
#include "pipeline/video_source.h"
#include "ui_main_window.h"

namespace vorlind::app {

QString withKindPrefix(MessageKind kind, const QString& text) {
    return (kind == MessageKind::Warning ? QStringLiteral("Warning: ") : QStringLiteral("Error: ")) + text;
}

namespace {
// One face for the whole process: loading it is slow and it holds a glyph cache.
std::shared_ptr<TextFont> sharedTextFont() {
    static const std::shared_ptr<TextFont> font = std::make_shared<TextFont>("Arial");
    return font;
}

// Holds the snapshot a frame is made from in `slot` while the dispatch makes it.
class FrameInFlight {
  public:
    FrameInFlight(std::shared_ptr<const FrameParams>& slot, std::shared_ptr<const FrameParams> params)
        : slot_(slot) {
        slot_ = std::move(params);
    }
    ~FrameInFlight() { slot_.reset(); }
    FrameInFlight(const FrameInFlight&) = delete;
    FrameInFlight& operator=(const FrameInFlight&) = delete;

  private:
    std::shared_ptr<const FrameParams>& slot_;
};
}  // namespace

bool TForm1::fileSourceActive() const {
    return ui_->FileSourceBox->isChecked();
}

FrameParams TForm1::readFrameParams() const {
    FrameParams p;
    p.live.dispatch = dispatchParams();
    p.live.record = ui_->RecBtn->isChecked();
    p.text = pageText(ui_->TextEdit->text().toStdString());
    p.tilesAcross = ui_->TileEdit->value();
    return p;
}

void TForm1::publishParams() {
    params_ = std::make_shared<const FrameParams>(readFrameParams());
}

DispatchParams TForm1::dispatchParams() const {
    DispatchParams p;
    // The list holds the output types in the order of their table.
    const int type = ui_->FilterBox->currentIndex();
    p.outputType = type >= 0 && type < static_cast<int>(std::size(kOutputTypes))
                       ? kOutputTypes[static_cast<std::size_t>(type)].type
                       : OutputType::None;
    p.sourceRatio = ui_->RBSource->isChecked();
    p.videoRatio = state_.videoRatio;
    p.flipH = ui_->CBFlipH->isChecked();
    p.flipV = ui_->CBFlipV->isChecked();
    p.dynamicMotion = ui_->MotBox->isChecked();
    p.motionSensitivity = ui_->MotBar->value();
    p.logoWhenIdle = ui_->LogoBox->isChecked();
    p.idleTimeout = ui_->IdleEdit->value();
    p.fileSource = ui_->FileSourceBox->isChecked();
    p.mosaic = mosaicParams();
    return p;
}

void TForm1::takeCameraFrame() {
    std::optional<Frame> frame = cameraMailbox_.take();
    if (!frame) return;
    const std::shared_ptr<const FrameParams> snapshot = params_;  // read once for the whole frame
    const FrameParams& params = *snapshot;
    VideoRecorder* recorder = recording_->openRecorder();
    if (!params.live.record || recorder == nullptr || !recorder->isOpen()) recorder = nullptr;
    FrameResult result;
    try {
        const FrameInFlight inFlight(frameInFlight_, snapshot);
        result = dispatch_.cameraFrame(std::move(frame->picture), params.live.dispatch, recorder);
    } catch (const std::runtime_error& e) {
        // The recording is lost; the button goes up and says why.
        ui_->RecBtn->setChecked(false);
        RecordVideo();
        tell(MessageKind::Error, QString::fromStdString(e.what()));
        return;
    }
    if (!result.handled) return;
    ui_->ImgViewSrc->picture() = dispatch_.cameraPicture();
    ui_->ImgViewSrc->refresh();
    if (guests_) guests_->cameraFrame(dispatch_.cameraPicture());
    if (params.live.dispatch.motionMode()) showMotionPicture();
    showFrameResult(frame->clockUs);
}

void TForm1::fileFrameArrived(Picture frame, std::int64_t clockUs) {
    fileFrameWidth_ = frame.width();
    fileFrameHeight_ = frame.height();
    const QString size = fileSizeText(frame.width(), frame.height());
    if (ui_->Label9->text() != size) ui_->Label9->setText(size);
    // The file's view shows the file whichever source is active.
    if (!params_->live.dispatch.fileSource) {
        ui_->ImgViewFile->setPicture(std::move(frame));
        return;
    }
    // A new shape may change the geometry (and the snapshot with it) before the frame reads it.
    followFileShape(frame.width(), frame.height());
    const std::shared_ptr<const FrameParams> snapshot = params_;  // read once for the whole frame
    DispatchParams params = snapshot->live.dispatch;
    if (fileShapeUnfit_) params.sourceRatio = false;  // cut to the geometry's shape
    FrameResult result;
    {
        const FrameInFlight inFlight(frameInFlight_, snapshot);
        result = dispatch_.fileFrame(std::move(frame), params);
    }
    if (!result.handled) return;
    // Motion is found in the camera's pictures only: the Motion view says so rather than stay blank.
    if (params.motionMode() && ui_->ImgMotion->note().isEmpty()) {
        ui_->ImgMotion->setPicture(Picture());
        ui_->ImgMotion->setNote(QStringLiteral("Motion is found in the camera's pictures only."));
    }
    ui_->ImgViewFile->picture() = dispatch_.filePicture();
    ui_->ImgViewFile->refresh();
    showFrameResult(clockUs);
}

void TForm1::showMotionPicture() {
    ui_->ImgMotion->setNote(QString());
    // The difference of the last two frames, grey: black where nothing changed.
    const GreyPicture& difference = dispatch_.motion().difference();
    Picture& shown = ui_->ImgMotion->picture();
    if (shown.width() != difference.width || shown.height() != difference.height)
        shown = Picture(difference.width, difference.height);
    for (int y = 0; y < difference.height; ++y) {
        std::uint8_t* row = shown.row(y);
        for (int x = 0; x < difference.width; ++x) {
            const std::uint8_t grey = difference.at(x, y);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey;
        }
    }
    ui_->ImgMotion->refresh();
}

void TForm1::showFrameResult(std::int64_t frameClockUs) {
    lastFrameAt_ = std::chrono::steady_clock::now();
    if (guests_) guests_->frameMade(dispatch_.output());
    ui_->ImgViewDst->picture() = dispatch_.output();
    ui_->ImgViewDst->refresh(frameClockUs);
    sendToVirtualCamera(dispatch_.output());
}

void TForm1::updateTextMosaic() {
    if (!ui_->CBText->isChecked()) {
        state_.textMosaic = nullptr;
        return;
    }
    if (!textMosaic_) {
        try {
            textMosaic_ = std::make_unique<TextMosaic>(sharedTextFont());
        } catch (const std::runtime_error& e) {
            // No font on this machine: the box cannot be used.
            {
                const QSignalBlocker block(ui_->CBText);
                ui_->CBText->setChecked(false);
            }
            publishParams();
            tell(MessageKind::Error, QString::fromStdString(e.what()));
            return;
        }
    }
    // Drawn inside a frame, from that frame's snapshot (the newest one outside a frame).
    state_.textMosaic = [this](Picture& output) {
        const FrameParams& params = frameInFlight_ ? *frameInFlight_ : *params_;
        const int width = output.width(), height = output.height();
        textMosaic_->render(dispatch_.textFrame(), width, height, params.text,
                            changeThreshold(params.live.dispatch.mosaic.refresh), output);
    };
}

void TForm1::pointerMoved(int x, int y) {
    // A toy for a still window: not while the camera runs, nor when the pointer is kept out.
    if (!ready_ || ui_->StartBtn->isChecked() || ui_->CBMouse->isChecked()) return;
    if (pointerPicture_.empty()) return;
    Picture& output = dispatch_.output();
    if (output.empty()) return;
    paintPointerPicture(output, pointerPicture_, x, y, ui_->ImgViewDst->width(), ui_->ImgViewDst->height());
    createMosaic(state_, output, params_->live.dispatch.mosaic);
    ui_->ImgViewDst->picture() = output;
    ui_->ImgViewDst->refresh();
}

void TForm1::showLogo() {
    std::string failure;
    Picture logo = libraries_->logo(logoFile_, failure);
    // Said once for a file: every load of a built-in library reads the logo again.
    if (!failure.empty() && logoFile_ != logoWarnedAbout_) {
        logoWarnedAbout_ = logoFile_;
        tell(MessageKind::Warning,
             "The logo file " + QString::fromStdString(logoFile_) +
                 " is not a picture that can be read; the built-in logo is shown.",
             QString::fromStdString(failure));
    }
    if (logo.empty()) return;
    // LogoLoader holds the logo at its own size; the Logo tab and the output view show copies, and an
    // idle scene makes its mosaic from it.
    state_.logoBitmap = logo;
    logoLoader_ = logo;
    dispatch_.setLogo(logo);
    ui_->LogoView->setPicture(logo);
    dispatch_.output() = std::move(logo);
    if (ready_) SetMosaicValues(nullptr);  // the output picture takes the mosaic's size
    ui_->ImgViewDst->picture() = dispatch_.output();
    ui_->ImgViewDst->refresh();
}

void TForm1::showLogoInOutput() {
    if (logoLoader_.empty()) return;
    const MosaicGeometry& g = state_.geometry;
    dispatch_.output() = g.mosaicWidth > 0 && g.mosaicHeight > 0
                             ? resampleNearest(logoLoader_, g.mosaicWidth, g.mosaicHeight)
                             : logoLoader_;
    ui_->ImgViewDst->picture() = dispatch_.output();
    ui_->ImgViewDst->refresh();
}

}  // namespace vorlind::app
