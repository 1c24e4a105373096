// TForm1: start-up, first activation, shutdown and the wiring of the controls.
#include "app/main_form.h"

#include "pipeline/camera/camera_sources.h"

#include "app/idle_inhibitor.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>

#include <cstdio>

#include "app/about_form.h"
#include "app/autostart.h"
#include "app/data_folder.h"
#include "app/guest_controller.h"
#include "app/program_parts.h"
#include "app/screen_window.h"
#include "app/skins.h"
#include "libraries/settings_file.h"
#include "ui_main_window.h"

namespace vorlind::app {

TForm1::TForm1(FormOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), options_(std::move(options)) {
    ui_->setupUi(this);
    applySettingRanges(*this);
    shownRate_.countStart = session_.dispatch().frameRate().countStart();
    // A guest's picture shows in the output of the frames made while it is new.
    session_.setOutputHook([this](Picture& output) {
        if (guests_) guests_->frameMade(output);
    });
    for (const OutputTypeName& t : kOutputTypes) ui_->FilterBox->addItem(QString::fromLatin1(t.caption));
    websiteAddress_ = options_.websiteAddress;  // until the settings name others
    contactAddress_ = options_.contactAddress;
    // Six tabs share the right panel's width; both page controls look alike.
    for (QTabWidget* pages : {ui_->PageControl1, ui_->PageControl2}) {
        pages->tabBar()->setStyleSheet("QTabBar::tab { padding: 4px 6px; }");
    }
    placeStatusPanels();
    setClientSize(kClientWidth, kClientHeight);
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    wireControls();
    createParts();
    createCamera();
    if (!options_.deferStartUp) FormCreate();
}

void TForm1::createParts() {
    // The recorder first: its codec trial runs while the data folder is laid down.
    recording_ = options_.recording;
    if (recording_ == nullptr) {
        ownRecording_ = std::make_unique<ProgramRecording>();
        recording_ = ownRecording_.get();
    }
    libraries_ = options_.libraries;
    if (libraries_ == nullptr) {
        ownLibraries_ = std::make_unique<ProgramLibraries>();
        libraries_ = ownLibraries_.get();
    }
    videoFile_ = options_.videoFile;
    if (videoFile_ == nullptr) {
        ownVideoFile_ = std::make_unique<ProgramVideoFile>();
        videoFile_ = ownVideoFile_.get();
    }
    pointerPicture_ = libraries_->pointerPicture();
    // The decode thread only wakes this thread; the frame itself is taken here.
    videoFile_->frames().setWake([this] { postToWindow(this, [this] { takeFileFrame(); }); });
    videoFile_->setEventWake(
        [this] { postToWindow(this, [this] { videoFile_->handleEvents(fileSourceActive()); }); });
}

TForm1::~TForm1() {
    // The frames end first: the session's commands and hooks reach into this window.
    session_.stop();
    // PipeWire's thread tells of cameras coming and going no more.
    if (auto* sources = dynamic_cast<camera::CameraSources*>(ownCameraSystem_.get()))
        sources->setChangeHandler({});
    // A library still loading finishes on its thread first; its result is dropped.
    waitForLibraryLoadThread();
    // The output view goes back home so that it ends with the main window.
    if (presenting()) leavePresentation();
    // A player given from outside may outlive the window: it wakes it no more.
    if (!ownVideoFile_) {
        videoFile_->frames().setWake({});
        videoFile_->setEventWake({});
    }
}

void TForm1::placeStatusPanels() {
    QStatusBar* bar = ui_->StatusBar1;
    setStatusBar(bar);
    bar->addWidget(ui_->StatusPanel);
    bar->addWidget(ui_->SizePanel);
    bar->addWidget(ui_->ProgGauge);
    bar->addWidget(ui_->FPSPanel, 1);
    bar->addPermanentWidget(ui_->DatePanel);
    updateDatePanel();  // the date from the start, not only from the first tick of the clock
    ui_->ProgGauge->hide();
}

// The client area is the window without its menu bar. The designed size is the one the window takes,
// unless the screen is smaller (a projector mirrored at 1024 x 768): then it shrinks to fit, down to
// what its controls need. It can be maximised; the output view takes the room gained.
void TForm1::setClientSize(int width, int height) {
    const QSize designed(width, height + menuBar()->sizeHint().height());
    setMinimumSize(minimumSizeHint().boundedTo(designed));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QSize size = designed;
    if (const QScreen* display = screen(); display != nullptr) {
        // Room for the window manager's frame around the window.
        const QSize frame = frameGeometry().size() - geometry().size();
        size = size.boundedTo(display->availableGeometry().size() - frame).expandedTo(minimumSize());
    }
    if (isMaximized() || isFullScreen()) return;
    resize(size);
}

void TForm1::addKeyboardUse() {
    // Scroll bars take no focus by default: every bar of the window is reached by Tab and moved by the
    // arrow keys (Page Up and Down for the larger steps).
    for (QScrollBar* bar : findChildren<QScrollBar*>()) {
        if (bar->parentWidget() != nullptr &&
            qobject_cast<QAbstractScrollArea*>(bar->parentWidget()->parentWidget()))
            continue;  // a scroll area's own bar
        bar->setFocusPolicy(Qt::StrongFocus);
        // A scroll bar's keys run backwards by default; these bars are sliders: Right is more.
        bar->setInvertedControls(false);
    }
    ui_->PerfBar->setFocusPolicy(Qt::StrongFocus);
    // The values of the Quality and Motion bars beside them, as the Colours tab shows its own.
    for (QScrollBar* bar : {ui_->QBar, ui_->DistBar, ui_->BlendBar, ui_->MotBar, ui_->RefreshBar}) {
        auto* grid = qobject_cast<QGridLayout*>(bar->parentWidget()->layout());
        const int at = grid != nullptr ? grid->indexOf(bar) : -1;
        if (at < 0) continue;
        int row = 0, column = 0, rows = 1, columns = 1;
        grid->getItemPosition(at, &row, &column, &rows, &columns);
        auto* cell = new QWidget(bar->parentWidget());
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        grid->removeWidget(bar);
        line->addWidget(bar, 1);
        auto* value = new QLabel(cell);
        value->setObjectName(bar->objectName() + "Value");
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFixedWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("-000")) + 2);
        value->setNum(bar->value());
        line->addWidget(value);
        grid->addWidget(cell, row, column, rows, columns);
        connect(bar, &QScrollBar::valueChanged, value, qOverload<int>(&QLabel::setNum));
    }
    // Reset: the five colour corrections back to none.
    connect(ui_->ColourResetBtn, &QPushButton::clicked, this, [this] {
        for (QScrollBar* bar : {ui_->SatBar, ui_->ContrastBar, ui_->RedBar, ui_->GreenBar, ui_->BlueBar})
            bar->setValue(0);
    });
}

