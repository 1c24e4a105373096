// The program's test drive: a few timed steps on the form's own controls.
#include "tests/app/snapshot_drive.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include "app/main_form.h"

namespace vorlind::app {

void startSnapshotDrive(TForm1& form, const QString& folder) {
    QPointer<TForm1> self(&form);
    auto save = [self, folder](const char* widgetName, const QString& file) {
        if (!self) return false;
        QWidget* widget = widgetName ? self->findChild<QWidget*>(widgetName) : self.data();
        return widget != nullptr && widget->grab().save(QDir(folder).filePath(file), "PNG");
    };
    // The first start, before any source is chosen: the output view shows the logo.
    QTimer::singleShot(300, &form, [self, save] {
        if (!save("ImgViewDst", "start.png")) QCoreApplication::exit(1);
        if (!self) return;
        if (auto* box = self->findChild<QAbstractButton*>("FileSourceBox"); box && !box->isChecked())
            box->click();
        if (auto* output = self->findChild<QComboBox*>("FilterBox")) output->setCurrentIndex(1);  // "Mosaic"
    });
    QTimer::singleShot(2500, &form, [save] {
        if (!save("ImgViewDst", "output-1.png") || !save(nullptr, "window.png")) QCoreApplication::exit(1);
    });
    QTimer::singleShot(3500, &form,
                       [save] { QCoreApplication::exit(save("ImgViewDst", "output-2.png") ? 0 : 1); });
}

}  // namespace vorlind::app
