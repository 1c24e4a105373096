// The status panel's text while a recording runs: it blinks with the clock's seconds and tells the
// frames the recording has dropped so far (VideoRecorder::framesDropped).
#pragma once

#include <QString>

#include <cstdint>

namespace vorlind::app {

// " Recording" in odd seconds of the clock, empty in even; with the frames dropped when there are any.
QString recordingStatusText(int secondOfMinute, std::int64_t dropped = 0);

}  // namespace vorlind::app
