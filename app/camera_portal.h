// The cameras inside a sandbox: the desktop portal's Camera interface is the way in. The program asks
// for access (the desktop may ask the user), then for the PipeWire connection that shows the cameras,
// and opens its camera list on that connection.
//
// Window thread. The questions wait in a local event loop, so the window keeps painting while the
// desktop asks the user.
#pragma once

#include <QDBusConnection>

#include "pipeline/camera/camera_sources.h"

namespace vorlind::app {

// True inside a Flatpak sandbox.
bool insideSandbox();

// The file descriptor of a PipeWire connection for the cameras, through the portal on `bus`; -1 when
// there is no portal, no camera, or access was refused. Waits at most `timeoutMs` for each answer.
int openCameraRemote(const QDBusConnection& bus = QDBusConnection::sessionBus(), int timeoutMs = 120000);

// How the window reaches its cameras: PipeWire and the /dev/video nodes, or inside a sandbox the
// portal's PipeWire connection alone.
camera::CameraSourcesOptions cameraSourcesOptions();

}  // namespace vorlind::app
