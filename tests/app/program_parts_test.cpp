// The real pieces behind the window: a first start lays down the data folder, the libraries are
// listed and loaded from the program's resources, the codec list and the recorder's refusals, the
// failures told in the status bar, the demo movie's frames reaching the window through the UI thread, and
// a recording made through the window's record button.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <cstdlib>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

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
        // The window's loads run on a thread of their own.
        vorlind::MosaicState other;
        const auto work = libraries.loader(1);
        int loaded = -1;
        std::thread([&] { loaded = work(other); }).join();
        QCOMPARE(loaded, 1);
        QCOMPARE(other.tileCount, vorlind::kBuiltInTileCounts[1]);
        std::string failure;
        QVERIFY(!libraries.logo("", failure).empty());
        QVERIFY(failure.empty());
        QVERIFY(!libraries.pointerPicture().empty());
    }

    void codecsAndRecorderRefusals() {
        ProgramRecording recording;
        // Told once the trial is done, from its thread or at once.
        std::promise<void> told;
        recording.whenCodecsReady([&] { told.set_value(); });
        told.get_future().wait();
        QVERIFY(recording.codecsReady());
        std::vector<std::string> codecNames;
        for (const vorlind::CodecInfo& c : recording.codecs()) codecNames.push_back(c.name);
        QCOMPARE(codecNames.size(), vorlind::availableCodecs().size());
        // A fresh install records with Motion JPEG where the machine has it.
        if (vorlind::findCodec("MJPG") >= 0)
            QCOMPARE(vorlind::availableCodecs().at(recording.defaultCodec()).code, std::string("MJPG"));
        QVERIFY(recording.openRecorder() != nullptr);
        const std::string file = home_->filePath("out.avi").toStdString();
        const auto noCodec = recording.start(file, static_cast<int>(codecNames.size()), 10);
        QVERIFY(noCodec.has_value());
        QCOMPARE(*noCodec, std::string("No recording codec available."));
        QVERIFY(!recording.openRecorder()->isOpen());
        if (!codecNames.empty()) {
            const auto unwritable = recording.start("/nonexistent-folder/out.avi", 0, 10);
            QVERIFY(unwritable.has_value());
            // The recorder's own words: the window puts the prefix before them.
            QVERIFY(!unwritable->empty());
            QVERIFY(!unwritable->starts_with("Error: "));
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
        QCOMPARE(
            video.failureWarning(),
            "The video file " + movie + " is damaged: it keeps failing to decode (ac-tex damaged at 4 7).");
        QCOMPARE(video.failureWarning(), std::string());

        if (recording.codecs().empty()) return;
        const std::string file = home_->filePath("out.avi").toStdString();
        trouble.note(FfmpegSource::Recording, "an error before this recording", 0);
        QVERIFY(!recording.start(file, recording.defaultCodec(), 10).has_value());
        QCOMPARE(recording.failureWarning(), std::string());
        trouble.note(FfmpegSource::Recording, "Invalid argument", 1);
        QCOMPARE(recording.failureWarning(),
                 "The recording " + file + " reports an encoder error (Invalid argument).");
        QCOMPARE(recording.failureWarning(), std::string());
        QVERIFY(!recording.finish([](const vorlind::RecordingOutcome&) {}).has_value());
    }

    // The "Open file" dialog's first filter takes the common video containers, each of which plays;
    // "All files" takes any other.
    void videoDialogOffersTheCommonContainersAndAllFiles() {
        const QStringList filters = vorlind::app::videoFileFilters();
        QCOMPARE(filters.last(), QString("All files (*)"));
        const QString first = filters.first();
        const QStringList patterns = first.mid(first.indexOf('(') + 1).chopped(1).split(' ');
        struct Clip {
            const char* name;
            const char* codec;
        } clips[] = {{"clip.avi", "mpeg4"},      {"clip.wmv", "wmv2"},     {"clip.mov", "mjpeg"},
                     {"clip.mp4", "mpeg4"},      {"clip.mkv", "mpeg4"},    {"clip.webm", "libvpx"},
                     {"clip.mpg", "mpeg2video"}, {"clip.ts", "mpeg2video"}};
        for (const Clip& c : clips) {
            QVERIFY2(QDir::match(patterns, c.name), c.name);
            const QString path = home_->filePath(c.name);
            const QString cmd =
                QString(
                    "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=10 "
                    "-frames:v 3 -c:v %1 '%2'")
                    .arg(c.codec, path);
            QVERIFY2(std::system(cmd.toLocal8Bit().constData()) == 0, qPrintable(cmd));
            vorlind::VideoReader reader;
            reader.open(path.toStdString());
            QCOMPARE(reader.width(), 32);
        }
    }

    void movieFramesReachTheWindow() {
        vorlind::app::TForm1 form;  // with the program's own parts
        form.show();
        auto* fileView = form.findChild<vorlind::ImageView*>("ImgViewFile");
        QTRY_VERIFY_WITH_TIMEOUT(!fileView->shown().empty(), 5000);
        // Only as the source do its frames go through the dispatch.
        QCOMPARE(form.session().framesMade(), 0u);
        form.findChild<QCheckBox*>("FileSourceBox")->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.session().framesMade() > 0, 5000);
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

    // A full disk while recording (a file size limit of this process here, with SIGXFSZ ignored, so
    // that a write past it fails as on a full disk): the button goes up, the user is told, and the
    // file keeps the frames written, with its index.
    void aFullDiskKeepsTheFramesRecorded() {
        if (vorlind::findCodec("MJPG") < 0) QSKIP("no Motion JPEG on this machine");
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
        form.findChild<QComboBox*>("CodecBox")->setCurrentIndex(vorlind::findCodec("MJPG"));
        form.findChild<QPushButton*>("StartBtn")->click();
        QVERIFY(cameras.live != nullptr && cameras.live->running());
        const QString file = home_->filePath("full.avi");
        QTimer::singleShot(0, [&file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        });
        auto* rec = form.findChild<QPushButton*>("RecBtn");
        rec->click();
        QVERIFY(rec->isChecked());
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 1 << 20;
        setrlimit(RLIMIT_FSIZE, &limited);
        for (int k = 0; k < 500 && rec->isChecked(); ++k) {
            cameras.live->deliver(1000);
            QTest::qWait(5);
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        QVERIFY(!rec->isChecked());
        QCOMPARE(messages.size(), std::size_t{1});
        QVERIFY2(messages[0].contains("cannot write the recording"), qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(file + " keeps the first "), qPrintable(messages[0]));
        vorlind::VideoReader reader;
        reader.open(file.toStdString());
        const std::int64_t frames = reader.frameCount();
        QVERIFY(frames > 1);
        QVERIFY2(messages[0].contains(QString(" %1 frames").arg(frames)), qPrintable(messages[0]));
        QVERIFY(std::filesystem::file_size(file.toStdString()) <= 1 << 20);
        int decoded = 0;
        vorlind::Picture picture;
        std::int64_t at = 0;
        while (reader.read(picture, at)) ++decoded;
        QVERIFY(decoded > 1);
        QVERIFY(decoded <= frames);  // frames dropped while the encoder was behind repeat the one before
    }
};

QTEST_MAIN(ProgramPartsTest)
#include "program_parts_test.moc"
