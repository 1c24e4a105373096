// TForm1: the main window. It owns every control and, in plain engine objects, the state of the run.
//
// The handlers are split by subsystem over several files:
//   main_form.cpp             start-up (FormCreate, FormActivate), shutdown, wiring of the controls
//   main_form_parameters.cpp  the mosaic parameters: SetMosaicValues, ChangeQuality, FilterChange,
//                             SelectVideoRatio, SystemPerformanceChange, and the parameter reading
//   main_form_settings.cpp    ReadConfiguration and SaveConfiguration
//   main_form_camera.cpp      the camera source: CamBox, ShowVideo and the Camera menu
//   main_form_video_file.cpp  the video-file source: choosing it, loading a file
//   main_form_library.cpp     the picture libraries: LoadLib, CreateNewLib, RecreateLibrary
//   main_form_recording.cpp   recording the output: RecordVideo, ShowRecording
//   main_form_frames.cpp      the new-frame handlers, the text mosaic, the pointer toy
//   main_form_timers.cpp      ClockTimer: the date, the frame rate and its strip chart
// The controls the frames read are built into one immutable snapshot in one place (readFrameParams),
// published at every change of one of them; the frame path reads that snapshot, never a widget.
#pragma once

#include <QDateTime>
#include <QLockFile>
#include <QMainWindow>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/form_parts.h"
#include "app/skins.h"
#include "app/status_displays.h"
#include "libraries/settings_file.h"
#include "mosaic/matcher.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/text_mosaic.h"
#include "pipeline/camera/camera_controller.h"
#include "pipeline/camera/v4l2_output.h"
#include "pipeline/dispatch.h"
#include "pipeline/frame_mailbox.h"
#include "pipeline/live_session.h"
#include "pipeline/process_priority.h"
#include "pipeline/recorder.h"

class QScreen;

namespace Ui {
class TForm1;
}

namespace vorlind {
class ViewMirror;
}

