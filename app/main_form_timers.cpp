// TForm1: ClockTimer, every second: the rate texts, the speed strip chart and the date panel.
#include <algorithm>
#include <ctime>

#include "app/main_form.h"
#include "app/status_displays.h"
#include "pipeline/motion.h"
#include "ui_main_window.h"

namespace vorlind::app {

double shownFrameRate(double measured, std::chrono::steady_clock::duration sinceLastFrame) {
    return sinceLastFrame > std::chrono::seconds(1) ? 0.0 : measured;
}

void TForm1::ClockTimer() {
    // PlotSpeed, with the rate of frames that still arrive: once they stop, the displays say 0.
    const double rate = shownFrameRate(shownRate_.frameRate, std::chrono::steady_clock::now() - lastFrameAt_);
    ui_->Label3->setText(QString::fromStdString(speedLabelText(rate)));
    // Frames the camera spoils are told beside the rate while they go on.
    const std::string dropped = camera_ ? camera_->tickDropped() : std::string();
    // Camera frames need not be decoded larger than the mosaic.
    if (camera_) camera_->setWantedSize(state_.geometry.mosaicWidth, state_.geometry.mosaicHeight);
    ui_->FPSPanel->setText(
        QString::fromStdString(dropped.empty() ? fpsPanelText(rate) : fpsPanelText(rate) + "   " + dropped));
    SpeedPenState pen;
    pen.dynamicMotion = ui_->MotBox->isChecked();
    pen.staticMotion = ui_->CBRefresh->isChecked();
    pen.threshold = motionThreshold(ui_->MotBar->value());
    pen.similarity = shownRate_.similarity;
    pen.cameraRunning = ui_->StartBtn->isChecked();
    pen.fileSource = fileSourceActive();
    speedChart_.plot(rate, speedPenColour(pen));
    ui_->ImgProg->picture() = speedChart_.picture();
    ui_->ImgProg->refresh();

    updateDatePanel();
    // Said once in the status bar: a kiosk runs unattended, and a box would wait for a click.
    std::string warning = videoFile_->failureWarning();
    if (warning.empty()) warning = recording_->failureWarning();
    if (!warning.empty()) sayInStatusBar(MessageKind::Warning, QString::fromStdString(warning));
    updateIdleInhibit();
}

void TForm1::updateDatePanel() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string date = dateText(local);
    ui_->DatePanel->setText(QString::fromStdString(date));
    // At least as wide as the text needs in this font, so that it is never cut.
    ui_->DatePanel->setFixedWidth(std::max(
        datePanelWidth(date), ui_->DatePanel->fontMetrics().horizontalAdvance(ui_->DatePanel->text()) + 8));
}

}  // namespace vorlind::app
