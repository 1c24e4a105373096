// TForm1: recording the output. The record button asks for the file and starts the recording with
// the chosen codec at the measured frame rate; the status panel blinks while it runs.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QTime>

#include "app/main_form.h"
#include "app/recording_status.h"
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

void TForm1::fillCodecs() {
    if (codecsListed_) return;
    codecList_ = recording_->codecs();
    codecsListed_ = true;
    auto* box = ui_->CodecBox;
    box->clear();
    box->setPlaceholderText(QString());
    for (const CodecInfo& codec : codecList_) box->addItem(QString::fromStdString(codec.name));
    box->setCurrentIndex(box->count() > 0 ? 0 : -1);
    box->setEnabled(true);
    ui_->RecBtn->setEnabled(true);
    ui_->RecBtn->setToolTip(QString());
    if (settingsRead_) chooseStoredCodec();
}

void TForm1::chooseStoredCodec() {
    auto* box = ui_->CodecBox;
    const int count = box->count();
    int chosen = -1;
    const bool named = !storedCodecName_.empty();
    if (named) {
        // "<encoder> <FourCC>": the same encoder, else one that writes the same FourCC.
        const std::size_t blank = storedCodecName_.find(' ');
        const std::string encoder = storedCodecName_.substr(0, blank);
        const std::string code =
            blank == std::string::npos ? std::string() : storedCodecName_.substr(blank + 1);
        const auto same = [](const std::string& a, const std::string& b) {
            return QString::fromStdString(a).trimmed().compare(QString::fromStdString(b).trimmed(),
                                                               Qt::CaseInsensitive) == 0;
        };
        const auto find = [&](const auto& matches) {
            for (int i = 0; i < count; ++i)
                if (matches(codecList_[static_cast<std::size_t>(i)])) return i;
            return -1;
        };
        chosen = find([&](const CodecInfo& c) { return same(c.encoder, encoder); });
        if (chosen < 0 && !code.empty())
            chosen = find([&](const CodecInfo& c) { return same(c.code, code); });
    } else if (storedCodec_ >= 0 && storedCodec_ < count) {
        chosen = storedCodec_;  // a file of an older version: the position
    }
    const int defaultCodec = count > 0 ? recording_->defaultCodec() : -1;
    if (chosen < 0 && !named && storedCodec_ == kCodecNotStored) chosen = defaultCodec;
    if (chosen < 0 && count > 0) {
        // The codec stored is no longer offered on this machine (a codec that cannot record is left
        // out of the list): Motion JPEG, or the list's default, records instead.
        box->setCurrentIndex(defaultCodec >= 0 && defaultCodec < count ? defaultCodec : 0);
        // Said in the status bar: this happens at start-up, where an unattended show must not wait on a box.
        sayInStatusBar(MessageKind::Warning, "The recording codec of the settings is not available; " +
                                                 box->currentText() + " is used instead.");
        return;
    }
    box->setCurrentIndex(chosen < count ? chosen : -1);
}

void TForm1::RecordVideo() {
    auto* button = ui_->RecBtn;
    if (!codecsListed_ && button->isChecked()) {
        // The button waits for the codec trial (it is disabled meanwhile).
        button->setChecked(false);
        return;
    }
    if (!button->isChecked()) {
        recTimer_.stop();
        // No frame goes to the recorder once this returns.
        session_.setRecorder(nullptr);
        session_.call([](FrameDispatch&, MosaicState&) {});
        // The window hears of a file finished later on its own thread.
        const std::optional<std::string> error = recording_->finish([this](const RecordingOutcome& outcome) {
            postToWindow(this, [this, outcome] { recordingFinished(outcome); });
        });
        ui_->StatusPanel->setStyleSheet("color: black;");
        ui_->StatusPanel->setText(" Ready");
        button->setText("Record");
        // A recording that could not be finished is lost: say so rather than let it pass for saved.
        if (error) tell(MessageKind::Error, QString::fromStdString(*error));
        return;
    }
    const int codec = ui_->CodecBox->currentIndex();
    if (codec < 0) {
        button->setChecked(false);
        tell(MessageKind::Error, "No recording codec available.");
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
    if (const auto error = recording_->start(file, codec, recordingRate(shownRate_.frameRate))) {
        // Nothing records: the button goes back up rather than pretending.
        button->setChecked(false);
        tell(MessageKind::Error, QString::fromStdString(*error));
        return;
    }
    session_.setRecorder(recording_->openRecorder());
    ui_->StatusPanel->setStyleSheet("color: red;");
    recTimer_.start();
    button->setText("Stop");
}

void TForm1::ShowRecording() {
    const VideoRecorder* recorder = recording_->openRecorder();
    const std::int64_t dropped = recorder != nullptr ? recorder->framesDropped() : 0;
    ui_->StatusPanel->setText(recordingStatusText(QTime::currentTime().second(), dropped));
}

void TForm1::recordingFinished(const RecordingOutcome& outcome) {
    // A recording that could not be finished is lost: say so rather than let it pass for saved.
    if (!outcome.error.empty()) tell(MessageKind::Error, QString::fromStdString(outcome.error));
}

}  // namespace vorlind::app
