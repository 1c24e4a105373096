// TForm1: the picture libraries. Loading the chosen library, building a new one from a folder of
// pictures, and recreating the current package with the tile rotation and aspect.
#include <QComboBox>
#include <QLocale>
#include <QStringList>

#include <exception>

#include "app/gauge_progress.h"
#include "app/library_dialogs.h"
#include "app/main_form.h"
#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/package.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::LoadLib(QObject* sender) {
    const int position = ui_->LibBox->currentIndex();
    if (!LibraryCatalogue::isBuiltIn(position)) {
        // A package loads unadjusted: the marker says that rotation and aspect wait for a recreate.
        if (ui_->AspectBar->value() > 0 || ui_->RotBox->isChecked()) ui_->Label14->show();
    } else if (ui_->StartBtn->isChecked()) {
        // A built-in library stops a running camera (its logo takes the output view).
        ui_->StartBtn->setChecked(false);
        ShowVideo();
    }
    int loaded = position;
    try {
        loaded = libraries_->load(state_, position);
    } catch (const std::exception& e) {
        // The library in use stays.
        message(MessageKind::Error, withErrorPrefix(QString::fromStdString(e.what())));
        return;
    }
    if (loaded != position && loaded >= 0 && loaded < ui_->LibBox->count()) {
        const QSignalBlocker block(ui_->LibBox);
        ui_->LibBox->setCurrentIndex(loaded);
    }
    // Loading never changes the CPU priority: the slider's value is in force from the start.
    if (LibraryCatalogue::isBuiltIn(loaded)) showLogo();
    ui_->NumberEdit->setText(QString::asprintf("%d ", state_.tileCount));
    ui_->TileSizeEdit->setText(QString::asprintf("%d ", state_.tileWidth));
}

void TForm1::CreateNewLib() {
    const auto folder =
        chooseLibraryFolder(this, pictureFolder_.isEmpty() ? picturesFolder() : pictureFolder_);
    if (!folder) return;
    pictureFolder_ = *folder;
    const auto position = chooseBasicTileSize(this);
    if (!position) return;
    const auto name = askLibraryName(this);
    if (!name) return;
    try {
        // The package is a file of the library folder: no name that leads elsewhere or is no file name.
        checkLibraryName(name->toStdString());
    } catch (const PackageError& e) {
        message(MessageKind::Error, withErrorPrefix(QString::fromStdString(e.what())));
        return;
    }
    {
        const QSignalBlocker block(ui_->BasicSize);
        ui_->BasicSize->setValue(basicSizeForChoice(*position));
    }
    SetMosaicValues(ui_->BasicSize);
    GaugeProgress progress(ui_->StatusPanel, ui_->ProgGauge, true);
    bool built = false;
    LibraryBuildReport report;
    try {
        built = libraries_->build(pictureFolder_.toStdString(), name->toStdString(), ui_->BasicSize->value(),
                                  progress, report);
    } catch (const std::exception& e) {
        ui_->StatusPanel->setText(" Ready");
        message(MessageKind::Error, withErrorPrefix(QString::fromStdString(e.what())));
        return;
    }
    ui_->StatusPanel->setText(" Ready");  // the gauge's texts are over
    if (built) {
        // Listed, not chosen: the library in use stays.
        const QSignalBlocker block(ui_->LibBox);
        ui_->LibBox->addItem(*name);
        sayInStatusBar("Library \"" + *name + "\" is ready in the list of picture libraries.");
    }
    if (!report.unreadable.empty()) {
        QStringList list;
        for (const std::string& failure : report.unreadable) list << QString::fromStdString(failure);
        message(MessageKind::Warning, unreadablePicturesText(report), list.join('\n'));
    }
}

QString unreadablePicturesText(const LibraryBuildReport& report) {
    if (report.unreadable.empty()) return {};
    // The files by name, the first few in the text and all of them, with the reasons, in the details.
    constexpr std::size_t kNamed = 5;
    QStringList names;
    for (std::size_t k = 0; k < report.unreadablePaths.size() && k < kNamed; ++k) {
        const std::string& path = report.unreadablePaths[k];
        names << QString::fromStdString(path.substr(path.find_last_of('/') + 1));
    }
    const QLocale english(QLocale::English);
    if (report.unreadable.size() > kNamed)
        names << QString("and %1 more")
                     .arg(english.toString(static_cast<qlonglong>(report.unreadable.size() - kNamed)));
    return QString(
               "Warning: %1 of %2 pictures could not be read and are left out of the library: %3. See the "
               "details for the reasons.")
        .arg(english.toString(static_cast<qlonglong>(report.unreadable.size())),
             english.toString(report.pictures), names.join(", "));
}

void TForm1::RecreateLibrary() {
    SetMosaicValues(ui_->RecreateBtn);
    const RecreateRequest request{ui_->StartBtn->isChecked(), ui_->RotBox->isChecked(),
                                  ui_->RBCW->isChecked(), ui_->AspectBar->value()};
    const auto load = [this](int position, MosaicState& state) {
        libraries_->load(state, position);
        return true;
    };
    GaugeProgress progress(ui_->StatusPanel, ui_->ProgGauge);
    try {
        if (!recreateLibrary(load, ui_->LibBox->currentIndex(), state_, request, &progress)) return;
    } catch (const std::exception& e) {
        message(MessageKind::Error, withErrorPrefix(QString::fromStdString(e.what())));
        return;
    }
    ui_->StatusPanel->setText(" Ready");
    ui_->Label14->hide();
    SetMosaicValues(ui_->RecreateBtn);
}

}  // namespace vorlind::app