namespace vorlind::app {

class TForm2;
class ScreenWindow;
class IdleInhibitor;
class GuestController;

enum class MessageKind { Warning, Error };

// "10 of 1,000 pictures could not be read and are left out of the library: a.jpg, ..." for the
// end of a build, or "" when all were read.
QString unreadablePicturesText(const LibraryBuildReport& report);

// The user's pictures and videos folders, where the file dialogs start (see vorlind::userFolder).
QString picturesFolder();
QString videosFolder();
// The captions of the frame sizes: Label9's for the video file, Label2's for the camera.
QString fileSizeText(int width, int height);
// An entry of the screen list: "HDMI-1 (1920 x 1080)".
QString screenEntryText(const QString& name, QSize size);
QString cameraSizeText(int width, int height);
// The filters of the "Open file" dialog for a video file: first every common video container, then
// one entry a kind, and last "All files" for any other format the decoder opens.
QStringList videoFileFilters();
// The window's text for a message of `kind`: "Warning: " or "Error: " before `text`, which carries no
// prefix (the core's messages never do). The one place that writes these prefixes.
QString withKindPrefix(MessageKind kind, const QString& text);
// A control that takes a key of the settings file, by the names of both.
struct SettingControl {
    const char* key;
    const char* control;
};
// Every control whose range is that of its key in the settings table (the ratio and the motion mode
// are radio buttons, which have none).
std::span<const SettingControl> settingControls();
// The same for the Guests page's controls.
std::span<const SettingControl> guestSettingControls();
// Gives each of the settingControls among the children of `form` its key's range: the settings
// table, not the form's design, decides what a control takes.
void applySettingRanges(QWidget& form);
// The same for the given controls among the children of `form`.
void applySettingRanges(QWidget& form, std::span<const SettingControl> controls);
// The rate the displays show: the measured one while frames arrive, 0 once none came for more than a
// second.
double shownFrameRate(double measured, std::chrono::steady_clock::duration sinceLastFrame);
// A logo picture file: any format the program's own decoders read, or any other the Qt image readers
// know (icons), upright as its stored orientation says; an empty picture, and the reason in `failure`,
// when the file cannot be read. Never waits on a file that is no regular file.
Picture readLogoPicture(const QString& file, QString* failure = nullptr);
// Where "Save picture" puts the output: "Mosaic_<date>_<time>.png" in `folder`, with "_2", "_3" ...
// after the time when such a file is there already.
QString savedPictureName(const QString& folder, const QDateTime& when);

// What the window is given from outside. The program leaves everything at its default; tests give
// fake parts, a synthetic camera and a message catcher.
struct FormOptions {
    // The parts the window drives; null: the program's own (program_parts.h), made by the window. Parts
    // given must outlive the window.
    Libraries* libraries = nullptr;
    Recording* recording = nullptr;
    VideoFilePlayer* videoFile = nullptr;
    // The video capture devices; null: the machine's V4L2 devices.
    camera::CaptureSystem* cameraSystem = nullptr;
    // Shows a message (warnings, errors); unset: a message box.
    std::function<void(MessageKind kind, const QString& text)> showMessage;
    // Opens an address (web page, mail, local file) in the desktop's program for it; false when no
    // program took it. Unset: the desktop services.
    std::function<bool(const QUrl& address)> openUrl;
    // Asks an OK/Cancel question; true for OK. Unset: a message box.
    std::function<bool(const QString& text)> confirm;
    // Where the virtual camera's output device is looked for, and its driver; null: the machine's.
    std::filesystem::path virtualCameraFolder = "/dev";
    camera::V4l2OutputDriver* virtualCameraDriver = nullptr;
    // Asks whether to make a virtual camera device with `command` (shown to the user); true when the
    // user asks for it. Unset: a message box with a button for it.
    std::function<bool(const QString& text)> offerCommand;
    // Starts a program by argument vector (never through a shell); false when it cannot start. Unset:
    // a detached process.
    std::function<bool(const QStringList& arguments)> runCommand;
    // The maker's web site and contact mail address, unless the settings file names others.
    QString websiteAddress = QStringLiteral("https://www.example.com/vorlind");
    QString contactAddress = QStringLiteral("vorlind@example.org");
    // The help page; empty: "help/index.html" in the program's folder.
    QString helpFile;
    // "Save picture as...": the file chosen, given the suggested one; empty when cancelled. Unset: a
    // file dialog.
    std::function<QString(const QString& suggested)> savePictureAs;
    // OpenPictureDlg: the picture file chosen, empty when cancelled. Unset: a file dialog.
    std::function<QString()> openPicture;
    // The skin dialog: the chosen skin index, -1 when cancelled. Unset: the skin dialog.
    std::function<int(int current)> chooseSkin;
    // Gives the process the nice value of a CPU priority slider value (1 to 4); the outcome, nothing for
    // other values. Unset: every thread of this process.
    std::function<std::optional<PriorityOutcome>(int sliderValue)> setPriority;
    // Leave FormCreate to the caller (tests of what happens before the settings are read).
    bool deferStartUp = false;
    // Start straight into the show (--presentation): the stored source runs and the presentation
    // opens, asking nothing on the way.
    bool presentation = false;
    // The presentation's screen by name (--screen), over the one the settings name.
    QString screen;
    // Ask nothing at start (an unattended show): a second copy on the same settings starts at once,
    // without the question, and does not write the settings either.
    bool unattended = false;
};

// What the frames read of the window's controls, as they stood at the last change of one of them.
struct FrameParams {
    LiveParams live;           // the dispatch's parameters, the record button, the text, the views' sizes
    int tilesAcross = 0;       // TileEdit: the geometry a file frame's own shape is fitted with
    bool sourceRatio = false;  // RBSource as chosen (the frames' may be off for a file frame's shape)
};

// The video file as the live session's source: the window hands each file frame on into it, after
// the file's own view and the geometry have taken what they need of the frame.
class FileFeed final : public LiveSource {
  public:
    Kind kind() const override { return Kind::File; }
    FrameMailbox& frames() override { return mailbox_; }

