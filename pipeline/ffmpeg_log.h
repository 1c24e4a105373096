// FFmpeg's log through the program's own: errors only, and each kind of message (the same text before
// its numbers are filled in) written at most once a minute with a count of the ones left out. A
// damaged movie playing in a loop would otherwise write its decoder's complaints for ever.
// The errors that matter to the user are kept for the program to tell once (FfmpegTrouble).
#pragma once

#include <mutex>
#include <string>

namespace vorlind {

// Installs the routing (once for the process). With `toStderr`, messages go to standard error as
// "ffmpeg: ..."; without, errors are only kept in ffmpegTrouble().
void routeFfmpegLog(bool toStderr = true);

// The line that one call of FFmpeg's log gives, or empty when the message is left out: above the
// error level, or of a kind already written less than a minute before `nowSeconds`. Internal to
// routeFfmpegLog; tests call it with their own clock.
struct FfmpegLogFilter {
    std::string take(int level, const void* kind, const std::string& text, double nowSeconds);

  private:
    struct Seen {
        double written = 0;
        long leftOut = 0;
    };
    const void* kinds_[64] = {};
    Seen seen_[64];
    int used_ = 0;
};

// Whose work an FFmpeg error spoils: a movie being read (demuxer, decoder) or a recording being
// written (encoder, muxer).
enum class FfmpegSource { Movie, Recording };

// The failures worth a message, from FFmpeg's errors: a movie whose decoding fails for
// kMovieSeconds on end (errors no more than kGapSeconds apart; a lone damaged frame is not worth
// it), and any error of a recording. Each is told once until forget(). Safe from any thread.
class FfmpegTrouble {
  public:
    static constexpr double kGapSeconds = 2;
    static constexpr double kMovieSeconds = 5;

    void note(FfmpegSource source, const std::string& text, double nowSeconds);
    // The text of the error that began a trouble not told yet, which now counts as told; empty when
    // there is none.
    std::string take(FfmpegSource source);
    // Errors noted since the start or the last forget, and the first of them.
    long errors(FfmpegSource source) const;
    std::string firstError(FfmpegSource source) const;
    // A new movie or recording: its own trouble will be told.
    void forget(FfmpegSource source);

  private:
    struct Track {
        long errors = 0;
        std::string first;
        std::string runText;  // the error that began the current run
        double runStart = 0, last = 0;
        bool trouble = false, told = false;
    };
    mutable std::mutex m_;
    Track tracks_[2];
};

// The process's own, fed once routeFfmpegLog is installed.
FfmpegTrouble& ffmpegTrouble();

}  // namespace vorlind
