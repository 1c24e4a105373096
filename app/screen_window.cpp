// ScreenWindow: the presentation window.
#include "app/screen_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace vorlind::app {

ScreenWindow::ScreenWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("ScreenWindow");
    // A title of its own, so that task bars and window lists tell it from the main window.
    setWindowTitle((owner != nullptr ? owner->windowTitle() : QString()) + QStringLiteral(" presentation"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    // Black whatever the skin says.
    setStyleSheet("QWidget#ScreenWindow { background-color: black; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ScreenWindow::closeEvent(QCloseEvent* event) {
    // The window is only hidden; the owner takes the view back.
    event->accept();
    if (onClose) onClose();
}

void ScreenWindow::keyPressEvent(QKeyEvent* event) {
    if (onKeyDown) onKeyDown(event->key(), event->modifiers());
    QWidget::keyPressEvent(event);
}

}  // namespace vorlind::app
