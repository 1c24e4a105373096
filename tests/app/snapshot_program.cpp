// The program as it ships, with the test drive started once its window is shown: the smoke test runs
// this build with VORLIND_TEST_SNAPSHOTS=<folder>, where the drive writes its pictures.
#include <QString>
#include <QtGlobal>

#include <cstdio>

#include "app/run_program.h"
#include "tests/app/snapshot_drive.h"

int main(int argc, char** argv) {
    const QString shots = qEnvironmentVariable("VORLIND_TEST_SNAPSHOTS");
    if (shots.isEmpty()) {
        std::fprintf(stderr, "error: VORLIND_TEST_SNAPSHOTS names no folder for the snapshots\n");
        return 2;
    }
    return vorlind::app::runProgram(
        argc, argv, [&shots](vorlind::app::TForm1& form) { vorlind::app::startSnapshotDrive(form, shots); });
}
