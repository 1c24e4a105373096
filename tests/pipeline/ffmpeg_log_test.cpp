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

}  // namespace
}  // namespace vorlind
