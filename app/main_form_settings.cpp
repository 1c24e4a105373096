// TForm1: the settings file. ReadConfiguration gives the stored values to the controls, which bring
// them into their ranges; SaveConfiguration writes the controls back.
#include <QComboBox>

#include "app/main_form.h"
#include "libraries/settings_file.h"
#include "mosaic/error.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::ReadConfiguration() {
    // Without a data folder (no home folder at all) there is no file: the defaults apply.
    const int codec = recording_->defaultCodec();
    applySettings(dataFolder_.empty() ? defaultSettings(dataFolder_.string(), codec)
                                      : readSettingsFile(settingsFilePath(dataFolder_.string()),
                                                         dataFolder_.string(), codec));
}

void TForm1::applySettings(const StoredSettings& s) {
    // In the order of the file; the handlers these setters raise are idle until Ready.
    ui_->BasicSize->setValue(s.basicTileSize);
    const int codecs = ui_->CodecBox->count();
    if (s.codec >= 0 && s.codec < codecs) {
        ui_->CodecBox->setCurrentIndex(s.codec);
    } else if (const int defaultCodec = recording_->defaultCodec(); codecs > 0) {
        // The codec stored is no longer offered on this machine (a codec that cannot record is left
        // out of the list): Motion JPEG, or the list's default, records instead.
        ui_->CodecBox->setCurrentIndex(defaultCodec >= 0 && defaultCodec < codecs ? defaultCodec : 0);
        message(MessageKind::Warning, "Warning: The recording codec of the settings is not available; " +
                                          ui_->CodecBox->currentText() + " is used instead.");
    } else {
        ui_->CodecBox->setCurrentIndex(-1);
    }
    ui_->PerfBar->setValue(s.priority);
    ui_->TileEdit->setValue(s.numberOfTiles);
    ui_->MotBar->setValue(s.dynamicMotion);
    ui_->RefreshBar->setValue(s.staticMotion);
    ui_->QBar->setValue(s.quality);
    ui_->DistBar->setValue(s.distance);
    ui_->BlendBar->setValue(s.blend);
    skinIndex_ = s.skin;
    logoFile_ = s.logo;
    movieFile_ = s.movie;
    websiteAddress_ = s.website.empty() ? options_.websiteAddress : QString::fromStdString(s.website);
    contactAddress_ = s.contactMail.empty() ? options_.contactAddress : QString::fromStdString(s.contactMail);
    // Setting a check box runs its click handler, whether its state changed or not.
    ui_->CBFlipH->setChecked(s.flipHorizontal);
    FilterChange(ui_->CBFlipH);
    ui_->CBFlipV->setChecked(s.flipVertical);
    FilterChange(ui_->CBFlipV);
    ui_->CBMouse->setChecked(s.mouseInteraction);
    ui_->CBHide->setChecked(s.hideMouse);
    SetViewerCursor(ui_->CBHide);
    ui_->SmoothBox->setChecked(s.smooth);
    FilterChange(ui_->SmoothBox);
    ui_->CBDetail->setChecked(s.detailMatching);
    ui_->RepeatEdit->setValue(s.repeatDistance);
    ui_->MaxUsesEdit->setValue(s.maxUses);

    applySkin(skinIndex_);
    // Another skin changes the window frame; the client area stays as designed.
    setClientSize(mainClientWidth_, mainClientHeight_);
}

StoredSettings TForm1::collectSettings() const {
    StoredSettings s;
    s.basicTileSize = ui_->BasicSize->value();
    s.codec = ui_->CodecBox->currentIndex();
    s.priority = ui_->PerfBar->value();
    s.numberOfTiles = ui_->TileEdit->value();
    s.dynamicMotion = ui_->MotBar->value();
    s.staticMotion = ui_->RefreshBar->value();
    s.quality = ui_->QBar->value();
    s.distance = ui_->DistBar->value();
    s.blend = ui_->BlendBar->value();
    s.skin = skinIndex_;
    s.logo = logoFile_;
    s.movie = movieFile_;
    s.flipHorizontal = ui_->CBFlipH->isChecked();
    s.flipVertical = ui_->CBFlipV->isChecked();
    s.mouseInteraction = ui_->CBMouse->isChecked();
    s.hideMouse = ui_->CBHide->isChecked();
    s.smooth = ui_->SmoothBox->isChecked();
    s.detailMatching = ui_->CBDetail->isChecked();
    s.repeatDistance = ui_->RepeatEdit->value();
    s.maxUses = ui_->MaxUsesEdit->value();
    return s;
}

bool TForm1::SaveConfiguration() {
    if (dataFolder_.empty()) return true;  // nowhere to keep them; the window may still close
    const std::filesystem::path file = settingsFilePath(dataFolder_.string());
    // A Settings folder removed since the start is made again; if that fails the write says why.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    try {
        writeSettingsFile(file, collectSettings());
    } catch (const FileError& e) {
        message(MessageKind::Error, QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

}  // namespace vorlind::app
