// GaugeProgress: long work reported in the status bar.
#include "app/gauge_progress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

namespace vorlind::app {

// Shows the progress of long work on a status label and a gauge that it uses but does not delete.
// Calls run begin, step, end; the destructor calls end if an exception skipped it.
GaugeProgress::GaugeProgress(QLabel* statusPanel, QProgressBar* gauge, bool countText)
    : statusPanel_(statusPanel), gauge_(gauge), countText_(countText) {}

// Work that ends by an exception still leaves the gauge hidden.
GaugeProgress::~GaugeProgress() {
    if (running_) end();
}

void GaugeProgress::status(std::string_view text) {
    statusPanel_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void GaugeProgress::begin(int maximum) {
    // The maximum is at least 1 because Qt shows a 0 to 0 range as a busy indicator.
    gauge_->setRange(0, std::max(maximum, 1));
    gauge_->setValue(0);
    gauge_->setFormat(QString());
    gauge_->setTextVisible(countText_);
    gauge_->show();
    running_ = true;
}

void GaugeProgress::step(int value) {
    if (countText_) gauge_->setFormat(QString::asprintf("%d / %d", value + 1, gauge_->maximum()));
    // Pending events run here, so other window handlers can run in the middle of the work.
    QCoreApplication::processEvents();
    gauge_->setValue(value);
}

void GaugeProgress::end() {
    gauge_->setFormat(QString());
    gauge_->hide();
    running_ = false;
}

}  // namespace vorlind::app
