// routeFfmpegLog: av_log_set_callback with FfmpegLogFilter.
#include "pipeline/ffmpeg_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vorlind {

namespace {
constexpr double kQuietSeconds = 60;
}

std::string FfmpegLogFilter::take(int level, const void* kind, const std::string& text, double nowSeconds) {
    if (level > AV_LOG_ERROR || text.empty()) return {};
    int i = 0;
    while (i < used_ && kinds_[i] != kind) ++i;
    if (i == used_) {
        if (used_ == 64) {  // many kinds: start afresh rather than grow
            used_ = 0;
            i = 0;
        }
        kinds_[i] = kind;
        seen_[i] = Seen{nowSeconds - kQuietSeconds, 0};
        ++used_;
    }
    Seen& s = seen_[i];
    if (nowSeconds - s.written < kQuietSeconds) {
        ++s.leftOut;
        return {};
    }
    std::string line = "ffmpeg: " + text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (s.leftOut > 0) line += " (and " + std::to_string(s.leftOut) + " more like it)";
    s.written = nowSeconds;
    s.leftOut = 0;
    return line + "\n";
}

namespace {

std::mutex logMutex;
FfmpegLogFilter filter;

void logCallback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_ERROR) return;  // before any formatting: the common case by far
    char text[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, text, sizeof text, &printPrefix);
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(logMutex);
    const std::string line = filter.take(level, fmt, text, now);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace

void routeFfmpegLog() {
    static const bool installed = [] {
        av_log_set_callback(logCallback);
        return true;
    }();
    (void)installed;
}

}  // namespace vorlind
