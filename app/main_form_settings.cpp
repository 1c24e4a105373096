// TForm1: the settings file. ReadConfiguration gives the stored values to the controls, which bring
// them into their ranges; SaveConfiguration writes the controls back.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QSpinBox>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/guest_controller.h"
#include "app/main_form.h"
#include "libraries/settings_file.h"
#include "mosaic/error.h"
#include "ui_main_window.h"

namespace vorlind::app {

namespace {

constexpr SettingControl kSettingControls[] = {
    {"BasicTileSize", "BasicSize"},   {"Priority", "PerfBar"},        {"NumberOfTiles", "TileEdit"},
    {"DynamicMotion", "MotBar"},      {"StaticMotion", "RefreshBar"}, {"Quality", "QBar"},
    {"Distance", "DistBar"},          {"Blend", "BlendBar"},          {"IdleTimeout", "IdleEdit"},
    {"RepeatDistance", "RepeatEdit"}, {"MaxUses", "MaxUsesEdit"},
};

// The Guests page's.
constexpr SettingControl kGuestSettingControls[] = {
    {"GuestPlaces", "GuestPlacesEdit"},
    {"GuestStillTime", "GuestStillEdit"},
    {"GuestInterval", "GuestIntervalEdit"},
    {"ShowNewGuests", "ShowNewGuestsEdit"},
};

}  // namespace

std::span<const SettingControl> settingControls() {
    return kSettingControls;
}

std::span<const SettingControl> guestSettingControls() {
    return kGuestSettingControls;
}

void applySettingRanges(QWidget& form) {
    applySettingRanges(form, kSettingControls);
}

void applySettingRanges(QWidget& form, std::span<const SettingControl> controls) {
    for (const SettingControl& c : controls) {
        const SettingKey* key = findSettingKey(c.key);
        if (key == nullptr || key->low == key->high)
            throw std::logic_error(std::string("no range for ") + c.key);
        if (auto* spin = form.findChild<QSpinBox*>(c.control)) {
            spin->setRange(key->low, key->high);
        } else if (auto* slider = form.findChild<QAbstractSlider*>(c.control)) {
            slider->setRange(key->low, key->high);
        } else {
            throw std::logic_error(std::string("no control ") + c.control);
        }
    }
}

bool TForm1::takeSettingsLock() {
    if (dataFolder_.empty()) return true;  // no settings file to share
    // In the Settings folder; while that is missing (it stays so until the end makes it), beside it.
    const std::filesystem::path settings = dataFolder_ / "Settings";
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::is_directory(settings, ec) ? settings : dataFolder_;
    settingsLock_ = std::make_unique<QLockFile>(QString::fromStdString((folder / "VRL.ini.lock").string()));
    // Stale only when its process is gone, however long a copy has been running.
    settingsLock_->setStaleLockTime(0);
    if (settingsLock_->tryLock(0)) return true;
    // A folder the lock cannot be made in: this copy goes on as the only one (writing the settings
    // will say what is wrong with the folder).
    if (settingsLock_->error() != QLockFile::LockFailedError) return true;
    ownsSettings_ = false;
    // An unattended show (--presentation) asks nothing.
    if (options_.unattended || options_.presentation) return true;
    return confirm(
        "Vorlind is already running with the settings in " + QString::fromStdString(folder.string()) +
        ".\n\nStart another copy all the same? The settings of this copy are not saved when it ends.");
}

void TForm1::ReadConfiguration() {
    // Without a data folder (no home folder at all) there is no file: the defaults apply. The
    // default codec is known only with the codec list: chosen then.
    const int codec = kCodecNotStored;
    if (dataFolder_.empty()) {
        applySettings(defaultSettings(dataFolder_.string(), codec));
        return;
    }
    const std::string file = settingsFilePath(dataFolder_.string());
    const SettingsReading reading = readSettings(file, dataFolder_.string(), codec);
    applySettings(reading.settings);
    if (!reading.whole) {
        // What was read applies; the file itself stays for the user to look at.
        settingsPartlyRead_ = true;
        sayInStatusBar(
            MessageKind::Warning,
            QString::fromStdString(
                "The settings file " + file + " cannot be read whole (" + reading.problem + "); " +
                (ownsSettings_ ? "what could be read is used, and when the program ends the file is "
                                 "renamed VRL.ini.bad-<date>-<time> and a new one written."
                               : "what could be read is used.")));
    }
}

void TForm1::applySettings(const StoredSettings& s) {
    // In the order of the file; the handlers these setters raise are idle until Ready.
    ui_->BasicSize->setValue(s.basicTileSize);
    storedCodec_ = s.codec;
    storedCodecName_ = s.recordingCodec;
    settingsRead_ = true;
    if (codecsListed_) chooseStoredCodec();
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
    // The show as it was left: Borderless and the screen now, the rest once the start-up has loaded
    // the library and started the video file (restoreShow), the camera once the devices are listed.
    ui_->CBBorder->setChecked(s.borderless);
    wantedScreen_ = options_.screen.isEmpty() ? QString::fromStdString(s.screen) : options_.screen;
    storedShow_ = s;
    ui_->RepeatEdit->setValue(s.repeatDistance);
    ui_->MaxUsesEdit->setValue(s.maxUses);
    // The device is looked for when the first frames come, not now.
    ui_->CBVirtualCamera->setChecked(s.virtualCamera);
    if (guests_) guests_->setOptions(guestOptionsOf(s));

    applySkin(skinIndex_);
    // Another skin changes the window frame; the client area stays as designed.
    setClientSize(mainClientWidth_, mainClientHeight_);
}

StoredSettings TForm1::collectSettings() {
    StoredSettings s;
    s.basicTileSize = ui_->BasicSize->value();
    // Closed while the codec trial runs: it is waited for, so that the codec of the settings stays.
    if (!codecsListed_) fillCodecs();
    s.codec = ui_->CodecBox->currentIndex();
    if (s.codec >= 0 && s.codec < static_cast<int>(codecList_.size())) {
        // "<encoder> <FourCC>", the FourCC without the blanks that pad a short one.
        const CodecInfo& c = codecList_[static_cast<std::size_t>(s.codec)];
        s.recordingCodec = c.encoder + " " + c.code.substr(0, c.code.find_last_not_of(' ') + 1);
    }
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
    s.virtualCamera = ui_->CBVirtualCamera->isChecked();
    s.videoFileSource = ui_->FileSourceBox->isChecked();
    if (camera_ && camera_->view().deviceIndex >= 0) {
        s.camera = ui_->CamBox->currentText().toStdString();
        s.cameraBus = camera_->deviceBus(camera_->view().deviceIndex);
        s.cameraFormat = ui_->VideoSizeBox->currentText().toStdString();
    } else {
        // No camera here now: the one of the settings stays for the next start.
        s.camera = storedShow_.camera;
        s.cameraBus = storedShow_.cameraBus;
        s.cameraFormat = storedShow_.cameraFormat;
    }
    s.outputType = ui_->FilterBox->currentIndex();
    s.ratio = ui_->RB169->isChecked() ? 1 : ui_->RB1610->isChecked() ? 2 : ui_->RB43->isChecked() ? 3 : 0;
    s.library = ui_->LibBox->currentText().toStdString();
    s.borderless = ui_->CBBorder->isChecked();
    s.screen = wantedScreen_.toStdString();
    s.motionMode = ui_->MotBox->isChecked() ? 1 : ui_->CBRefresh->isChecked() ? 2 : 0;
    s.idleLogo = ui_->LogoBox->isChecked();
    s.idleTimeout = ui_->IdleEdit->value();
    s.textMosaic = ui_->CBText->isChecked();
    s.text = ui_->TextEdit->text().toStdString();
    s.repeatDistance = ui_->RepeatEdit->value();
    s.maxUses = ui_->MaxUsesEdit->value();
    if (guests_) storeGuestOptions(guests_->options(), s);
    return s;
}

void TForm1::restoreShow() {
    const StoredSettings& s = storedShow_;
    // Nobody may be there to click a box away: what goes wrong is said in the status bar.
    restoringShow_ = true;
    // The library by its name: packages come and go, and their positions with them.
    if (const int at = ui_->LibBox->findText(QString::fromStdString(s.library)); at > 0)
        ui_->LibBox->setCurrentIndex(at);
    if (s.outputType > 0 && s.outputType < ui_->FilterBox->count())
        ui_->FilterBox->setCurrentIndex(s.outputType);
    QAbstractButton* ratios[] = {ui_->RBSource, ui_->RB169, ui_->RB1610, ui_->RB43};
    if (QAbstractButton* ratio = ratios[std::clamp(s.ratio, 0, 3)]; !ratio->isChecked()) {
        ratio->setChecked(true);
        SelectVideoRatio(ratio);
    }
    QAbstractButton* modes[] = {ui_->CBNoMot, ui_->MotBox, ui_->CBRefresh};
    if (QAbstractButton* mode = modes[std::clamp(s.motionMode, 0, 2)]; !mode->isChecked()) {
        mode->setChecked(true);
        FilterChange(mode);
    }
    ui_->LogoBox->setChecked(s.idleLogo);
    ui_->IdleEdit->setValue(s.idleTimeout);
    ui_->TextEdit->setText(QString::fromStdString(s.text));
    if (s.textMosaic != ui_->CBText->isChecked()) {
        ui_->CBText->setChecked(s.textMosaic);
        FilterChange(ui_->CBText);
    }
    if (s.videoFileSource != ui_->FileSourceBox->isChecked()) {
        ui_->FileSourceBox->setChecked(s.videoFileSource);
        SwitchVideoSource();
    }
    restoringShow_ = false;
}

void TForm1::restoreCamera() {
    if (!camera_ || storedShow_.camera.empty()) return;
    camera_->selectDevice(storedShow_.camera, storedShow_.cameraBus, storedShow_.cameraFormat);
}

bool TForm1::SaveConfiguration() {
    if (dataFolder_.empty()) return true;  // nowhere to keep them; the window may still close
    if (!ownsSettings_) return true;       // another copy keeps them
    const std::filesystem::path file = settingsFilePath(dataFolder_.string());
    // A Settings folder removed since the start is made again; if that fails the write says why.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    try {
        // A file read only in part is kept under another name, never written over.
        if (!writeSettingsFile(file, collectSettings(), settingsPartlyRead_).empty())
            settingsPartlyRead_ = false;
    } catch (const SettingsKeepError& e) {
        // Nothing was written. The user heard of the file at the start: no box now.
        if (settingsPartlyRead_) {
            std::fprintf(stderr, "%s\n", e.what());
        } else {
            message(MessageKind::Error, QString::fromStdString(e.what()));
        }
        return false;
    } catch (const FileError& e) {
        message(MessageKind::Error, QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

}  // namespace vorlind::app
