// TForm1: the mosaic parameters. The geometry, the labels of the parameter controls, the output and
// motion options, the video ratio and the CPU priority.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <QSignalBlocker>

#include "app/main_form.h"
#include "app/status_displays.h"
#include "mosaic/geometry.h"
#include "pipeline/process_priority.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::wireParameterPublishing() {
    // Every control readFrameParams reads; a change made by the program, not the user, counts too.
    const auto publish = [this] { publishParams(); };
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             ui_->RandBox, ui_->CBText, ui_->SmoothBox, ui_->CBRefresh, ui_->CBDetail, ui_->RBSource,
             ui_->CBFlipH, ui_->CBFlipV, ui_->MotBox, ui_->LogoBox, ui_->FileSourceBox, ui_->RecBtn})
        connect(button, &QAbstractButton::toggled, this, publish);
    for (QAbstractSlider* bar : std::initializer_list<QAbstractSlider*>{
             ui_->QBar, ui_->DistBar, ui_->RefreshBar, ui_->SatBar, ui_->ContrastBar, ui_->RedBar,
             ui_->GreenBar, ui_->BlueBar, ui_->BlendBar, ui_->MotBar})
        connect(bar, &QAbstractSlider::valueChanged, this, publish);
    for (QSpinBox* box : {ui_->RepeatEdit, ui_->MaxUsesEdit, ui_->IdleEdit, ui_->TileEdit})
        connect(box, &QSpinBox::valueChanged, this, publish);
    connect(ui_->FilterBox, &QComboBox::currentIndexChanged, this, publish);
    connect(ui_->TextEdit, &QLineEdit::textChanged, this, publish);
    publishParams();
}

MosaicParams TForm1::mosaicParams() const {
    MosaicParams p;
    p.randomTiles = ui_->RandBox->isChecked();
    p.text = ui_->CBText->isChecked();
    p.quality = ui_->QBar->value();
    p.distance = ui_->DistBar->value();
    p.smooth = ui_->SmoothBox->isChecked();
    p.staticMotion = ui_->CBRefresh->isChecked();
    p.refresh = ui_->RefreshBar->value();
    p.saturation = ui_->SatBar->value();
    p.contrast = ui_->ContrastBar->value();
    p.red = ui_->RedBar->value();
    p.green = ui_->GreenBar->value();
    p.blue = ui_->BlueBar->value();
    p.blend = ui_->BlendBar->value();
    p.detail = ui_->CBDetail->isChecked();
    p.repeatDistance = ui_->RepeatEdit->value();
    p.maxUses = ui_->MaxUsesEdit->value();
    return p;
}

void TForm1::SetMosaicValues(QObject* sender) {
    // Not before the settings are read, and not while the camera runs.
    if (!ready_ || ui_->StartBtn->isChecked()) return;
    const int across = ui_->TileEdit->value();
    session_.call([across](FrameDispatch& d, MosaicState& s) { setMosaicValues(s, across, d.output()); });
    ui_->SizePanel->setText(QString::fromStdString(sizePanelText(state_.geometry)));
    publishParams();  // the output view's size follows the geometry
    showOutput();
    FilterChange(sender);
}

void TForm1::ChangeQuality(QObject* sender) {
    if (!ready_) return;
    ui_->Label19->setText(QString::asprintf("Saturation correction: %d", ui_->SatBar->value()));
    ui_->Label20->setText(QString::asprintf("Contrast correction: %d", ui_->ContrastBar->value()));
    ui_->RedLbl->setText(QString::asprintf("Red: %d", ui_->RedBar->value()));
    ui_->GreenLbl->setText(QString::asprintf("Green: %d", ui_->GreenBar->value()));
    ui_->BlueLbl->setText(QString::asprintf("Blue: %d", ui_->BlueBar->value()));
    ui_->AspectLbl->setText(
        QString::asprintf("Aspect ratio w/h: %3.2f", 1.0 + ui_->AspectBar->value() / 100.0));
    // Tile aspect and rotation apply only when the library is recreated: the marker says so.
    if (sender == ui_->AspectBar) {
        ui_->Label14->show();
    } else {
        FilterChange(sender);
    }
    if (sender == ui_->RBCCW || sender == ui_->RBCW || sender == ui_->RotBox) ui_->Label14->show();
    ui_->RBCW->setEnabled(ui_->RotBox->isChecked());
    ui_->RBCCW->setEnabled(ui_->RotBox->isChecked());
}

