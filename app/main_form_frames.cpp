// TForm1: the frames. The two new-frame handlers hand each frame to the frame dispatch with the
// newest snapshot of the controls and show what it made; the text mosaic and the pointer toy draw into
// the output picture.
#include <QComboBox>
#include <QLineEdit>

#include <chrono>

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

}  // namespace

bool TForm1::fileSourceActive() const {
    return ui_->FileSourceBox->isChecked();
}

FrameParams TForm1::readFrameParams() const {
    FrameParams p;
    p.live.dispatch = dispatchParams();
    p.live.record = ui_->RecBtn->isChecked();
    p.live.text = pageText(ui_->TextEdit->text().toStdString());
    p.sourceRatio = p.live.dispatch.sourceRatio;
    // A file frame of a shape too thin or too tall for a mosaic is cut to the geometry's shape.
    if (p.live.dispatch.fileSource && fileShapeUnfit_) p.live.dispatch.sourceRatio = false;
    const QRect shown = ImageView::fittedRect({state_.geometry.mosaicWidth, state_.geometry.mosaicHeight},
                                              ui_->ImgViewDst->size());
    p.live.displayWidth = shown.width();
    p.live.displayHeight = shown.height();
    const ImageView* source = p.live.dispatch.fileSource ? ui_->ImgViewFile : ui_->ImgViewSrc;
    p.live.sourceViewWidth = source->width();
    p.live.sourceViewHeight = source->height();
    p.tilesAcross = ui_->TileEdit->value();
    return p;
}

void TForm1::publishParams() {
    const bool wasRecording = params_->live.record;
    params_ = std::make_shared<const FrameParams>(readFrameParams());
    session_.publish(params_->live);
    // The recorder in use goes with the button, in order with the frames.
    if (params_->live.record != wasRecording && recording_ != nullptr)
        session_.setRecorder(params_->live.record ? recording_->openRecorder() : nullptr);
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

void TForm1::startSession() {
    session_.stop();
    LiveSource& source = fileSourceActive() ? static_cast<LiveSource&>(fileFeed_) : cameraFeed_;
    // The session's thread only wakes this one; the result is taken here.
    session_.start(source, [this] { postToWindow(this, [this] { takeResult(); }); });
}

void TForm1::takeResult() {
    if (std::optional<LiveResult> r = session_.takeResult()) showResult(*r);
}

bool TForm1::showNextResult(int limitMs) {
    std::optional<LiveResult> r = session_.waitResult(std::chrono::milliseconds(limitMs));
    if (!r) return false;
    showResult(*r);
    return true;
}

void TForm1::showResult(const LiveResult& r) {
    if (!r.recordingError.empty()) {
        // The recording is lost; the button goes up and says why.
        ui_->RecBtn->setChecked(false);
        RecordVideo();
        tell(MessageKind::Error, QString::fromStdString(r.recordingError));
        return;
    }
    lastFrameAt_ = std::chrono::steady_clock::now();
    shownRate_ = {r.frameRate, r.similarity, r.frameCount, r.countStart};
    if (r.kind == LiveSource::Kind::Camera) {
        ui_->ImgViewSrc->showFrame(r.sourceDisplay, 0, r.source);
        if (guests_) guests_->cameraFrame(*r.source);
        if (r.motion) showMotionPicture(*r.motion);
    } else {
        // Motion is found in the camera's pictures only: the Motion view says so rather than stay blank.
        if (params_->live.dispatch.motionMode() && ui_->ImgMotion->note().isEmpty()) {
            ui_->ImgMotion->setPicture(Picture());
            ui_->ImgMotion->setNote(QStringLiteral("Motion is found in the camera's pictures only."));
        }
        ui_->ImgViewFile->showFrame(r.sourceDisplay, 0, r.source);
    }
    ui_->ImgViewDst->showFrame(r.display, r.clockUs, r.output);
    sendToVirtualCamera(r.output);
    // A view that changed size (the presentation, a resized window) gets its images at the new size
    // from the next frame on.
    const QSize fitted =
        ImageView::fittedRect({r.output->width(), r.output->height()}, ui_->ImgViewDst->size()).size();
    const LiveParams& asked = params_->live;
    const ImageView* sourceView = r.kind == LiveSource::Kind::Camera ? ui_->ImgViewSrc : ui_->ImgViewFile;
    if (fitted != QSize(asked.displayWidth, asked.displayHeight) ||
        sourceView->size() != QSize(asked.sourceViewWidth, asked.sourceViewHeight))
        publishParams();
}

void TForm1::showOutput() {
    Picture output;
    session_.call([&](FrameDispatch& d, MosaicState&) { output = d.output(); });
    ui_->ImgViewDst->setPicture(std::move(output));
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
    fileFeed_.frames().put(std::move(frame), clockUs);
}

void TForm1::showMotionPicture(const GreyPicture& difference) {
    ui_->ImgMotion->setNote(QString());
    // The difference of the last two frames, grey: black where nothing changed.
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

void TForm1::updateTextMosaic() {
    if (!ui_->CBText->isChecked()) {
        session_.call([](FrameDispatch&, MosaicState& s) { s.textMosaic = nullptr; });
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
    // Drawn on the session's thread inside a frame, from that frame's snapshot (the newest one in a
    // command).
    session_.call([this](FrameDispatch& d, MosaicState& s) {
        s.textMosaic = [this, &d](Picture& output) {
            const LiveParams& params = session_.inFlight();
            const int width = output.width(), height = output.height();
            textMosaic_->render(d.textFrame(), width, height, params.text,
                                changeThreshold(params.dispatch.mosaic.refresh), output);
        };
    });
}

void TForm1::pointerMoved(int x, int y) {
    // A toy for a still window: not while the camera runs, nor when the pointer is kept out.
    if (!ready_ || ui_->StartBtn->isChecked() || ui_->CBMouse->isChecked()) return;
    if (pointerPicture_.empty()) return;
    const int viewWidth = ui_->ImgViewDst->width(), viewHeight = ui_->ImgViewDst->height();
    bool painted = false;
    session_.call([&](FrameDispatch& d, MosaicState& s) {
        Picture& output = d.output();
        if (output.empty()) return;
        paintPointerPicture(output, pointerPicture_, x, y, viewWidth, viewHeight);
        createMosaic(s, output, session_.inFlight().dispatch.mosaic);
        painted = true;
    });
    if (painted) showOutput();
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
    logoLoader_ = logo;
    ui_->LogoView->setPicture(logo);
    session_.call([&logo](FrameDispatch& d, MosaicState& s) {
        s.logoBitmap = logo;
        d.setLogo(logo);
        d.output() = std::move(logo);
    });
    if (ready_) SetMosaicValues(nullptr);  // the output picture takes the mosaic's size
    showOutput();
}

void TForm1::showLogoInOutput() {
    if (logoLoader_.empty()) return;
    session_.call([this](FrameDispatch& d, MosaicState& s) {
        const MosaicGeometry& g = s.geometry;
        d.output() = g.mosaicWidth > 0 && g.mosaicHeight > 0
                         ? resampleNearest(logoLoader_, g.mosaicWidth, g.mosaicHeight)
                         : logoLoader_;
    });
    showOutput();
}

}  // namespace vorlind::app
