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
// Parameters are not copied: a handler reads the controls at the moment it needs them.
#pragma once

#include <QMainWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/process_priority.h"
#include "app/skins.h"
#include "mosaic/matcher.h"
#include "mosaic/mosaic_state.h"
#include "mosaic/text_mosaic.h"
#include "pipeline/camera/camera_controller.h"
#include "pipeline/dispatch.h"
#include "pipeline/frame_mailbox.h"
#include "pipeline/recorder.h"

namespace Ui {
class TForm1;
}

namespace vorlind {
struct StoredSettings;
}

namespace vorlind::app {

class TForm2;
class ScreenWindow;

enum class MessageKind { Warning, Error };

// What a library build reports besides the package: the pictures it took and those it could not read
// (each "path: reason"; their cells stay black).
struct LibraryBuildReport {
    int pictures = 0;
    std::vector<std::string> unreadable;
};

// "Warning: 10 of 1,000 pictures could not be read; ..." for the end of a build, or "" when all were read.
QString unreadablePicturesText(const LibraryBuildReport& report);

// A folder of the user's (pictures, videos) where the open dialogs start; the home folder when it is
// missing.
QString userFolder(QStandardPaths::StandardLocation location);
// The folder that a recording is proposed in: the user's pictures folder, else the home folder.
QString recordingFolder();
// The file name with the extension ".avi" in place of its own (if any).
QString withAviExtension(const QString& file);
// The whole frames per second of a new recording: the measured rate rounded (halves to even), at
// least 1.
int recordingRate(double frameRate);
// A message text that begins with "Error: ", given one with or without it.
QString withErrorPrefix(const QString& text);
// The rate the displays show: the measured one while frames arrive, 0 once none came for more than a
// second.
double shownFrameRate(double measured, std::chrono::steady_clock::duration sinceLastFrame);
// A logo picture file: JPEG, BMP and PNG, or any other format the Qt image readers know (icons); an
// empty picture when the file cannot be read.
Picture readLogoPicture(const QString& file);

// What the video-file source reports after a start: the size of the file's frames (0 x 0 when it
// cannot be played) and, when it cannot be played, why (empty while it plays).
struct VideoFileStatus {
    int width = 0;
    int height = 0;
    std::string error;
};

// The video-file source as the window drives it. Supplied by the video-file module; unset parts do
// nothing (no file plays).
struct VideoFileHooks {
    std::function<void(const std::string& file)> start;  // (re)connect to the file, play from the start
    std::function<void()> activate;                      // becomes the source: rewind, connect, run
    std::function<void()> deactivate;                    // back to the camera: rewind, disconnect
    std::function<VideoFileStatus()> status;             // unset: nothing is reported
};

// The recorder as the window drives it. Supplied by the recording module; unset: nothing is written.
struct RecordingHooks {
    // Creates the file with the codec at a position of the codec list; an error text on failure.
    std::function<std::optional<std::string>(const std::string& file, int codecIndex, int framesPerSecond)>
        start;
    std::function<void()> stop;
    // In place of stop when set: ends the recording; an error text when it could not be ended. The
    // file may be finished later, in the background: the window's recordingFinished is then called.
    std::function<std::optional<std::string>()> finish;
    // The open recording that camera frames are appended to while RecBtn is down; null: none.
    VideoRecorder* recorder = nullptr;
};

// What the window is given from outside. The program leaves everything at its default; tests give
// a synthetic camera, a synthetic library and a message catcher.
struct FormOptions {
    // Loads the library at a position of LibBox into the state (tile size, count, sheet, colour
    // index); false when nothing was loaded. Supplied by the library module; unset: no library.
    std::function<bool(MosaicState& state, int position)> loadLibrary;
    // The position of the library that the last load put in place, which is not the one asked for
    // when a package could not be used and a built-in one was loaded instead; unset: as asked.
    std::function<int()> loadedPosition;
    // ListLibraries: every library name in LibBox's order (the built-ins first); unset: LibBox as designed.
    std::function<std::vector<std::string>()> listLibraries;
    // The logo for the output view: the logo file when it can be read, else the built-in one.
    std::function<Picture(const std::string& logoFile)> loadLogo;
    // The picture drawn under the pointer over the output view; empty: no pointer toy.
    Picture pointerPicture;
    VideoFileHooks videoFile;
    RecordingHooks recording;
    // Builds the package `name` from the pictures of `folder` with tiles of `tileSize` pixels and adds
    // it to the library folder; false when nothing was built. Supplied by the library module.
    std::function<bool(const std::string& folder, const std::string& name, int tileSize, Progress& progress,
                       LibraryBuildReport& report)>
        buildLibrary;
    // The warning of a failure that matters (a movie that keeps failing to decode, an encoder's
    // error), each told once; empty while there is none. Asked every second. Unset: none.
    std::function<std::string()> failureWarning;
    // The descriptions of the recording codecs, in the recording module's order.
    std::vector<std::string> codecNames;
    // The position in codecNames taken while the settings file names no codec.
    int defaultCodec = 1;
    // The video capture devices; null: the machine's V4L2 devices.
    camera::CaptureSystem* cameraSystem = nullptr;
    // Shows a message (warnings, errors); unset: a message box.
    std::function<void(MessageKind kind, const QString& text)> showMessage;
    // Opens an address (web page, mail, local file) in the desktop's program for it; unset: the desktop
    // services. The result is not examined.
    std::function<void(const QUrl& address)> openUrl;
    // Asks an OK/Cancel question; true for OK. Unset: a message box.
    std::function<bool(const QString& text)> confirm;
    // The maker's web site and contact mail address, unless the settings file names others.
    QString websiteAddress = QStringLiteral("https://www.example.com/vorlind");
    QString contactAddress = QStringLiteral("vorlind@example.org");
    // The help page; empty: "help/index.html" in the program's folder.
    QString helpFile;
    // OpenPictureDlg: the picture file chosen, empty when cancelled. Unset: a file dialog.
    std::function<QString()> openPicture;
    // The skin dialog: the chosen skin index, -1 when cancelled. Unset: the skin dialog.
    std::function<int(int current)> chooseSkin;
    // Gives the process the nice value of a CPU priority slider value (1 to 4); the outcome, nothing for
    // other values. Unset: every thread of this process.
    std::function<std::optional<PriorityOutcome>(int sliderValue)> setPriority;
    // Leave FormCreate to the caller (tests of what happens before the settings are read).
    bool deferStartUp = false;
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
    int frameCount() const { return frameCount_; }
    std::chrono::steady_clock::time_point countStart() const { return countStart_; }
    camera::CameraController* cameraController() { return camera_.get(); }

