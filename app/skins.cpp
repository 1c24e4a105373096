// The skins: the style sheet template filled with a skin's palette, and the skin dialog.
#include "app/skins.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QListWidget>
#include <QVBoxLayout>

#include <iterator>

// The skins' resources live in this static library; they are registered before the first use.
static void initSkinResources() {
    Q_INIT_RESOURCE(skins);
}

namespace vorlind::app {

namespace {

QString readResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// The palette of a skin: colour names to their values.
QList<std::pair<QString, QString>> paletteOf(int index) {
    QList<std::pair<QString, QString>> colours;
    if (index < 0 || index >= static_cast<int>(std::size(kSkins))) return colours;
    static const bool registered = (initSkinResources(), true);
    (void)registered;
    const QString palette = readResource(QString(":/skins/%1.palette").arg(kSkins[index].file));
    for (const QString& line : palette.split('\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf('=');
        if (eq > 0) colours.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return colours;
}

}  // namespace

QStringList skinNames() {
    QStringList names;
    for (const SkinEntry& e : kSkins) names << QString::fromLatin1(e.name);
    return names;
}

QString skinStyleSheet(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kSkins))) return {};
    QString sheet = readResource(":/skins/skin.qss");
    QColor buttonText, highlightText;
    for (const auto& [name, value] : paletteOf(index)) {
        sheet.replace('@' + name + '@', value);
        if (name == "buttonText") buttonText = QColor(value);
        if (name == "highlightText") highlightText = QColor(value);
    }
    // The tick stands on the highlight colour, in that colour's own text colour.
    sheet.replace("@tick@",
                  ":/skins/tick-" + QString(highlightText.lightness() > 127 ? "light" : "dark") + ".png");
    // Arrows drawn light on dark buttons and dark on light ones.
    const QString tint = buttonText.lightness() > 127 ? "light" : "dark";
    sheet.replace("@arrowUp@", ":/skins/arrow-up-" + tint + ".png");
    sheet.replace("@arrowDown@", ":/skins/arrow-down-" + tint + ".png");
    return sheet;
}

QColor skinColour(int index, const QString& name) {
    for (const auto& [key, value] : paletteOf(index))
        if (key == name) return QColor(value);
    return {};
}

int chooseSkin(QWidget* parent, int current) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Skin");
    auto* list = new QListWidget(&dialog);
    list->setObjectName("SkinList");
    list->addItems(skinNames());
    list->setCurrentRow(current);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addWidget(buttons);
    dialog.resize(260, 340);
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return -1;
    return list->currentRow();
}

}  // namespace vorlind::app
