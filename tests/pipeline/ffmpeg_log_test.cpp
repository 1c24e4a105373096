// FFmpeg's log as the window program writes it: errors only, each kind at most once a minute.
#include "pipeline/ffmpeg_log.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

namespace vorlind {
namespace {

TEST(FfmpegLog, ErrorsOnlyEachKindOnceAMinuteWithACountOfTheRest) {
    static const char kDecodeError[] = "error while decoding MB %d %d\n";
    static const char kConceal[] = "concealing %d errors\n";
    FfmpegLogFilter f;
    struct Step {
        int level;
        const char* kind;
        const char* text;
        double at;
        const char* written;
    } steps[] = {
        {AV_LOG_WARNING, kConceal, "a warning\n", 0, ""},
        {AV_LOG_INFO, kConceal, "chatter\n", 0, ""},
        {AV_LOG_ERROR, kDecodeError, "[h264] error while decoding MB 3 4\n", 1,
         "ffmpeg: [h264] error while decoding MB 3 4\n"},
        {AV_LOG_ERROR, kDecodeError, "[h264] error while decoding MB 7 1\n", 2, ""},
        {AV_LOG_ERROR, kConceal, "[h264] concealing 9 errors\n", 2, "ffmpeg: [h264] concealing 9 errors\n"},
        {AV_LOG_ERROR, kDecodeError, "[h264] error while decoding MB 5 5\n", 30, ""},
        {AV_LOG_FATAL, kDecodeError, "[h264] error while decoding MB 5 6\n", 60.5, ""},
        {AV_LOG_ERROR, kDecodeError, "[h264] error while decoding MB 1 1\n", 61,
         "ffmpeg: [h264] error while decoding MB 1 1 (and 3 more like it)\n"},
        {AV_LOG_ERROR, kDecodeError, "[h264] error while decoding MB 1 2\n", 62, ""},
    };
    for (const Step& s : steps) EXPECT_EQ(f.take(s.level, s.kind, s.text, s.at), s.written) << s.text;
}

// What reaches the user: a movie's errors only once they go on for seconds, a recording's at once; each
// trouble told once until a new movie or recording starts.
TEST(FfmpegLog, TroublesThatMatterAreToldOnce) {
    using S = FfmpegSource;
    constexpr S kMovie = S::Movie, kRec = S::Recording;
    FfmpegTrouble t;
    struct Step {
        S source;
        double at;
        const char* error;  // noted when not null; then take() of the same source
        const char* told;
    } steps[] = {
        {kMovie, 0, "damaged frame", ""},                 // a lone damaged frame
        {kMovie, 3, "ac-tex damaged", ""},                // after a gap: a new run begins
        {kMovie, 4.5, "marker missing", ""},              //
        {kMovie, 6.5, "marker missing", ""},              // 2 s apart: the same run, 3.5 s long
        {kMovie, 8, "marker missing", "ac-tex damaged"},  // 5 s on end: told, with the run's first error
        {kMovie, 9, "marker missing", ""},                // not again
        {kRec, 9, nullptr, ""},                           // the movie's errors are not the recording's
        {kRec, 9.1, "broken pipe", "broken pipe"},        // a recording's first error is told
        {kRec, 9.2, "broken pipe", ""},
    };
    for (const Step& s : steps) {
        if (s.error) t.note(s.source, s.error, s.at);
        EXPECT_EQ(t.take(s.source), s.told) << "at " << s.at;
    }
    EXPECT_EQ(t.errors(kMovie), 6);
    EXPECT_EQ(t.firstError(kMovie), "damaged frame");
    EXPECT_EQ(t.errors(kRec), 2);

    // A new movie: its own trouble is told again; the recording's stays told.
    t.forget(kMovie);
    EXPECT_EQ(t.errors(kMovie), 0);
    for (double at = 20; at <= 25; at += 1) t.note(kMovie, "again", at);
    EXPECT_EQ(t.take(kMovie), "again");
    t.note(kRec, "broken pipe", 26);
    EXPECT_EQ(t.take(kRec), "");
}

}  // namespace
}  // namespace vorlind
