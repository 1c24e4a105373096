// The Tools menu of the main window: the help page, the web site, the contact mail and the about box.
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>

#include "app/about_form.h"
#include "app/main_form.h"
#include "libraries/folders.h"

namespace vorlind::app {

bool TForm1::openAddress(const QUrl& address) {
    return options_.openUrl ? options_.openUrl(address) : QDesktopServices::openUrl(address);
}

bool TForm1::confirm(const QString& text) {
    if (options_.confirm) return options_.confirm(text);
    // A plain question box, not skinned.
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Ok | QMessageBox::Cancel, this);
    // Escape or the window's close button also yields Cancel, so dismissing the box counts as a
    // refusal.
    return box.exec() != QMessageBox::Cancel;
}

void TForm1::ShowHelp() {
    const QString file = options_.helpFile.isEmpty()
                             ? QString::fromStdString(resourceFolder()) + "/help/index.html"
                             : options_.helpFile;
    // Without a browser the page can still be opened by hand: its place is said.
    if (!openAddress(QUrl::fromLocalFile(file)))
        sayInStatusBar(MessageKind::Warning,
                       "no program opens the help page; it is " + QDir::toNativeSeparators(file));
}

void TForm1::BRKHyperLink() {
    if (!confirm("Your default web-browser now be started. Press \"OK\" to continue.")) return;
    openAddress(QUrl(websiteAddress_));
}

void TForm1::SendEmail() {
    const QString address = "mailto:" + contactAddress_ + "?subject=Comment on Vorlind!&body=My comment:";
    if (!confirm("Your e-mail client will now be started. Press \"OK\" to continue.")) return;
    // QUrl parses tolerantly by default, so the blanks in the subject and body get percent-encoded
    // here.
    openAddress(QUrl(address));
}

void TForm1::AboutUs() {
    about_->ExtractVersion();
    if (about_->isVisible()) {
        about_->hide();
        return;
    }
    // Half the box's size is taken off the centre: 300 wide around x 800 starts at 650.
    about_->move(geometry().center() - QPoint(about_->width() / 2, about_->height() / 2));
    about_->show();
}

}  // namespace vorlind::app
