// The three questions of "New library": the picture folder, the basic tile size and the name.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;

namespace vorlind::app {

// "Select folder", opening on `start` when it is not empty. Nothing on Cancel.
std::optional<QString> chooseLibraryFolder(QWidget* parent, const QString& start);

// "Basic tile size": the position p of the chosen size among 12, 16, ..., 60 (the size is 12 + 4p),
// -1 when OK is pressed without a choice, nothing on Cancel. The list opens with no size chosen.
std::optional<int> chooseBasicTileSize(QWidget* parent);

// "Library name", proposing "MyLibrary". Nothing on Cancel.
std::optional<QString> askLibraryName(QWidget* parent);

// The size dialog itself.
class TileSizeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TileSizeDialog(QWidget* parent = nullptr);
    int position() const;

  private:
    QComboBox* sizes_;
};

}  // namespace vorlind::app
