// The real pieces behind the window: a first start lays down the data folder, the libraries are
// listed and loaded from the program's resources, the codec list and the recorder's refusals, the
// failures told in the status bar, and the demo movie's frames reaching the window through the UI thread.
#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "app/image_view.h"
#include "app/program_parts.h"
#include "libraries/catalogue.h"
#include "pipeline/ffmpeg_log.h"
#include "pipeline/recorder.h"

using vorlind::app::FormOptions;
using vorlind::app::ProgramParts;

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
        ProgramParts parts;
        for (const char* file : {"Resources/Logo.jpg", "Resources/Movie.wmv"}) {
            QVERIFY2(std::filesystem::is_regular_file(dataFolder() / file), file);
        }
        FormOptions o = parts.formOptions();
        const std::vector<std::string> names = o.listLibraries();
        QVERIFY(names.size() >= std::size_t{vorlind::kBuiltInLibraries});
        QCOMPARE(names[0], std::string("CD covers"));

        vorlind::MosaicState state;
        QVERIFY(o.loadLibrary(state, 0));
        QCOMPARE(state.tileCount, vorlind::kBuiltInTileCounts[0]);
        QCOMPARE(state.tileWidth, vorlind::kBuiltInTileSize);
        QVERIFY(!o.loadLogo("").empty());
        QVERIFY(!o.pointerPicture.empty());
    }

    void codecsAndRecorderRefusals() {
        ProgramParts parts;
        FormOptions o = parts.formOptions();
        QCOMPARE(o.codecNames.size(), vorlind::availableCodecs().size());
        // A fresh install records with Motion JPEG where the machine has it.
        if (vorlind::findCodec("MJPG") >= 0)
            QCOMPARE(vorlind::availableCodecs().at(o.defaultCodec).code, std::string("MJPG"));
        QVERIFY(o.recording.recorder != nullptr);
        const std::string file = home_->filePath("out.avi").toStdString();
        const auto noCodec = o.recording.start(file, static_cast<int>(o.codecNames.size()), 10);
        QVERIFY(noCodec.has_value());
        QCOMPARE(*noCodec, std::string("Error: No recording codec available."));
        QVERIFY(!o.recording.recorder->isOpen());
        if (!o.codecNames.empty()) {
            const auto unwritable = o.recording.start("/nonexistent-folder/out.avi", 0, 10);
            QVERIFY(unwritable.has_value());
            QVERIFY(unwritable->starts_with("Error: "));
        }
    }

    void failuresThatMatterAreToldOnceWithTheirFile() {
        using vorlind::FfmpegSource;
        ProgramParts parts;
        FormOptions o = parts.formOptions();
        vorlind::FfmpegTrouble& trouble = vorlind::ffmpegTrouble();
        const std::string movie = (dataFolder() / "Resources" / "Movie.wmv").string();
        o.videoFile.start(movie);
        QCOMPARE(o.failureWarning(), std::string());
        // Decoding that fails for seconds on end, as a damaged movie's decoder reports it.
        for (double at = 0; at <= vorlind::FfmpegTrouble::kMovieSeconds; at += 1)
            trouble.note(FfmpegSource::Movie, "ac-tex damaged at 4 7", at);
        QCOMPARE(o.failureWarning(), "Warning: The video file " + movie +
                                         " is damaged: it keeps failing to decode (ac-tex damaged at 4 7).");
        QCOMPARE(o.failureWarning(), std::string());

        if (o.codecNames.empty()) return;
        const std::string file = home_->filePath("out.avi").toStdString();
        trouble.note(FfmpegSource::Recording, "an error before this recording", 0);
        QVERIFY(!o.recording.start(file, o.defaultCodec, 10).has_value());
        QCOMPARE(o.failureWarning(), std::string());
        trouble.note(FfmpegSource::Recording, "Invalid argument", 1);
        QCOMPARE(o.failureWarning(),
                 "Warning: The recording " + file + " reports an encoder error (Invalid argument).");
        QCOMPARE(o.failureWarning(), std::string());
        o.recording.finish();
    }

    void movieFramesReachTheWindow() {
        ProgramParts parts;
        vorlind::app::TForm1 form(parts.formOptions());
        parts.attach(&form);
        form.show();
        auto* fileView = form.findChild<vorlind::ImageView*>("ImgViewFile");
        QTRY_VERIFY_WITH_TIMEOUT(!fileView->picture().empty(), 5000);
        // Only as the source do its frames go through the dispatch.
        QVERIFY(form.dispatch().filePicture().empty());
        form.findChild<QCheckBox*>("FileSourceBox")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.dispatch().filePicture().empty(), 5000);
    }
};

QTEST_MAIN(ProgramPartsTest)
#include "program_parts_test.moc"
