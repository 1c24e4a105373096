// GaugeProgress: long work reported in the status bar. The status text goes to the status panel,
// the steps to the progress gauge, which is shown only while the work runs; after every step the
// window's pending events run, so that it repaints.
#pragma once

#include <QString>

#include "mosaic/progress.h"

class QLabel;
class QProgressBar;

namespace vorlind::app {

class GaugeProgress : public Progress {
  public:
    // With `countText`, the gauge shows "k / N" (k counted from 1) instead of nothing.
    GaugeProgress(QLabel* statusPanel, QProgressBar* gauge, bool countText = false);
    ~GaugeProgress() override;

    void status(std::string_view text) override;
    void begin(int maximum) override;
    void step(int value) override;
    void end() override;

  private:
    QLabel* statusPanel_;
    QProgressBar* gauge_;
    bool countText_;
    bool running_ = false;
};

}  // namespace vorlind::app