void TForm1::wireControls() {
    // First: a handler of a control's change already sees the snapshot that holds it.
    wireParameterPublishing();
    addKeyboardUse();
    // Geometry.
    for (QSpinBox* box : {ui_->TileEdit, ui_->IdleEdit, ui_->BasicSize}) {
        connect(box, &QSpinBox::valueChanged, this, [this, box] { SetMosaicValues(box); });
    }
    // Labels and the "!" marker.
    for (QAbstractSlider* bar : std::initializer_list<QAbstractSlider*>{
             ui_->QBar, ui_->DistBar, ui_->BlendBar, ui_->MotBar, ui_->RefreshBar, ui_->AspectBar,
             ui_->SatBar, ui_->ContrastBar, ui_->RedBar, ui_->GreenBar, ui_->BlueBar}) {
        connect(bar, &QAbstractSlider::valueChanged, this, [this, bar] { ChangeQuality(bar); });
    }
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{ui_->RotBox, ui_->RBCW, ui_->RBCCW}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { ChangeQuality(button); });
    }
    // Output and motion options.
    connect(ui_->FilterBox, &QComboBox::currentIndexChanged, this, [this] { FilterChange(ui_->FilterBox); });
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{ui_->RandBox, ui_->CBFlipH, ui_->CBFlipV, ui_->CBText,
                                                 ui_->SmoothBox, ui_->MotBox, ui_->CBRefresh, ui_->CBNoMot}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { FilterChange(button); });
    }
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{ui_->RBSource, ui_->RB169, ui_->RB1610, ui_->RB43}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { SelectVideoRatio(button); });
    }
    connect(ui_->PerfBar, &QSlider::valueChanged, this, [this] { SystemPerformanceChange(ui_->PerfBar); });
    connect(ui_->CBHide, &QAbstractButton::clicked, this, [this] { SetViewerCursor(ui_->CBHide); });
    connect(ui_->FullScreenBtn, &QAbstractButton::clicked, this, [this] { ShowFullScreen(); });
    ui_->CBAutostart->setChecked(autostartEnabled());
    connect(ui_->CBAutostart, &QAbstractButton::clicked, this, [this](bool on) {
        const QString failure = setAutostart(on, QCoreApplication::applicationFilePath());
        if (failure.isEmpty()) {
            sayInStatusBar(on ? "Vorlind will start in presentation at login: " + autostartEntryPath()
                              : QStringLiteral("Vorlind will no longer start at login."));
        } else {
            const QSignalBlocker block(ui_->CBAutostart);
            ui_->CBAutostart->setChecked(autostartEnabled());
            sayInStatusBar(MessageKind::Error, failure);
        }
    });
    connect(ui_->CBBorder, &QAbstractButton::clicked, this, [this] { SetViewerBorder(); });
    connect(ui_->CBVirtualCamera, &QAbstractButton::clicked, this,
            [this](bool on) { VirtualCameraClick(on); });
    connect(ui_->LibBox, &QComboBox::currentIndexChanged, this, [this] { LoadLib(ui_->LibBox); });
    connect(ui_->NewLibItem, &QAction::triggered, this, [this] { CreateNewLib(); });
    connect(ui_->RecreateBtn, &QAbstractButton::clicked, this, [this] { RecreateLibrary(); });

    // Camera.
    connect(ui_->StartBtn, &QAbstractButton::clicked, this, [this] { ShowVideo(); });
    connect(ui_->CamBox, &QComboBox::activated, this, [this](int index) { CamBoxChange(index); });
    connect(ui_->VideoSizeBox, &QComboBox::activated, this, [this](int index) {
        if (camera_) camera_->selectFormat(index);
    });
    connect(ui_->PropertiesItem, &QAction::triggered, this, [this] { ShowPropertiesDlg(); });
    connect(ui_->SourceItem, &QAction::triggered, this, [this] { ShowSourceDlg(); });
    connect(ui_->FormatItem, &QAction::triggered, this, [this] { ShowFormatDlg(); });

    // Recording.
    connect(ui_->RecBtn, &QAbstractButton::clicked, this, [this] { RecordVideo(); });
    recTimer_.setInterval(1000);
    connect(&recTimer_, &QTimer::timeout, this, [this] { ShowRecording(); });

    // Video file.
    connect(ui_->FileSourceBox, &QAbstractButton::clicked, this, [this] { SwitchVideoSource(); });
    connect(ui_->LoadVideoItem, &QAction::triggered, this, [this] { LoadVideoFile(); });
    connect(ui_->ImgViewFile, &ImageView::doubleClicked, this, [this] { LoadVideoFile(); });

    connect(ui_->LoadLogoItem, &QAction::triggered, this, [this] { LoadLogoFile(); });
    connect(ui_->LogoView, &ImageView::clicked, this, [this] { LoadLogoFile(); });
    connect(ui_->LogoView, &ImageView::doubleClicked, this, [this] { LoadLogoFile(); });
    connect(ui_->SavePictureItem, &QAction::triggered, this, [this] { SavePicture(); });
    connect(ui_->SavePictureAsItem, &QAction::triggered, this, [this] { SavePictureAs(); });
    connect(ui_->ExitItem, &QAction::triggered, this, [this] { ExitClick(); });

    // Tools menu; the about box exists from the start, hidden.
    about_ = std::make_unique<TForm2>(this);
    connect(ui_->HelpItem, &QAction::triggered, this, [this] { ShowHelp(); });
    connect(ui_->WebsiteItem, &QAction::triggered, this, [this] { BRKHyperLink(); });
    connect(ui_->ContactItem, &QAction::triggered, this, [this] { SendEmail(); });
    connect(ui_->SkinItem, &QAction::triggered, this, [this] { SelectSkin(); });
    connect(ui_->AboutItem, &QAction::triggered, this, [this] { AboutUs(); });

    // The output view as a toy, and the clock.
    connect(ui_->ImgViewDst, &ImageView::pointerMoved, this,
            [this](QPoint at) { pointerMoved(at.x(), at.y()); });
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, [this] { ClockTimer(); });
}