    // The parameter controls as the engine takes them, read now.
    MosaicParams mosaicParams() const;

    // Handlers (the sender is the control that raised the event, null when called directly).
    void SetMosaicValues(QObject* sender);
    void ChangeQuality(QObject* sender);
    void FilterChange(QObject* sender);
    void SelectVideoRatio(QObject* sender);
    void SystemPerformanceChange(QObject* sender);
    void SetViewerCursor(QObject* sender);
    void LoadLib(QObject* sender);
    void CreateNewLib();
    void RecreateLibrary();
    void ReadConfiguration();
    bool SaveConfiguration();
    void ExitClick();
    void FormActivate();
    void ShowVideo();
    void CamBoxChange(int index);
    void ShowPropertiesDlg();
    void ShowSourceDlg();
    void ShowFormatDlg();
    void SwitchVideoSource();
    void RecordVideo();
    // A recording stopped earlier is finished (or could not be): an error is shown.
    void recordingFinished(const RecordingOutcome& outcome);
    void ShowRecording();
    void LoadVideoFile();
    void StartVideoFile();
    // The new-frame handler of the video file (the camera's takes its frames from its mailbox).
    void fileFrameArrived(Picture frame);
    bool fileSourceActive() const;
    FrameDispatch& dispatch() { return dispatch_; }
    void ClockTimer();
    // Tools menu.
    void ShowHelp();
    void BRKHyperLink();
    void SendEmail();
    void AboutUs();
    TForm2* aboutForm() const { return about_.get(); }
    void LoadLogoFile();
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
    // The button face of the skin in use: the background of the picture views.
    QColor buttonFace() const;
    // The date panel of the status bar: today's date and time, and the width it needs.
    void updateDatePanel();
    ScreenWindow* screenWindow() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void wireControls();
    void placeStatusPanels();
    void setClientSize(int width, int height);
    void restartFrameRate();
    void applySkin(int index);
    void applySettings(const StoredSettings& s);
    StoredSettings collectSettings() const;
    void message(MessageKind kind, const QString& text);
    // A message with a longer text shown on request (a list).
    void message(MessageKind kind, const QString& text, const QString& details);
    // Camera wiring.
    void createCamera();
    void mirrorCamera();
    void showCameraMessage(const std::optional<camera::CameraMessage>& m);
    void showNoPictureLogo();
    void takeCameraFrame();
    // Frames.
    DispatchParams dispatchParams() const;
    void showFrameResult(const FrameResult& result);
    void updateTextMosaic();
    void pointerMoved(int x, int y);
    void showLogo();
    void showMotionPicture();
    // The logo in the output view at the mosaic's size (nothing when there is no logo).
    void showLogoInOutput();
    // Label9 from the video file's size; a file that cannot be played is said (in the status bar at
    // start-up, else in a message), and none of its old frames stay in the views.
    void checkVideoFile(bool atStartUp);
    // Sets the priority of a slider value; a refusal is said once in the status bar.
    void applyPriority(int sliderValue);
    bool priorityRefusalSaid_ = false;
    // A passing word in the status bar; one said before the window shows waits for it.
    void sayInStatusBar(const QString& text);
    QString pendingStatusWord_;

