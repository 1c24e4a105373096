// A test drive of the running program: switches to the video file and the "Mosaic" output, writes
// PNG pictures of the output view and of the window into a folder, and quits. Built into a test build
// of the program only (snapshot_program.cpp), which the smoke test runs.
#pragma once

#include <QString>

namespace vorlind::app {

class TForm1;

// Starts the drive on the running event loop. Writes <folder>/output-1.png, <folder>/output-2.png
// (the output view, about a second apart) and <folder>/window.png, then quits with exit code 0
// (1 when a picture cannot be written).
void startSnapshotDrive(TForm1& form, const QString& folder);

}  // namespace vorlind::app