void TForm1::FormCreate() {
    if (startedUp_) return;
    startedUp_ = true;

    // 1. Flags and fixed values.
    ready_ = false;
    busy_ = false;
    state_.videoRatio = 4.0f / 3.0f;
    publishParams();
    // 2. The text mosaic's two buffers start empty where they live: the dispatch's reduced frame and the
    // text mosaic's previous page.
    // 3. The designed client size, restored after a change of skin.
    mainClientWidth_ = kClientWidth;
    mainClientHeight_ = kClientHeight;
    // 4. Folders. A first start lays down the data folder.
    dataFolder_ = dataFolder();
    layDownDataFolder(dataFolder_);
    // One copy at a time writes the settings; a second one asks first.
    if (!takeSettingsLock()) {
        startDeclined_ = true;
        return;
    }
    createGuests();
    // 5. InitiateCodecs: the recording codecs, now when their trial is done, else when it is (the
    // window does not wait for it); the settings' codec is chosen once both are known.
    ui_->CodecBox->clear();
    if (recording_->codecsReady()) {
        fillCodecs();
    } else {
        ui_->CodecBox->setEnabled(false);
        ui_->CodecBox->setPlaceholderText("Trying the codecs...");
        ui_->RecBtn->setEnabled(false);
        ui_->RecBtn->setToolTip("The recording codecs are being tried");
        recording_->whenCodecsReady([this] { postToWindow(this, [this] { fillCodecs(); }); });
    }
    // 6. The settings set the controls while their handlers stay idle.
    ReadConfiguration();
    // 7. From here on the parameter handlers act. The stored CPU priority is put in force now (a
    // library's load no longer raises it behind the user's back).
    ready_ = true;
    applyPriority(ui_->PerfBar->value());
    // 8. The logo picture's holder, filled by the library load.
    logoLoader_ = Picture();
    // 9. The engine's working pictures.
    createWorkBitmaps(state_);
    // 10. The first built-in library ("CD covers"); loading also loads the logo.
    LoadLib(ui_->LibBox);
    // 11. The first geometry.
    SetMosaicValues(nullptr);
    // 12. MotionInit.
    session_.call([](FrameDispatch& d, MosaicState&) { d.motion().motionInit(); });
    // 13. ListLibraries: the built-ins, then the packages.
    {
        const QSignalBlocker block(ui_->LibBox);
        const int current = ui_->LibBox->currentIndex();
        ui_->LibBox->clear();
        for (const std::string& name : libraries_->names())
            ui_->LibBox->addItem(QString::fromStdString(name));
        ui_->LibBox->setCurrentIndex(std::max(0, std::min(current, ui_->LibBox->count() - 1)));
    }
    // 14. The video file plays from start-up on; its frames count only once it is the source.
    StartVideoFile();
    // The show comes back as it was left: an installation starts as the operator set it up.
    restoreShow();
    if (!session_.running()) startSession();
    clockTimer_.start();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!activated_) FormActivate();
    if (!pendingStatusWord_.isEmpty()) {
        // Shown over the panels, which are visible only now.
        statusBar()->showMessage(pendingStatusWord_, kStatusMessageMs);
        pendingStatusWord_.clear();
    }
}

