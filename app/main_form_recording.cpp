// TForm1: recording the output. The record button asks for the file and starts the recording with
// the chosen codec at the measured frame rate; the status panel blinks while it runs.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTime>

#include "app/main_form.h"
#include "mosaic/rounding.h"
#include "pipeline/recorder.h"
#include "ui_main_window.h"

namespace vorlind::app {

QString userFolder(QStandardPaths::StandardLocation location) {
    // As the desktop's user folders name it, when it exists.
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
    return QDir::homePath();
}

QString recordingFolder() {
    return userFolder(QStandardPaths::PicturesLocation);
}

QString withAviExtension(const QString& file) {
    const QFileInfo info(file);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    return QDir(info.path()).filePath(stem + ".avi");
}

int recordingRate(double frameRate) {
    // Before the first measurement the rate is 0, which no file can play: one frame a second then.
    return static_cast<int>(std::max<std::int64_t>(1, roundHalfEven(frameRate)));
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
    QFileDialog dialog(this, "Save file", recordingFolder(), "All video files (*.avi)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.selectFile(QDir(recordingFolder()).filePath("Mosaic_Recording.avi"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        button->setChecked(false);
        return;
    }
    // An existing file of the name is replaced without a question, but only by a finished recording.
    const QString file = withAviExtension(dialog.selectedFiles().first());
    if (const auto error = recording_->start(file.toStdString(), codec, recordingRate(frameRate_))) {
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
