// TForm1: recording the output. The record button asks for the file and starts the recording with
// the chosen codec at the measured frame rate; the status panel blinks while it runs.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTime>

#include "app/main_form.h"
#include "libraries/folders.h"
#include "pipeline/recorder.h"
#include "ui_main_window.h"

namespace vorlind::app {

QString picturesFolder() {
    return QString::fromStdString(defaultRecordingFolder());
}

QString videosFolder() {
    return QString::fromStdString(userFolder("VIDEOS", "Videos"));
}

void TForm1::RecordVideo() {
    auto* button = ui_->RecBtn;
    if (!button->isChecked()) {
        recTimer_.stop();
        // The window hears of a file finished later on its own thread.
        const std::optional<std::string> error = recording_->finish([this](const RecordingOutcome& outcome) {
            postToWindow(this, [this, outcome] { recordingFinished(outcome); });
        });
        ui_->StatusPanel->setStyleSheet("color: black;");
        ui_->StatusPanel->setText(" Ready");
        button->setText("Record");
        // A recording that could not be finished is lost: say so rather than let it pass for saved.
        if (error) message(MessageKind::Error, QString::fromStdString(*error));
        return;
    }
    const int codec = ui_->CodecBox->currentIndex();
    if (codec < 0) {
        button->setChecked(false);
        message(MessageKind::Error, "Error: No recording codec available.");
        return;
    }
    QFileDialog dialog(this, "Save file", picturesFolder(), "All video files (*.avi)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.selectFile(QDir(picturesFolder()).filePath("Mosaic_Recording.avi"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        button->setChecked(false);
        return;
    }
    // An existing file of the name is replaced without a question, but only by a finished recording.
    const std::string file = aviFileName(dialog.selectedFiles().first().toStdString());
    if (const auto error = recording_->start(file, codec, recordingRate(dispatch_.frameRate().frameRate()))) {
        // Nothing records: the button goes back up rather than pretending.
        button->setChecked(false);
        message(MessageKind::Error, QString::fromStdString(*error));
        return;
    }
    ui_->StatusPanel->setStyleSheet("color: red;");
    recTimer_.start();
    button->setText("Stop");
}

void TForm1::ShowRecording() {
    const VideoRecorder* recorder = recording_->openRecorder();
    const std::int64_t dropped = recorder != nullptr ? recorder->framesDropped() : 0;
    ui_->StatusPanel->setText(
        QString::fromStdString(recordingStatusText(QTime::currentTime().second(), dropped)));
}

void TForm1::recordingFinished(const RecordingOutcome& outcome) {
    // A recording that could not be finished is lost: say so rather than let it pass for saved.
    if (!outcome.error.empty())
        message(MessageKind::Error, "Error: " + QString::fromStdString(outcome.error));
}

}  // namespace vorlind::app