void TForm1::sayInStatusBar(const QString& text) {
    if (isVisible()) {
        statusBar()->showMessage(text, kStatusMessageMs);
    } else {
        // Every word said at start-up is seen, the first first.
        pendingStatusWord_ += (pendingStatusWord_.isEmpty() ? "" : "   ") + text;
    }
}

void TForm1::sayInStatusBar(MessageKind kind, const QString& text) {
    sayInStatusBar(withKindPrefix(kind, text));
}

void TForm1::FormActivate() {
    if (activated_) return;
    activated_ = true;
    // 1 and 4. The capture devices, the first one selected, and its formats.
    if (camera_) camera_->fillDevices();
    // 2. The output picture: tiles across times the tile size, in both directions. The logo that the
    // library load put there stays: a new user sees it, not a black square.
    bool reset = false;
    const int across = ui_->TileEdit->value();
    session_.call([&](FrameDispatch& d, MosaicState& s) {
        if (!d.output().empty()) return;
        d.output().reset(s.tileWidth * across, s.tileHeight * across);
        reset = true;
    });
    if (reset) showOutput();
    // 3. The output view's background: the button face of the current look.
    ui_->ImgViewDst->setBackground(buttonFace());
    // 6. The first tabs.
    ui_->PageControl1->setCurrentWidget(ui_->TabCamera);
    ui_->PageControl2->setCurrentWidget(ui_->TabMosaic);
    // 8. The presentation window, hidden until "Full screen".
    createScreenWindow();
    restoreCamera();
    if (options_.presentation) QTimer::singleShot(0, this, [this] { startPresentation(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (exiting_) {
        event->accept();
        return;
    }
    // FormClose: write the settings. A failed write has said so; the program ends all the same, so
    // that a kiosk without a writable settings folder is never kept from closing.
    finishRecording();
    SaveConfiguration();
    event->accept();
}

void TForm1::ExitClick() {
    finishRecording();
    SaveConfiguration();
    exiting_ = true;
    QCoreApplication::quit();
}

void TForm1::closeBySignal() {
    if (exiting_) return;
    boxless_ = true;
    ExitClick();
}

void TForm1::finishRecording() {
    auto* button = ui_->RecBtn;
    if (!button->isChecked()) return;
    button->setChecked(false);
    RecordVideo();
}

void TForm1::restartFrameRate() {
    session_.call([](FrameDispatch& d, MosaicState&) { d.frameRate().reset(); });
    shownRate_.frameRate = 0;
    shownRate_.frameCount = 0;
    shownRate_.countStart = std::chrono::steady_clock::now();
}

void TForm1::applySkin(int index) {
    // The skin engine ignores an index outside its list.
    if (index < 0 || index >= kSkinCount) return;
    appliedSkin_ = index;
    // The whole program takes the skin: this window, its dialogs and the presentation window.
    qApp->setStyleSheet(skinStyleSheet(index));
    // The views paint their own background: the skin's button face, like the rest of the window; the
    // output view keeps the black of the presentation once it has had it.
    const QColor face = buttonFace();
    for (ImageView* view : {ui_->ImgViewSrc, ui_->ImgViewFile, ui_->ImgMotion, ui_->LogoView, ui_->ImgProg})
        view->setBackground(face);
    if (ui_->ImgViewDst->background() != QColor(Qt::black)) ui_->ImgViewDst->setBackground(face);
}

QColor TForm1::buttonFace() const {
    const QColor face = skinColour(appliedSkin_, "button");
    return face.isValid() ? face : palette().color(QPalette::Button);
}

void TForm1::SelectSkin() {
    const int chosen = options_.chooseSkin ? options_.chooseSkin(skinIndex_) : chooseSkin(this, skinIndex_);
    if (chosen < 0 || chosen >= kSkinCount) return;
    skinIndex_ = chosen;
    applySkin(skinIndex_);
    // Another skin changes the window frame; the client area stays as designed.
    setClientSize(mainClientWidth_, mainClientHeight_);
}

void TForm1::message(MessageKind kind, const QString& text, const QString& details) {
    if (boxless_) {
        message(kind, text + "\n" + details);
        return;
    }
    if (options_.showMessage) {
        options_.showMessage(kind, text + "\n\n" + details);
        return;
    }
    QMessageBox box(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::Critical,
                    windowTitle(), text, QMessageBox::Ok, this);
    box.setDetailedText(details);
    box.exec();
}

void TForm1::tell(MessageKind kind, const QString& text) {
    message(kind, withKindPrefix(kind, text));
}

void TForm1::tell(MessageKind kind, const QString& text, const QString& details) {
    message(kind, withKindPrefix(kind, text), details);
}

void TForm1::message(MessageKind kind, const QString& text) {
    if (boxless_) {
        // Nobody is there to click OK.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    if (options_.showMessage) {
        options_.showMessage(kind, text);
        return;
    }
    if (kind == MessageKind::Warning) {
        QMessageBox::warning(this, windowTitle(), text);
    } else {
        QMessageBox::critical(this, windowTitle(), text);
    }
}

}  // namespace vorlind::app
