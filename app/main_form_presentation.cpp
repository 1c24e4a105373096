// The presentation modes of the main window: the output view in a window of its own (bordered 800 x 600
// or borderless over the whole display), on the screen chosen, and back; the pointer over the output;
// the small preview of the presentation in the main window.
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include "app/guest_controller.h"
#include "app/idle_inhibitor.h"
#include "app/image_view.h"
#include "app/main_form.h"
#include "app/screen_window.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::createScreenWindow() {
    if (screenWindow_) return;
    preview_ = new ViewMirror(ui_->ImgViewDst, ui_->Panel3);
    preview_->setObjectName("PresentationPreview");
    preview_->hide();
    fillScreenBox();
    connect(ui_->ScreenBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { ScreenBoxChange(index); });
    connect(qApp, &QGuiApplication::screenAdded, this,
            [this] { QTimer::singleShot(0, this, [this] { screensChanged(); }); });
    connect(qApp, &QGuiApplication::screenRemoved, this,
            [this] { QTimer::singleShot(0, this, [this] { screensChanged(); }); });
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

QString screenEntryText(const QString& name, QSize size) {
    return QStringLiteral("%1 (%2 x %3)").arg(name).arg(size.width()).arg(size.height());
}

QScreen* TForm1::mainScreen() const {
    return screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
}

QScreen* TForm1::presentationScreen() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* own = mainScreen();
    if (wantedScreen_.isEmpty()) {
        // By default the show goes to another screen than the one with the controls: the projector.
        for (QScreen* s : screens)
            if (s != own) return s;
        return own;
    }
    for (QScreen* s : screens)
        if (s->name() == wantedScreen_) return s;
    // The screen chosen is not there (unplugged): the show goes on beside the controls.
    return own;
}

QString TForm1::presentationScreenName() const {
    const QScreen* s = presentationScreen();
    return s != nullptr ? s->name() : QString();
}

void TForm1::fillScreenBox() {
    const QSignalBlocker block(ui_->ScreenBox);
    ui_->ScreenBox->clear();
    for (const QScreen* s : QGuiApplication::screens())
        ui_->ScreenBox->addItem(screenEntryText(s->name(), s->geometry().size()), s->name());
    ui_->ScreenBox->setCurrentIndex(ui_->ScreenBox->findData(presentationScreenName()));
}

void TForm1::screensChanged() {
    fillScreenBox();
    // The show follows: to the main window's screen when its own went, back when it returns.
    if (presenting()) applyViewerSizing();
}

void TForm1::ScreenBoxChange(int index) {
    if (index < 0) return;
    wantedScreen_ = ui_->ScreenBox->itemData(index).toString();
    if (presenting()) applyViewerSizing();
}

void TForm1::applyViewerSizing() {
    ScreenWindow& w = *screenWindow_;
    const bool wasVisible = w.isVisible();
    QScreen* display = presentationScreen();
    if (w.windowHandle() == nullptr) w.winId();  // a native window now, so that it can be given its screen
    if (display != nullptr) w.windowHandle()->setScreen(display);
    if (ui_->CBBorder->isChecked()) {
        // Borderless is full screen: edge to edge over every panel and task bar of the desktop (a
        // maximised window stops at the panels), on the display chosen, under X11 and Wayland alike.
        w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        if (display != nullptr) w.setGeometry(display->geometry());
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
    // Where the output was, the main window shows what the presentation shows.
    static_cast<QGridLayout*>(ui_->Panel3->layout())->addWidget(preview_, 0, 1);
    preview_->show();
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

void TForm1::startPresentation() {
    // The stored source runs: the camera when it is the source (the video file plays from the start).
    if (!ui_->FileSourceBox->isChecked() && ui_->CamBox->currentIndex() >= 0 && !ui_->StartBtn->isChecked()) {
        ui_->StartBtn->setChecked(true);
        ShowVideo();
    }
    ShowFullScreen();
}

void TForm1::SetViewerBorder() {
    if (!presenting()) return;
    applyViewerSizing();
}

void TForm1::leavePresentation() {
    auto* grid = static_cast<QGridLayout*>(ui_->Panel3->layout());
    grid->removeWidget(preview_);
    preview_->hide();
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
    // The guest key acts in the presentation and on the output view, never taken from another control.
    if (guests_ && guests_->isGuestKey(key) && (presenting() || ui_->ImgViewDst->hasFocus())) {
        takeGuestPicture();
        return;
    }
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
