// The presentation modes of the main window: the output view in a window of its own (bordered 800 x 600
// or borderless over the whole display), and back; the pointer over the output.
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QWindow>

#include "app/idle_inhibitor.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::createScreenWindow() {
    if (screenWindow_) return;
    screenWindow_ = std::make_unique<ScreenWindow>(this);
    screenWindow_->onClose = [this] { CloseScreenForm(); };
    screenWindow_->onKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
        // Ctrl+S is the menu's shortcut; it reaches here when the desktop has not made the presentation
        // window the active one (the shortcut then does not fire).
        if (key == Qt::Key_S && (modifiers & Qt::ControlModifier)) {
            SavePicture();
            return;
        }
        FormKeyDown(key);
    };
}

bool TForm1::presenting() const {
    return screenWindow_ && screenWindow_->isVisible();
}

ScreenWindow* TForm1::screenWindow() const {
    return screenWindow_.get();
}

void TForm1::applyViewerSizing() {
    ScreenWindow& w = *screenWindow_;
    const bool wasVisible = w.isVisible();
    // The display that the main window is on.
    QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (ui_->CBBorder->isChecked()) {
        // Borderless is full screen: edge to edge over every panel and task bar of the desktop (a
        // maximised window stops at the panels), on the display chosen, under X11 and Wayland alike.
        w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        if (display != nullptr) {
            w.setGeometry(display->geometry());
            if (w.windowHandle() != nullptr) w.windowHandle()->setScreen(display);
        }
        w.setWindowState((w.windowState() & ~Qt::WindowMaximized) | Qt::WindowFullScreen);
    } else {
        w.setWindowFlags(Qt::Window);
        w.setWindowState(w.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        w.resize(kScreenWidth, kScreenHeight);
        if (display != nullptr) {
            const QRect area = display->availableGeometry();
            w.move(area.center() - QPoint(kScreenWidth / 2, kScreenHeight / 2));
        }
    }
    // A change of window flags hides the window.
    if (wasVisible) w.show();
}

void TForm1::ShowFullScreen() {
    createScreenWindow();
    if (screenWindow_->isVisible()) return;
    applyViewerSizing();
    screenWindow_->layout()->addWidget(ui_->ViewPanel);
    // Edge to edge on a projector: no frame around the output.
    ui_->ViewPanel->setFrameShape(QFrame::NoFrame);
    ui_->ImgViewDst->setBackground(Qt::black);
    if (ui_->CBHide->isChecked()) ui_->ImgViewDst->setCursor(Qt::BlankCursor);
    screenWindow_->show();
    screenWindow_->activateWindow();
    updateIdleInhibit();
}

void TForm1::updateIdleInhibit() {
    if (!idleInhibitor_)
        idleInhibitor_ = std::make_unique<IdleInhibitor>(QStringLiteral("Showing a live mosaic"));
    idleInhibitor_->setHeld(presenting() || ui_->StartBtn->isChecked() || fileSourceActive());
}

void TForm1::SetViewerBorder() {
    if (!presenting()) return;
    applyViewerSizing();
}

void TForm1::leavePresentation() {
    auto* grid = static_cast<QGridLayout*>(ui_->Panel3->layout());
    grid->addWidget(ui_->ViewPanel, 0, 1);
    ui_->ViewPanel->setFrameShape(QFrame::StyledPanel);
    ui_->ViewPanel->show();
    ui_->ImgViewDst->setCursor(Qt::ArrowCursor);
    screenWindow_->hide();
    updateIdleInhibit();
}

void TForm1::CloseScreenForm() {
    if (!screenWindow_) return;
    leavePresentation();
}

void TForm1::FormKeyDown(int key) {
    // F11 opens and closes the presentation too, as in other programs.
    if (key == Qt::Key_F11) {
        if (presenting()) {
            leavePresentation();
        } else {
            ShowFullScreen();
        }
        return;
    }
    if (!presenting() || key != Qt::Key_Escape) return;
    leavePresentation();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    FormKeyDown(event->key());
    QMainWindow::keyPressEvent(event);
}

}  // namespace vorlind::app