    std::unique_ptr<Ui::TForm1> ui_;
    FormOptions options_;
    MosaicState state_;

    bool ready_ = false;
    bool busy_ = false;
    bool startedUp_ = false;
    bool activated_ = false;
    bool exiting_ = false;

    // Frame-rate measurement (the frame dispatch counts the frames).
    int framesPerCount_ = 15;
    int frameCount_ = 0;
    double frameRate_ = 0.0;
    std::chrono::steady_clock::time_point countStart_{};
    std::chrono::steady_clock::time_point lastFrameAt_{};  // when the last frame was shown

    int mainClientWidth_ = kClientWidth;
    int mainClientHeight_ = kClientHeight;
    std::filesystem::path dataFolder_;
    int skinIndex_ = kDesignedSkin;
    int appliedSkin_ = kDesignedSkin;
    std::string logoFile_;
    std::string movieFile_;
    // The web site and mail address of Tools: the settings file's, else the options'.
    QString websiteAddress_;
    QString contactAddress_;
    QString pictureFolder_;  // the folder last chosen for a new library in this run

    Picture logoLoader_;     // the logo picture, attached to no view
    Picture textFrame_;      // the frame reduced for the text mosaic
    Picture prevTextFrame_;  // and its copy from the previous page

    QTimer recTimer_;    // RecTimer: blinks the status while recording
    QTimer clockTimer_;  // ClockTimer: the date, the frame rate and the speed chart

    FrameDispatch dispatch_{state_};
    std::unique_ptr<TextMosaic> textMosaic_;  // made when the text option is first ticked
    SpeedChart speedChart_;

    // Camera source.
    std::unique_ptr<camera::CaptureSystem> ownCameraSystem_;
    FrameMailbox cameraMailbox_;
    std::unique_ptr<camera::CameraController> camera_;

    std::unique_ptr<TForm2> about_;
    std::unique_ptr<ScreenWindow> screenWindow_;
    void createScreenWindow();
    QString openPictureDialog();
    void applyViewerSizing();
    void leavePresentation();
    void openAddress(const QUrl& address);
    bool confirm(const QString& text);
};

}  // namespace vorlind::app
