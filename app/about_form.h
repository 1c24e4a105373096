// TForm2: the about box. A small fixed window with the program's emblem and its version line; a click on
// the emblem hides it.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace vorlind::app {

// The program's own version, major.minor.release.build.
inline constexpr const char* kProgramVersion = "3.0.0.34";

// The short version text of a four-part version value: the major digit, ".", the minor digit, "b" and
// the first three characters of the build number ("3.0.0.34" gives "3.0b34"). A value without three
// dots gives an empty text.
QString versionText(const QString& fileVersion);

class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);

    static constexpr int kClientWidth = 363;
    static constexpr int kClientHeight = 63;

    // Sets the version line from `fileVersion` (the program's own version by default).
    void ExtractVersion(const QString& fileVersion = QString::fromLatin1(kProgramVersion));
    void FormClose();

    QString versionLine() const;
    QWidget* emblem() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* image1_ = nullptr;
    QLabel* label1_ = nullptr;
};

}  // namespace vorlind::app
