// The blinking status text of a recording.
#include "app/recording_status.h"

namespace vorlind::app {

QString recordingStatusText(int secondOfMinute, std::int64_t dropped) {
    if (secondOfMinute % 2 == 0) return QString();
    if (dropped <= 0) return QStringLiteral(" Recording");
    return QStringLiteral(" Recording (%1 %2 dropped)")
        .arg(dropped)
        .arg(dropped == 1 ? QStringLiteral("frame") : QStringLiteral("frames"));
}

}  // namespace vorlind::app
