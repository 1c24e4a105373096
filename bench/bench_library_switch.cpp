// The window's library switch: loading a large package (64 x 64 cells of 60 pixels, 3500 tiles used)
// on the load thread, then switching back to a built-in library. The counters give the resident memory
// at the start (a built-in library), with the package in use and after the switch back, when the
// package's tile set has been given back.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/data_folder.h"
#include "app/main_form.h"
#include "libraries/package.h"
#include "libraries/settings_file.h"

namespace {

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Chooses `position` in the list and runs the window's events until its load has ended.
void choose(vorlind::app::TForm1& form, QComboBox* box, int position) {
    QEventLoop loop;
    QObject::connect(&form, &vorlind::app::TForm1::libraryLoadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    box->setCurrentIndex(position);
    if (form.libraryLoading()) loop.exec();
}

void BM_LibrarySwitch(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    const std::filesystem::path data = vorlind::app::dataFolder();
    vorlind::app::layDownDataFolder(data);
    // A sheet of varied tiles, as a build of 4096 pictures of 60 pixels lays them out.
    vorlind::Picture sheet(64 * 60, 64 * 60);
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            sheet.setPixel(x, y, {std::uint8_t(x / 60 * 4), std::uint8_t(y / 60 * 4), std::uint8_t(x ^ y)});
    vorlind::writePackage(vorlind::packagePath(data.string(), "Large"), sheet, {64, 60, 4096},
                          vorlind::libraryPassword(data.string()));
    sheet = vorlind::Picture();

    vorlind::app::TForm1 form;
    auto* box = form.findChild<QComboBox*>("LibBox");
    const int package = box->findText("Large");
    const double atStart = residentMiB();
    double withPackage = 0, afterSwitch = 0;
    for (auto _ : state) {
        choose(form, box, package);
        withPackage = residentMiB();
        choose(form, box, 1);
        afterSwitch = residentMiB();
    }
    state.counters["rss_start_MiB"] = atStart;
    state.counters["rss_package_MiB"] = withPackage;
    state.counters["rss_after_switch_MiB"] = afterSwitch;
}
BENCHMARK(BM_LibrarySwitch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
