// What the window tests share: a small library loader, control lookup by name, a fresh data folder.
#pragma once

#include <QTemporaryDir>
#include <QWidget>
#include <QtGlobal>

#include <memory>

#include "mosaic/mosaic_state.h"

namespace vorlind::app::testing {

// A built-in-like library: three 24-pixel tiles of one colour.
inline bool loadSmallLibrary(MosaicState& s, int) {
    installTileSheet(s, Picture(48, 48, {40, 120, 200}), 24, 3, 2);
    return true;
}

// The control of that name; a missing control ends the test run.
template <typename T>
T* child(QWidget& form, const char* name) {
    T* w = form.findChild<T*>(name);
    if (w == nullptr) qFatal("no control %s", name);
    return w;
}

// A temporary folder made the data home (XDG_DATA_HOME) for one test.
inline std::unique_ptr<QTemporaryDir> freshDataHome() {
    auto home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", home->path().toLocal8Bit());
    return home;
}

}  // namespace vorlind::app::testing
