// routeFfmpegLog: av_log_set_callback with FfmpegLogFilter and FfmpegTrouble.
#include "pipeline/ffmpeg_log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <optional>

extern "C" {
#include <libavutil/log.h>
}

namespace vorlind {

namespace {
constexpr double kQuietSeconds = 60;
}

std::string FfmpegLogFilter::take(int level, const void* kind, const std::string& text, double nowSeconds) {
    // FFmpeg's levels grow as messages matter less, so this drops warnings and everything milder.
    if (level > AV_LOG_ERROR || text.empty()) return {};
    int i = 0;
    while (i < used_ && kinds_[i] != kind) ++i;
    if (i == used_) {
        // Starting afresh also forgets the counts of left-out messages, and kinds written recently
        // may be written again at once.
        if (used_ == 64) {  // many kinds: start afresh rather than grow
            used_ = 0;
            i = 0;
        }
        // Kinds are compared by address, not by content.
        kinds_[i] = kind;
        // Dated back a full minute so that a new kind passes the check below: at 100 s it is
        // stored as written at 40, and 60 is not less than 60.
        seen_[i] = Seen{nowSeconds - kQuietSeconds, 0};
        ++used_;
    }
    Seen& s = seen_[i];
    if (nowSeconds - s.written < kQuietSeconds) {
        // The count appears with the next line written: after one at 100 s, three more before 160
        // s and another at 160 s, that last one ends in "(and 3 more like it)".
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

void FfmpegTrouble::note(FfmpegSource source, const std::string& text, double nowSeconds) {
    std::lock_guard lock(m_);
    Track& t = tracks_[static_cast<int>(source)];
    if (t.errors == 0) t.first = text;
    // A gap over kGapSeconds begins a new run. Errors at 0, 2, 4 and 5 s are one run and become
    // trouble at 5 s; errors at 0 and 3 s are two runs, the second starting at 3.
    if (t.errors == 0 || nowSeconds - t.last > kGapSeconds) {
        t.runStart = nowSeconds;
        t.runText = text;
    }
    ++t.errors;
    t.last = nowSeconds;
    // Once set, trouble outlasts its run: only forget() clears it.
    if (source == FfmpegSource::Recording || nowSeconds - t.runStart >= kMovieSeconds) t.trouble = true;
}

std::string FfmpegTrouble::take(FfmpegSource source) {
    std::lock_guard lock(m_);
    Track& t = tracks_[static_cast<int>(source)];
    if (!t.trouble || t.told) return {};
    // Stays set, so later errors of the same movie or recording return empty until forget().
    t.told = true;
    return t.runText;
}

long FfmpegTrouble::errors(FfmpegSource source) const {
    std::lock_guard lock(m_);
    return tracks_[static_cast<int>(source)].errors;
}

std::string FfmpegTrouble::firstError(FfmpegSource source) const {
    std::lock_guard lock(m_);
    return tracks_[static_cast<int>(source)].first;
}

void FfmpegTrouble::forget(FfmpegSource source) {
    std::lock_guard lock(m_);
    tracks_[static_cast<int>(source)] = Track{};
}

FfmpegTrouble& ffmpegTrouble() {
    static FfmpegTrouble trouble;
    return trouble;
}

namespace {

// Guards filter, which has no lock of its own, as FFmpeg may log from several threads.
std::mutex logMutex;
FfmpegLogFilter filter;
std::atomic<bool> echoToStderr{true};

std::optional<FfmpegSource> sourceOf(void* avcl) {
    // An FFmpeg object that logs starts with a pointer to its AVClass, so the first pointer behind
    // avcl is read. Without a class the error has no source and is not noted, though it may still
    // be echoed.
    const AVClass* c = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
    if (!c) return std::nullopt;
    // The function is asked first because one class can serve both directions: a codec context may
    // be a decoder or an encoder.
    switch (c->get_category ? c->get_category(avcl) : c->category) {
        case AV_CLASS_CATEGORY_INPUT:
        case AV_CLASS_CATEGORY_DEMUXER:
        case AV_CLASS_CATEGORY_DECODER:
            return FfmpegSource::Movie;
        case AV_CLASS_CATEGORY_OUTPUT:
        case AV_CLASS_CATEGORY_MUXER:
        case AV_CLASS_CATEGORY_ENCODER:
            return FfmpegSource::Recording;
        default:
            return std::nullopt;
    }
}

void logCallback(void* avcl, int level, const char* fmt, va_list vl) {
    // Errors only, before any formatting (the common case by far); nothing while the codec trial
    // silences FFmpeg to try encoders that refuse.
    if (level > AV_LOG_ERROR || av_log_get_level() == AV_LOG_QUIET) return;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (const std::optional<FfmpegSource> source = sourceOf(avcl)) {
        // The message alone, without the "[decoder @ address]" that starts a log line.
        char bare[512];
        va_list copy;
        // A va_list can be walked only once, and av_log_format_line2 still needs vl below.
        va_copy(copy, vl);
        std::vsnprintf(bare, sizeof bare, fmt, copy);
        va_end(copy);
        std::string text = bare;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        ffmpegTrouble().note(*source, text, now);
    }
    // Comes after the noting, so errors reach ffmpegTrouble() even when nothing is echoed.
    if (!echoToStderr || level > av_log_get_level()) return;
    char text[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, text, sizeof text, &printPrefix);
    std::lock_guard lock(logMutex);
    // The format string's address is the kind, so messages that differ only in their filled-in
    // numbers share one entry.
    const std::string line = filter.take(level, fmt, text, now);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace

void routeFfmpegLog(bool toStderr) {
    // Set on every call, while the callback is installed only on the first; a later call just
    // switches the echo.
    echoToStderr = toStderr;
    static const bool installed = [] {
        av_log_set_callback(logCallback);
        return true;
    }();
    (void)installed;
}

}  // namespace vorlind
