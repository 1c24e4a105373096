// ScreenWindow: the presentation window that the output view moves into. A plain black window that
// reports its close and its key presses to the main window instead of acting on them itself.
#pragma once

#include <QWidget>

#include <functional>

namespace vorlind::app {

class ScreenWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ScreenWindow(QWidget* owner);

    std::function<void()> onClose;  // closed by its own close button or the system
    // A key pressed in it (or in the view inside it), with the modifiers held.
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> onKeyDown;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vorlind::app