void TForm1::FilterChange(QObject* sender) {
    // The idle logo needs motion detection.
    if (ui_->CBNoMot->isChecked()) ui_->LogoBox->setChecked(false);
    updateTextMosaic();
    restartFrameRate();
}

void TForm1::SelectVideoRatio(QObject* sender) {
    RatioChoice choice = RatioChoice::Source;
    if (ui_->RB1610->isChecked()) choice = RatioChoice::R16x10;
    if (ui_->RB169->isChecked()) choice = RatioChoice::R16x9;
    if (ui_->RB43->isChecked()) choice = RatioChoice::R4x3;
    // " Source" is the shape of the active source: the camera's format, or the file's frames.
    int sourceWidth = state_.camWidth, sourceHeight = state_.camHeight;
    if (fileSourceActive()) {
        const VideoFileStatus status = videoFile_->status();
        sourceWidth = fileFrameWidth_ > 0 ? fileFrameWidth_ : status.width;
        sourceHeight = fileFrameHeight_ > 0 ? fileFrameHeight_ : status.height;
        fileShapeWidth_ = sourceWidth;
        fileShapeHeight_ = sourceHeight;
        fileShapeUnfit_ = false;
    }
    const float ratio = videoRatioFor(choice, sourceWidth, sourceHeight, state_.videoRatio);
    const GeometryFit fit =
        geometryFit(computeGeometry(state_.tileWidth, state_.tileHeight, ui_->TileEdit->value(), ratio));
    if (fit == GeometryFit::Fits) {
        session_.call([ratio](FrameDispatch&, MosaicState& s) { s.videoRatio = ratio; });
    } else {
        // A camera picture too thin for any tile row (or too tall to draw) falls back to 4:3.
        const float fallback = videoRatioFor(RatioChoice::R4x3, 0, 0, ratio);
        session_.call([fallback](FrameDispatch&, MosaicState& s) { s.videoRatio = fallback; });
        ui_->RB43->setChecked(true);
        tell(MessageKind::Warning, QString::fromStdString(unfitPictureText(sourceWidth, sourceHeight, fit) +
                                                          "; the ratio 4:3 is used."));
    }
    publishParams();
    SetMosaicValues(sender);
}

void TForm1::SystemPerformanceChange(QObject* sender) {
    if (!ready_) return;
    applyPriority(ui_->PerfBar->value());
}

void TForm1::applyPriority(int sliderValue) {
    const auto outcome =
        options_.setPriority ? options_.setPriority(sliderValue) : setProcessPriority(sliderValue);
    if (!outcome || !outcome->refused()) return;
    // The slider shows what is in force: the strongest level that the nice value applied reaches.
    for (int level = 4; level >= 1; --level) {
        if (niceForPriority(level).value_or(-100) >= outcome->applied) {
            const QSignalBlocker block(ui_->PerfBar);
            ui_->PerfBar->setValue(level);
            break;
        }
    }
    if (priorityRefusalSaid_) return;
    // Said once a run: a user without the right to raise the priority sees it at every start.
    priorityRefusalSaid_ = true;
    sayInStatusBar(MessageKind::Warning,
                   QString("CPU priority %1 needs a right this user does not have; the program runs at "
                           "nice %2 instead of %3.")
                       .arg(sliderValue)
                       .arg(outcome->applied)
                       .arg(outcome->wanted));
}

void TForm1::SetViewerCursor(QObject* sender) {
    if (!ready_) return;
    ui_->ImgViewDst->setCursor(ui_->CBHide->isChecked() ? Qt::BlankCursor : Qt::ArrowCursor);
}

}  // namespace vorlind::app
