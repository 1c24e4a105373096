// The three questions of "New library".
#include "app/library_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace vorlind::app {

// Runs the dialog modally on the stack, so it is gone once the path has been copied out.
std::optional<QString> chooseLibraryFolder(QWidget* parent, const QString& start) {
    QFileDialog dialog(parent, "Select folder", start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The emptiness test guards first() below, which must not be called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

TileSizeDialog::TileSizeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Basic tile size");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Size in pixels", this));
    sizes_ = new QComboBox(this);
    sizes_->setObjectName("SizeBox");
    // Thirteen entries, with index p holding 12 + 4p: 0 is 12 and 12 is 60. Callers receive the
    // index, so another start or step changes what it means.
    for (int size = 12; size <= 60; size += 4) sizes_->addItem(QString::number(size));
    sizes_->setCurrentIndex(3);  // 24, the size of the built-in libraries
    layout->addWidget(sizes_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // These two connections end exec() with Accepted or Rejected, which chooseBasicTileSize tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough that the title bar shows the whole title beside its buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);
}

// Gives the list index, not pixels: picking 36 returns 6.
int TileSizeDialog::position() const {
    return sizes_->currentIndex();
}

std::optional<int> chooseBasicTileSize(QWidget* parent) {
    TileSizeDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.position();
}

std::optional<QString> askLibraryName(QWidget* parent) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle("Library name");
    dialog.setLabelText("Please provide the libray name");
    dialog.setTextValue("MyLibrary");
    // Cancel yields nullopt, but OK on a cleared field yields an empty string, so callers must
    // handle both.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

}  // namespace vorlind::app
