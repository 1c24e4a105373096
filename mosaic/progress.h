// How long operations report progress: a status text, then begin(max), step(value)..., end().
// The program turns this into the status bar and gauge (letting events run in step), the command
// line into a progress line on stderr. Every call has an empty default.
#pragma once

#include <string_view>

namespace vorlind {

class Progress {
  public:
    virtual ~Progress() = default;
    virtual void status(std::string_view text) {}
    virtual void begin(int maximum) {}
    virtual void step(int value) {}
    virtual void end() {}
};

}  // namespace vorlind
