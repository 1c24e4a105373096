// TForm1: guest tiles. The controller is made once the data folder is known; the window hands it the
// library loads, the frames and the keys, and opens its page from the Library menu.
#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "app/guest_controller.h"
#include "app/guests_page.h"
#include "app/main_form.h"
#include "libraries/package.h"
#include "ui_main_window.h"

namespace vorlind::app {

void TForm1::createGuests() {
    if (guests_) return;
    const std::string data = dataFolder_.string();
    guests_ = std::make_unique<GuestController>(state_, packagePath(data, kGuestLibraryName),
                                                libraryPassword(data));
    guests_->setStateRunner([this](const std::function<void()>& change) {
        session_.call([&change](FrameDispatch&, MosaicState&) { change(); });
    });
    guests_->addToStatusBar(statusBar());
    connect(guests_.get(), &GuestController::pictureWanted, this, &TForm1::takeGuestPicture);
    connect(guests_.get(), &GuestController::failed, this,
            [this](const QString& why) { sayInStatusBar(QStringLiteral("Guest library: ") + why); });
    QAction* page = ui_->LibraryMenu->addAction(QStringLiteral("Guests..."));
    page->setObjectName(QStringLiteral("GuestsMenuItem"));
    connect(page, &QAction::triggered, this, &TForm1::ShowGuestsPage);
    // The output view takes the focus when clicked, so that the guest key acts there.
    if (ui_->ImgViewDst->focusPolicy() == Qt::NoFocus) ui_->ImgViewDst->setFocusPolicy(Qt::ClickFocus);
}

void TForm1::takeGuestPicture() {
    if (!guests_) return;
    // The pictures of the frame shown: the source's, else the output.
    const Picture& frame = fileSourceActive() ? ui_->ImgViewFile->shown() : ui_->ImgViewSrc->shown();
    guests_->takePicture(frame.empty() ? ui_->ImgViewDst->shown() : frame);
}

void TForm1::ShowGuestsPage() {
    if (!guests_) return;
    GuestsPage page(*this, *guests_, this);
    page.exec();
}

}  // namespace vorlind::app
