// FFmpeg's log through the program's own: errors only, and each kind of message (the same text before
// its numbers are filled in) written at most once a minute with a count of the ones left out. A
// damaged movie playing in a loop would otherwise write its decoder's complaints for ever.
#pragma once

#include <string>

namespace vorlind {

// Installs the routing (once for the process); messages go to standard error as "ffmpeg: ...".
void routeFfmpegLog();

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

}  // namespace vorlind
