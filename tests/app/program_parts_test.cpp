// The real pieces behind the window: a first start lays down the data folder, the libraries are
// listed and loaded from the program's resources, the codec list and the recorder's refusals, the
// failures told in the status bar, the demo movie's frames reaching the window through the UI thread, and
// a recording made through the window's record button.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "app/image_view.h"
#include "app/main_form.h"
#include "app/program_parts.h"
#include "camera/synthetic_camera.h"
#include "libraries/catalogue.h"
#include "mosaic/error.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/recorder.h"
#include "pipeline/video_reader.h"

using vorlind::app::ProgramLibraries;
using vorlind::app::ProgramRecording;
using vorlind::app::ProgramVideoFile;

class ProgramPartsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home_;

    std::filesystem::path dataFolder() const {
        return std::filesystem::path(home_->path().toStdString()) / "BRK" / "Vorlind";
    }

  private slots:
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", home_->path().toLocal8Bit());
    }

    void firstStartAndLibraries() {
        ProgramLibraries libraries;
        for (const char* file : {"Resources/Logo.jpg", "Resources/Movie.wmv"}) {
            QVERIFY2(std::filesystem::is_regular_file(dataFolder() / file), file);
        }
        const std::vector<std::string> names = libraries.names();
        QVERIFY(names.size() >= std::size_t{vorlind::kBuiltInLibraries});
        QCOMPARE(names[0], std::string("CD covers"));

        vorlind::MosaicState state;
        QCOMPARE(libraries.load(state, 0), 0);
        QCOMPARE(state.tileCount, vorlind::kBuiltInTileCounts[0]);
        QCOMPARE(state.tileWidth, vorlind::kBuiltInTileSize);
        QVERIFY(!libraries.logo("").empty());
        QVERIFY(!libraries.pointerPicture().empty());
    }

    void codecsAndRecorderRefusals() {
        ProgramRecording recording;
        const std::vector<std::string> codecNames = recording.codecNames();
        QCOMPARE(codecNames.size(), vorlind::availableCodecs().size());
        // A fresh install records with Motion JPEG where the machine has it.
        if (vorlind::findCodec("MJPG") >= 0)
            QCOMPARE(vorlind::availableCodecs().at(recording.defaultCodec()).code, std::string("MJPG"));
        QVERIFY(recording.openRecorder() != nullptr);
        const std::string file = home_->filePath("out.avi").toStdString();
        const auto noCodec = recording.start(file, static_cast<int>(codecNames.size()), 10);
        QVERIFY(noCodec.has_value());
        QCOMPARE(*noCodec, std::string("Error: No recording codec available."));
        QVERIFY(!recording.openRecorder()->isOpen());
        if (!codecNames.empty()) {
            const auto unwritable = recording.start("/nonexistent-folder/out.avi", 0, 10);
            QVERIFY(unwritable.has_value());
            QVERIFY(unwritable->starts_with("Error: "));
        }
    }

    void failuresThatMatterAreToldOnceWithTheirFile() {
        using vorlind::FfmpegSource;
        ProgramLibraries libraries;  // lays down the demo movie
        ProgramRecording recording;
        ProgramVideoFile video;
        vorlind::FfmpegTrouble& trouble = vorlind::ffmpegTrouble();
        const std::string movie = (dataFolder() / "Resources" / "Movie.wmv").string();
        video.start(movie);
        QCOMPARE(video.failureWarning(), std::string());
        // Decoding that fails for seconds on end, as a damaged movie's decoder reports it.
        for (double at = 0; at <= vorlind::FfmpegTrouble::kMovieSeconds; at += 1)
            trouble.note(FfmpegSource::Movie, "ac-tex damaged at 4 7", at);
        QCOMPARE(video.failureWarning(),
                 "Warning: The video file " + movie +
                     " is damaged: it keeps failing to decode (ac-tex damaged at 4 7).");
        QCOMPARE(video.failureWarning(), std::string());

        if (recording.codecNames().empty()) return;
        const std::string file = home_->filePath("out.avi").toStdString();
        trouble.note(FfmpegSource::Recording, "an error before this recording", 0);
        QVERIFY(!recording.start(file, recording.defaultCodec(), 10).has_value());
        QCOMPARE(recording.failureWarning(), std::string());
        trouble.note(FfmpegSource::Recording, "Invalid argument", 1);
        QCOMPARE(recording.failureWarning(),
                 "Warning: The recording " + file + " reports an encoder error (Invalid argument).");
        QCOMPARE(recording.failureWarning(), std::string());
        QVERIFY(!recording.finish([](const vorlind::RecordingOutcome&) {}).has_value());
    }

    void movieFramesReachTheWindow() {
        vorlind::app::TForm1 form;  // with the program's own parts
        form.show();
        auto* fileView = form.findChild<vorlind::ImageView*>("ImgViewFile");
        QTRY_VERIFY_WITH_TIMEOUT(!fileView->picture().empty(), 5000);
        // Only as the source do its frames go through the dispatch.
        QVERIFY(form.dispatch().filePicture().empty());
        form.findChild<QCheckBox*>("FileSourceBox")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.dispatch().filePicture().empty(), 5000);
    }

    // The record button with the program's recorder: the camera's frames go into the file, and the file
    // is finished in the background once the button is up again.
    void recordButtonWritesTheCameraFrames() {
        if (vorlind::availableCodecs().empty()) QSKIP("no recording codec on this machine");
        namespace cam = vorlind::camera;
        cam::testing::SyntheticSystem cameras;
        cameras.devices = {cam::testing::SyntheticInfo("Desk camera", cam::testing::fiveFormats())};
        ProgramRecording recording;
        vorlind::app::FormOptions o;
        o.cameraSystem = &cameras;
        o.recording = &recording;
        std::vector<QString> messages;
        o.showMessage = [&messages](vorlind::app::MessageKind, const QString& text) {
            messages.push_back(text);
        };
        vorlind::app::TForm1 form(o);
        form.show();
        form.findChild<QPushButton*>("StartBtn")->click();
        QVERIFY(cameras.live != nullptr && cameras.live->running());
        const QString file = home_->filePath("take.avi");
        QTimer::singleShot(0, [&file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        auto* rec = form.findChild<QPushButton*>("RecBtn");
        rec->click();
        QVERIFY(rec->isChecked());
        // An encoder that falls behind drops live frames (counted): the file holds the others.
        vorlind::VideoRecorder& recorder = *recording.openRecorder();
        for (int k = 0; k < 5; ++k) {
            cameras.live->deliver(1000);
            QTRY_COMPARE(recorder.framesWritten() + recorder.framesDropped(), std::int64_t{k + 1});
        }
        const int written = static_cast<int>(recorder.framesWritten());
        const int dropped = static_cast<int>(recorder.framesDropped());
        QVERIFY(written > 0);
        rec->click();
        QVERIFY(!recorder.isOpen());
        const auto framesInFile = [&file] {
            vorlind::VideoReader reader;
            try {
                reader.open(file.toStdString());
            } catch (const vorlind::Error&) {
                return -1;  // not finished yet
            }
            int frames = 0;
            vorlind::Picture picture;
            std::int64_t at = 0;
            while (reader.read(picture, at)) ++frames;
            return frames;
        };
        // Every frame taken is in the file; a frame dropped (how many depends on the machine's speed)
        // may keep its time there as a repeat of the one before, but no frame is made up.
        QTRY_VERIFY_WITH_TIMEOUT(framesInFile() >= written, 10000);
        QVERIFY2(framesInFile() <= written + dropped,
                 (std::to_string(framesInFile()) + " frames in the file, " + std::to_string(written) +
                  " taken and " + std::to_string(dropped) + " dropped")
                     .c_str());
        QVERIFY(messages.empty());
    }
};

QTEST_MAIN(ProgramPartsTest)
#include "program_parts_test.moc"
