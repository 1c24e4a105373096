// The skins: thirteen looks of the program, each a Qt style sheet made of the shared template and a
// palette of its own, selected by index.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QWidget;

namespace vorlind::app {

struct SkinEntry {
    const char* name;  // shown in the skin dialog
    const char* file;  // the palette's name under the skins' resources
};

inline constexpr SkinEntry kSkins[] = {
    {"Bionix", "Bionix"},
    {"Gamestyle", "GameStyle"},
    {"Snow leopard", "SnowLeopard"},
    {"iMetal dark", "IMetal_Dark"},
    {"IPX", "IPX"},
    {"Optima", "Optima"},
    {"FineVector", "FineVector_Aero"},
    {"VisionEx", "VisionEx"},
    {"Cooller", "Cooller"},
    {"2010 Black", "2010Black_Aero"},
    {"iMetal", "iMetal"},
    {"Mercury", "Mercury"},
    {"Smart style", "SmartStyle_Silver"},
};
inline constexpr int kDefaultSkin = 2;

QStringList skinNames();
// The style sheet of the skin at `index`; empty for an index outside the list.
QString skinStyleSheet(int index);

// A colour of the skin's palette by name ("window", "base", "button", ...); invalid when unknown.
QColor skinColour(int index, const QString& name);

// The skin dialog: the list of skins with `current` selected, OK and Cancel. The chosen index, or -1
// when cancelled.
int chooseSkin(QWidget* parent, int current);

}  // namespace vorlind::app
