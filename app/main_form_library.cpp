// TForm1: the picture libraries. Loading the chosen library, building a new one from a folder of
// pictures, and recreating the current package with the tile rotation and aspect.
#include <QComboBox>
#include <QLocale>
#include <QStringList>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <exception>
#include <thread>

#include "app/gauge_progress.h"
#include "app/guest_controller.h"
#include "app/library_dialogs.h"
#include "app/main_form.h"
#include "libraries/builder.h"
#include "libraries/catalogue.h"
#include "libraries/package.h"
#include "ui_main_window.h"

namespace vorlind::app {

// One load: the position chosen, and what the thread made of it.
struct TForm1::LibraryLoad {
    int id = 0;
    int position = 0;
    std::thread thread;
    MosaicState state;  // the library loaded, on a state of its own
    int loaded = -1;    // the position loaded
    std::string error;  // why nothing was loaded
    ~LibraryLoad() {
        if (thread.joinable()) thread.join();
    }
};

namespace {

// Gives the freed pages of an old tile set (tens or hundreds of megabytes) back to the system.
void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace

void TForm1::LoadLib(QObject* sender) {
    const int position = ui_->LibBox->currentIndex();
    if (LibraryCatalogue::showsChangeMark(position, {ui_->AspectBar->value(), ui_->RotBox->isChecked()})) {
        // A package loads unadjusted: the marker says that rotation and aspect wait for a recreate.
        ui_->Label14->show();
    } else if (LibraryCatalogue::isBuiltIn(position) && ui_->StartBtn->isChecked()) {
        // A built-in library stops a running camera (its logo takes the output view).
        ui_->StartBtn->setChecked(false);
        ShowVideo();
    }
    if (!loadLibrariesInBackground_) {
        // Start-up: the first library is in place before anything else runs.
        LibraryLoad load;
        load.position = position;
        try {
            load.loaded = libraries_->loader(position)(load.state);
        } catch (const std::exception& e) {
            load.error = e.what();
        }
        applyLibraryLoad(load);
        loadLibrariesInBackground_ = true;
        return;
    }
    if (libraryLoad_) {
        nextLibrary_ = position;  // the newest choice wins
        return;
    }
    startLibraryLoad(position);
}

void TForm1::startLibraryLoad(int position) {
    auto load = std::make_shared<LibraryLoad>();
    load->id = ++libraryLoadsStarted_;
    load->position = position;
    std::function<int(MosaicState&)> work;
    try {
        work = libraries_->loader(position);  // reads the list here, on the window thread
    } catch (const std::exception& e) {
        load->error = e.what();
    }
    libraryLoad_ = load;
    // The gauge runs while the library loads (a load reports no steps of its own).
    ui_->ProgGauge->setRange(0, 0);
    ui_->ProgGauge->setTextVisible(false);
    ui_->ProgGauge->show();
    // The thread holds only what it fills; the window learns of the end through its event queue.
    LibraryLoad* target = load.get();
    const int id = load->id;
    target->thread = std::thread([this, target, id, work = std::move(work)] {
        if (work) {
            try {
                target->loaded = work(target->state);
            } catch (const std::exception& e) {
                target->error = e.what();
            } catch (...) {
                target->error = "the library cannot be loaded";
            }
        }
        postToWindow(this, [this, id] {
            if (libraryLoad_ && libraryLoad_->id == id) finishLibraryLoad();
        });
    });
}

void TForm1::finishLibraryLoad() {
    const std::shared_ptr<LibraryLoad> done = std::move(libraryLoad_);
    if (!done) return;
    if (done->thread.joinable()) done->thread.join();
    if (ui_->ProgGauge->maximum() == 0) ui_->ProgGauge->hide();  // unless a build has taken it meanwhile
    if (nextLibrary_) {
        // A newer choice came while this one loaded: it is dropped unseen.
        const int next = *nextLibrary_;
        nextLibrary_.reset();
        done->state = MosaicState();
        returnFreedMemory();
        emit libraryLoadFinished();
        startLibraryLoad(next);
        return;
    }
    applyLibraryLoad(*done);
    emit libraryLoadFinished();
}

void TForm1::waitForLibraryLoadThread() {
    if (libraryLoad_ && libraryLoad_->thread.joinable()) libraryLoad_->thread.join();
}

void TForm1::waitForLibraryLoads() {
    while (libraryLoad_) finishLibraryLoad();
}

void TForm1::applyLibraryLoad(LibraryLoad& done) {
    if (!done.error.empty()) {
        // The library in use stays; the list keeps showing the choice.
        done.state = MosaicState();
        returnFreedMemory();
        tell(MessageKind::Error, QString::fromStdString(done.error));
        return;
    }
    // Between two frames: the next frame is made with the new tile set.
    session_.call([&done](FrameDispatch&, MosaicState& s) { swapTileSet(s, done.state); });
    done.state = MosaicState();
    returnFreedMemory();
    const int loaded = done.loaded;
    if (loaded != done.position && loaded >= 0 && loaded < ui_->LibBox->count()) {
        const QSignalBlocker block(ui_->LibBox);
        ui_->LibBox->setCurrentIndex(loaded);
    }
    // Loading never changes the CPU priority: the slider's value is in force from the start.
    if (LibraryCatalogue::isBuiltIn(loaded)) showLogo();
    if (guests_) guests_->libraryChanged({});  // a load applies no rotation or crop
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
        tell(MessageKind::Error, QString::fromStdString(e.what()));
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
        tell(MessageKind::Error, QString::fromStdString(e.what()));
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
        tell(MessageKind::Warning, unreadablePicturesText(report), list.join('\n'));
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
               "%1 of %2 pictures could not be read and are left out of the library: %3. See the "
               "details for the reasons.")
        .arg(english.toString(static_cast<qlonglong>(report.unreadable.size())),
             english.toString(report.pictures), names.join(", "));
}

void TForm1::RecreateLibrary() {
    // It loads the chosen package itself; a load still running would put its own result over it.
    waitForLibraryLoads();
    SetMosaicValues(ui_->RecreateBtn);
    const RecreateRequest request{ui_->StartBtn->isChecked(), ui_->RotBox->isChecked(),
                                  ui_->RBCW->isChecked(), ui_->AspectBar->value()};
    const auto load = [this](int position, MosaicState& state) {
        libraries_->load(state, position);
        return true;
    };
    GaugeProgress progress(ui_->StatusPanel, ui_->ProgGauge);
    // The tiles are remade in place, with the gauge on this thread: the frames wait meanwhile.
    const bool wasRunning = session_.running();
    session_.stop();
    try {
        const bool done = recreateLibrary(load, ui_->LibBox->currentIndex(), state_, request, &progress);
        if (wasRunning) startSession();
        if (!done) return;
    } catch (const std::exception& e) {
        if (wasRunning) startSession();
        tell(MessageKind::Error, QString::fromStdString(e.what()));
        return;
    }
    if (guests_) guests_->libraryChanged({request.rotate, request.clockwise, request.aspectPosition});
    ui_->StatusPanel->setText(" Ready");
    ui_->Label14->hide();
    SetMosaicValues(ui_->RecreateBtn);
}

}  // namespace vorlind::app