  private:
    FrameMailbox mailbox_;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm1(FormOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // The designed client area (menu bar excluded).
    static constexpr int kClientWidth = 1061;
    static constexpr int kClientHeight = 613;
    static constexpr int kDesignedSkin = 1;
    static constexpr int kSkinCount = static_cast<int>(std::size(vorlind::app::kSkins));
    // How long a passing word stays in the status bar.
    static constexpr int kStatusMessageMs = 15000;

    void FormCreate();

    bool ready() const { return ready_; }
    bool busy() const { return busy_; }
    MosaicState& state() { return state_; }
    const std::filesystem::path& dataFolderPath() const { return dataFolder_; }
    int skinIndex() const { return skinIndex_; }
    int appliedSkin() const { return appliedSkin_; }
    const std::string& logoFile() const { return logoFile_; }
    const std::string& movieFile() const { return movieFile_; }
    // The frame count as the newest frame shown left it.
    int frameCount() const { return shownRate_.frameCount; }
    std::chrono::steady_clock::time_point countStart() const { return shownRate_.countStart; }
    camera::CameraController* cameraController() { return camera_.get(); }

    // The parameter controls as the engine takes them, read now.
    MosaicParams mosaicParams() const;
    // The snapshot the next frame reads (see readFrameParams).
    const FrameParams& frameParams() const { return *params_; }

    // Handlers (the sender is the control that raised the event, null when called directly).
    void SetMosaicValues(QObject* sender);
    void ChangeQuality(QObject* sender);
    void FilterChange(QObject* sender);
    void SelectVideoRatio(QObject* sender);
    void SystemPerformanceChange(QObject* sender);
    void SetViewerCursor(QObject* sender);
    // Once the window has started, a library loads on its own thread with the gauge running; the frames
    // keep the tile set in use until the new one is put in place, on this thread, between two frames.
    // A choice made while a load runs waits for it; its result is dropped, and of several such choices
    // only the newest is loaded.
    void LoadLib(QObject* sender);
    bool libraryLoading() const { return libraryLoad_ != nullptr; }
    // Finishes the loads running and waiting, here and now.
    void waitForLibraryLoads();
    void CreateNewLib();
    void RecreateLibrary();
    void ReadConfiguration();
    bool SaveConfiguration();
    void ExitClick();
    // A request to end from outside (SIGTERM, SIGINT, SIGHUP): ends as "Exit" does, but with nobody
    // to click a box, messages go to the standard error.
    void closeBySignal();
    // The user chose not to start beside another copy: the program ends at once.
    bool startDeclined() const { return startDeclined_; }
    // This copy holds the settings lock and writes the settings at the end.
    bool ownsSettings() const { return ownsSettings_; }
    void FormActivate();
    void ShowVideo();
    void CamBoxChange(int index);
    void ShowPropertiesDlg();
    void ShowSourceDlg();
    void ShowFormatDlg();
    void SwitchVideoSource();
    void RecordVideo();
    // "Send to virtual camera" ticked or cleared by the user.
    void VirtualCameraClick(bool on);
    camera::VirtualCamera* virtualCamera() { return virtualCamera_.get(); }
    // A recording stopped earlier is finished (or could not be): an error is shown.
    void recordingFinished(const RecordingOutcome& outcome);
    void ShowRecording();
    void LoadVideoFile();
    void StartVideoFile();
    // The new-frame handler of the video file: the file's view and the geometry take the frame, and
    // while the file is the source it goes on to the live session (the camera's go there directly).
    void fileFrameArrived(Picture frame, std::int64_t clockUs = 0);
    bool fileSourceActive() const;
    // Between frames only (after showNextResult, or with no frame on its way): the session's dispatch.
    FrameDispatch& dispatch() { return session_.dispatch(); }
    // For a caller that hands frames on itself: waits until the session has made the next frame and
    // shows it; false when none came within `limitMs` (a frame for the inactive source makes none).
    bool showNextResult(int limitMs = 60000);
    LiveSession& session() { return session_; }
    void ClockTimer();
    // Tools menu.
    void ShowHelp();
    void BRKHyperLink();
    void SendEmail();
    void AboutUs();
    TForm2* aboutForm() const { return about_.get(); }
    void LoadLogoFile();
    // File > "Save picture" (Ctrl+S, also in the presentation window) and "Save picture as...".
    void SavePicture();
    void SavePictureAs();
    void SelectSkin();
    const Picture& logoPicture() const { return logoLoader_; }
    // Presentation modes.
    static constexpr int kScreenWidth = 800;
    static constexpr int kScreenHeight = 600;
    void ShowFullScreen();
    void SetViewerBorder();
    void CloseScreenForm();
    void FormKeyDown(int key);
    bool presenting() const;
    // The screen the presentation opens on: the one chosen in ScreenBox (remembered by name), by
    // default another than the main window's; the main window's while the one chosen is not there.
    QScreen* presentationScreen() const;
    QString presentationScreenName() const;
    void ScreenBoxChange(int index);
    // The button face of the skin in use: the background of the picture views.
    QColor buttonFace() const;
    // The date panel of the status bar: today's date and time, and the width it needs.
    void updateDatePanel();
    ScreenWindow* screenWindow() const;
    // Keeps the screen on while a show runs: while presenting, or while the chosen source's frames
    // reach the output (the camera running, or the video file chosen).
    IdleInhibitor* idleInhibitor() const { return idleInhibitor_.get(); }
    // Guest tiles: the guest package, its triggers and its page (null before the start-up made it).
    GuestController* guests() const { return guests_.get(); }
    // A guest picture of the frame the output is made of (the button, the key, the page).
    void takeGuestPicture();
    // Library > "Guests...": the guests' tiles and settings.
    void ShowGuestsPage();
    void updateIdleInhibit();
    // Writes the output as shown now; said in the status bar.
    bool savePictureTo(const QString& file);

  signals:
    // A library load has ended: put in place, refused with a message, or dropped for a newer choice.
    void libraryLoadFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void wireControls();
    // Focus for every bar, the values beside the Quality and Motion bars, the Colours tab's Reset.
    void addKeyboardUse();
    void placeStatusPanels();
    void setClientSize(int width, int height);
    void restartFrameRate();
    void applySkin(int index);
    void applySettings(const StoredSettings& s);
    // The show as the settings left it: library, output, shape, motion, text and source (at the end of
    // the start-up), and the camera with its format (once the devices are listed).
    void restoreShow();
    void restoreCamera();
    // --presentation: the stored source started and the presentation opened.
    void startPresentation();
    StoredSettings collectSettings();
    // A box of `kind` with `text` as it stands.
    void message(MessageKind kind, const QString& text);
    // A message with a longer text shown on request (a list).
    void message(MessageKind kind, const QString& text, const QString& details);
    // A box of `kind` with `text` behind the kind's prefix (withKindPrefix).
    void tell(MessageKind kind, const QString& text);
    void tell(MessageKind kind, const QString& text, const QString& details);
    // Camera wiring.
    void createCamera();
    void mirrorCamera();
    void showCameraMessage(const std::optional<camera::CameraMessage>& m);
    // The camera for a Camera menu entry, opened; false, said in the status bar, when there is none.
    bool cameraForMenu();
    void showNoPictureLogo();
    // Frames.
    DispatchParams dispatchParams() const;
    // The one place that reads the controls the frames take: every parameter control, the record
    // button and the text, with the state's video ratio.
    FrameParams readFrameParams() const;
    // Builds the snapshot anew; called on every change of a control readFrameParams reads (and of the
    // video ratio), so that the next frame takes it.
    void publishParams();
    // Connects every control readFrameParams reads to publishParams, before any handler of theirs.
    void wireParameterPublishing();
    std::shared_ptr<const FrameParams> params_ = std::make_shared<const FrameParams>();
    // The newest result of the session, shown: the views, the guests, the virtual camera, the rate.
    void takeResult();
    void showResult(const LiveResult& result);
    // The session runs on the active source's frames: the camera's, or the file's.
    void startSession();
    // The output picture as it stands between frames, into the output view.
    void showOutput();
    struct ShownRate {
        double frameRate = 0, similarity = 0;
        int frameCount = 0;
        std::chrono::steady_clock::time_point countStart{};
    } shownRate_;
    void updateTextMosaic();
    void pointerMoved(int x, int y);
    void showLogo();
    void showMotionPicture(const GreyPicture& difference);
    // The logo in the output view at the mosaic's size (nothing when there is no logo).
    void showLogoInOutput();
    // Label9 from the video file's size; a file that cannot be played is said (in the status bar at
    // start-up, else in a message), and none of its old frames stay in the views.
    void checkVideoFile(bool atStartUp);
    // With " Source" and the file as the source, a file frame of a new shape gives the geometry its
    // shape (as a new file would); a shape too thin or too tall for a mosaic is said once and its
    // frames are cut to the last shape instead.
    void followFileShape(int width, int height);
    int fileShapeWidth_ = 0, fileShapeHeight_ = 0;  // of the file frame the geometry follows
    int fileFrameWidth_ = 0, fileFrameHeight_ = 0;  // of the last file frame, before any cut
    bool fileShapeUnfit_ = false;
    // Sets the priority of a slider value; a refusal is said once in the status bar.
    void applyPriority(int sliderValue);
    bool priorityRefusalSaid_ = false;
    // A passing word in the status bar; one said before the window shows waits for it.
    void sayInStatusBar(const QString& text);
    // `text` behind the prefix of `kind`, in the status bar.
    void sayInStatusBar(MessageKind kind, const QString& text);
    QString pendingStatusWord_;  // all the words said before the window shows
    // The settings lock (one copy per data folder writes the settings): false when another copy holds
    // it and this one starts all the same, or the user declines to start.
    bool takeSettingsLock();
    std::unique_ptr<QLockFile> settingsLock_;
    bool ownsSettings_ = true;
    bool startDeclined_ = false;
    // The settings file was there but not read whole: the end keeps it under another name.
    bool settingsPartlyRead_ = false;
    // Messages go to the standard error, never to a box (the end after a signal).
    bool boxless_ = false;
    // A recording still running at the end is finished.
    void finishRecording();

    std::unique_ptr<Ui::TForm1> ui_;
    FormOptions options_;
    MosaicState state_;
    // The live frame path, on a thread of its own; it owns the dispatch and changes the state. Every
    // change of either from here is a command (session_.post or session_.call).
    LiveSession session_{state_};
    FileFeed fileFeed_;

    bool ready_ = false;
    bool busy_ = false;
    bool startedUp_ = false;
    bool restoringShow_ = false;  // the show being restored at start-up: said in the status bar, no box
    bool activated_ = false;
    bool exiting_ = false;

    // The frame dispatch counts the frames and measures the rate.
    std::chrono::steady_clock::time_point lastFrameAt_{};  // when the last frame was shown

    int mainClientWidth_ = kClientWidth;
    int mainClientHeight_ = kClientHeight;
    std::filesystem::path dataFolder_;
    int skinIndex_ = kDesignedSkin;
    int appliedSkin_ = kDesignedSkin;
    std::string logoFile_;
    std::string logoWarnedAbout_;  // the logo file last found unreadable, so that it is named once
    std::string movieFile_;
    // The web site and mail address of Tools: the settings file's, else the options'.
    QString websiteAddress_;
    QString contactAddress_;
    QString pictureFolder_;  // the folder last chosen for a new library in this run

    Picture logoLoader_;  // the logo picture, attached to no view

    QTimer recTimer_;    // RecTimer: blinks the status while recording
    QTimer clockTimer_;  // ClockTimer: the date, the frame rate and the speed chart

    std::unique_ptr<TextMosaic> textMosaic_;  // made when the text option is first ticked
    SpeedChart speedChart_;

    // The parts: those given, else the program's own ones made here. The window holds both sources:
    // the camera and the video file.
    std::unique_ptr<Libraries> ownLibraries_;
    std::unique_ptr<Recording> ownRecording_;
    std::unique_ptr<VideoFilePlayer> ownVideoFile_;
    Libraries* libraries_ = nullptr;
    Recording* recording_ = nullptr;
    // InitiateCodecs: CodecBox and this list are filled once the codec trial is done, in the
    // background; the codec of the settings is chosen then.
    void fillCodecs();
    void chooseStoredCodec();
    static constexpr int kCodecNotStored = -0x7fffffff;
    std::vector<CodecInfo> codecList_;
    bool codecsListed_ = false;
    bool settingsRead_ = false;
    int storedCodec_ = kCodecNotStored;  // the settings' Codec position
    std::string storedCodecName_;        // the settings' RecordingCodec
    VideoFilePlayer* videoFile_ = nullptr;
    Picture pointerPicture_;
    void createParts();

    // Library loading: the load running on its thread, and the newest position chosen meanwhile.
    struct LibraryLoad;
    std::shared_ptr<LibraryLoad> libraryLoad_;
    std::optional<int> nextLibrary_;
    bool loadLibrariesInBackground_ = false;
    int libraryLoadsStarted_ = 0;
    void startLibraryLoad(int position);
    void finishLibraryLoad();
    // Puts a finished load in place (or says why it failed) and shows what was loaded.
    void applyLibraryLoad(LibraryLoad& done);
    void waitForLibraryLoadThread();
    void takeFileFrame();

    // Camera source.
    std::unique_ptr<camera::CaptureSystem> ownCameraSystem_;
    CameraFeed cameraFeed_;
    std::unique_ptr<camera::CameraController> camera_;

    // The output as a virtual camera: opened at the first frame after the box is ticked, once a rate
    // is measured, at the output's size then.
    std::unique_ptr<camera::VirtualCamera> virtualCamera_;
    void sendToVirtualCamera(const std::shared_ptr<const Picture>& output);
    void stopVirtualCamera(const QString& why);
    void excludeVirtualCameraNode();

    std::unique_ptr<TForm2> about_;
    std::unique_ptr<ScreenWindow> screenWindow_;
    std::unique_ptr<IdleInhibitor> idleInhibitor_;
    // Made once the data folder is known; after the state it works on, so that it goes first and its
    // threads end before that state does.
    void createGuests();
    std::unique_ptr<GuestController> guests_;
    void createScreenWindow();
    QScreen* mainScreen() const;
    void fillScreenBox();
    void screensChanged();
    QString wantedScreen_;           // the name chosen; empty: the default
    StoredSettings storedShow_;      // the settings as read, for the parts of the show restored later
    ViewMirror* preview_ = nullptr;  // the presentation, small, in the main window
    QString openPictureDialog();
    void applyViewerSizing();
    void leavePresentation();
    bool openAddress(const QUrl& address);
    bool confirm(const QString& text);
};

}  // namespace vorlind::app
