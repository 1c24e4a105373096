// The "Guests" page: the guest tiles as a grid of thumbnails, newest first, "Delete" for the chosen
// ones and "Delete all" (after a confirmation), and the guest settings.
#pragma once

#include <QDialog>

namespace vorlind::app {

class GuestController;
class TForm1;

class GuestsPage : public QDialog {
    Q_OBJECT
  public:
    GuestsPage(TForm1& form, GuestController& guests, QWidget* parent = nullptr);
    // Shows the guests the controller holds now.
    void refresh();

  private:
    void applySettings();
    TForm1& form_;
    GuestController& guests_;
};

}  // namespace vorlind::app
