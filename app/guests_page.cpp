/*
 * A dialog over a GuestController: it edits the guest options and shows the guest tiles, keeping
 * no copy of its own beyond what the widgets show. A change in a settings widget runs
 * applySettings(), which reads the whole form and hands it to the controller. In the other
 * direction guestsChanged runs refresh(), which rebuilds the grid from the controller's list.
 * Widgets are found again by object name, so a name set in the constructor must match the one
 * looked up later.
 */
#include "app/guests_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/guest_controller.h"
#include "app/main_form.h"

namespace vorlind::app {

namespace {

// Swaps the first and third byte of each pixel, since Picture rows are blue first and
// Format_RGB888 is red first: 10, 20, 30 becomes 30, 20, 10. Each row is fetched with scanLine()
// because QImage pads rows to four bytes; a tile 5 pixels wide has 15 bytes of colour in a row of
// 16.
QIcon tileIcon(const Picture& p) {
    QImage image(p.width(), p.height(), QImage::Format_RGB888);
    for (int y = 0; y < p.height(); ++y) {
        const std::uint8_t* src = p.row(y);
        uchar* dst = image.scanLine(y);
        for (int x = 0; x < p.width(); ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

// The keys worth offering: presentation clickers send Page Down, Right or B.
const char* const kKeys[][2] = {
    {"Space", "Space"}, {"PgDown", "Page Down"}, {"Right", "Right"},
    {"B", "B"},         {"Return", "Enter"},     {"", "(none)"},
};

}  // namespace

GuestsPage::GuestsPage(TForm1& form, GuestController& guests, QWidget* parent)
    : QDialog(parent), form_(form), guests_(guests) {
    setObjectName(QStringLiteral("GuestsPage"));
    setWindowTitle(QStringLiteral("Guests"));
    auto* layout = new QVBoxLayout(this);

    auto* settings = new QFormLayout;
    auto* on = new QCheckBox(QStringLiteral(" Guests become tiles"), this);
    on->setObjectName(QStringLiteral("CBGuests"));
    auto* places = new QSpinBox(this);
    places->setObjectName(QStringLiteral("GuestPlacesEdit"));
    auto* key = new QComboBox(this);
    key->setObjectName(QStringLiteral("GuestKeyBox"));
    // The label is shown and the Qt key name travels as item data; applySettings() stores the
    // data, so labels can be reworded without changing stored settings.
    for (const auto& k : kKeys) key->addItem(QString::fromLatin1(k[1]), QString::fromLatin1(k[0]));
    auto* button = new QCheckBox(QStringLiteral(" Button in the status bar"), this);
    button->setObjectName(QStringLiteral("CBGuestButton"));
    auto* automatic = new QCheckBox(QStringLiteral(" Automatic: a face still in front of the camera"), this);
    automatic->setObjectName(QStringLiteral("CBGuestAutomatic"));
    auto* still = new QSpinBox(this);
    still->setObjectName(QStringLiteral("GuestStillEdit"));
    still->setSingleStep(100);
    still->setSuffix(QStringLiteral(" ms"));
    auto* interval = new QSpinBox(this);
    interval->setObjectName(QStringLiteral("GuestIntervalEdit"));
    interval->setSuffix(QStringLiteral(" s"));
    auto* showNew = new QSpinBox(this);
    showNew->setObjectName(QStringLiteral("ShowNewGuestsEdit"));
    showNew->setSuffix(QStringLiteral(" s"));
    // Qt shows this text in place of the number while the value is at the minimum, so it stands
    // for 0 as long as the range of this box starts there.
    showNew->setSpecialValueText(QStringLiteral("off"));
    settings->addRow(on);
    settings->addRow(QStringLiteral("Places for guests:"), places);
    settings->addRow(QStringLiteral("Key:"), key);
    settings->addRow(button);
    settings->addRow(automatic);
    settings->addRow(QStringLiteral("Still for:"), still);
    settings->addRow(QStringLiteral("At most one picture every:"), interval);
    settings->addRow(QStringLiteral("Show new guests for:"), showNew);
    layout->addLayout(settings);
    // Must come before the values are filled in: a spin box clamps setValue() to its range, and
    // with Qt's default of 0 to 99 a still time of 1000 would turn into 99.
    applySettingRanges(*this, guestSettingControls());

    const GuestOptions& o = guests_.options();
    on->setChecked(o.on);
    places->setValue(o.places);
    // findData() gives -1 for a key that is not offered; max() turns that into row 0, the first
    // key.
    key->setCurrentIndex(std::max(0, key->findData(o.key)));
    button->setChecked(o.button);
    automatic->setChecked(o.automatic);
    still->setValue(o.stillMs);
    interval->setValue(o.intervalS);
    showNew->setValue(o.showNewS);
    // Connected only once every widget holds its stored value. Earlier, the first setChecked() or
    // setValue() that changed something would run applySettings() and overwrite the options with a
    // half-filled form.
    for (QCheckBox* b : {on, button, automatic})
        connect(b, &QCheckBox::toggled, this, &GuestsPage::applySettings);
    for (QSpinBox* b : {places, still, interval, showNew})
        connect(b, &QSpinBox::valueChanged, this, &GuestsPage::applySettings);
    connect(key, &QComboBox::currentIndexChanged, this, &GuestsPage::applySettings);

    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("GuestList"));
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(kGuestTileSize, kGuestTileSize));
    list->setResizeMode(QListView::Adjust);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setMinimumSize(420, 260);
    layout->addWidget(list);

    auto* row = new QHBoxLayout;
    auto* take = new QPushButton(QStringLiteral("Take guest picture"), this);
    take->setObjectName(QStringLiteral("GuestTakeBtn"));
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    remove->setObjectName(QStringLiteral("GuestDeleteBtn"));
    auto* removeAll = new QPushButton(QStringLiteral("Delete all"), this);
    removeAll->setObjectName(QStringLiteral("GuestDeleteAllBtn"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(take);
    row->addStretch();
    row->addWidget(remove);
    row->addWidget(removeAll);
    row->addWidget(close);
    layout->addLayout(row);
    auto* note =
        new QLabel(QStringLiteral("Guest pictures stay on this computer, in the library \"%1\"; nothing "
                                  "is sent anywhere.")
                       .arg(QString::fromLatin1(kGuestLibraryName)),
                   this);
    note->setWordWrap(true);
    layout->addWidget(note);

    // Goes through the form because the controller's takePicture() needs a frame and this page has
    // none.
    connect(take, &QPushButton::clicked, this, [this] { form_.takeGuestPicture(); });
    connect(remove, &QPushButton::clicked, this, [this, list] {
        // The ids are copied out before anything is deleted: a refresh() set off by the deletion
        // destroys the list items, and the loop must not still be walking them.
        std::vector<std::uint64_t> ids;
        for (QListWidgetItem* item : list->selectedItems())
            ids.push_back(item->data(Qt::UserRole).toULongLong());
        if (!ids.empty()) guests_.deleteGuests(ids);
    });
    connect(removeAll, &QPushButton::clicked, this, [this] {
        // With no guests there is nothing to confirm, so the question is skipped. Closing the box
        // with Escape counts as Cancel and deletes nothing.
        if (guests_.guestsNewestFirst().empty()) return;
        if (QMessageBox::question(this, QStringLiteral("Guests"),
                                  QStringLiteral("Delete all guest pictures?"),
                                  QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok)
            guests_.deleteAll();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(&guests_, &GuestController::guestsChanged, this, &GuestsPage::refresh);
    // The signal reports later changes only, so the first fill is done by hand. It has to follow
    // the creation and naming of the list, which refresh() looks up without a null check.
    refresh();
}

// Rebuilds the whole grid instead of patching it; clear() deletes the old items, so a selection
// does not survive a change of the guests.
void GuestsPage::refresh() {
    auto* list = findChild<QListWidget*>(QStringLiteral("GuestList"));
    list->clear();
    int i = 0;
    for (const auto& [id, tile] : guests_.guestsNewestFirst()) {
        // Giving the list as parent also appends the item. The label is only a position: of three
        // guests the newest reads 1 and the oldest 3, and the numbers shift when one is added or
        // deleted.
        auto* item = new QListWidgetItem(tileIcon(tile), QString::number(++i), list);
        // The id, unlike the label, stays with its guest, so the Delete button uses it. It is
        // stored as a 64-bit value to match toULongLong() there.
        item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(id));
    }
}

// Starts from default options and fills every field from the widgets. A field added to
// GuestOptions needs a line here too, or changing any control on this page would reset it to its
// default.
void GuestsPage::applySettings() {
    GuestOptions o;
    o.on = findChild<QCheckBox*>(QStringLiteral("CBGuests"))->isChecked();
    o.places = findChild<QSpinBox*>(QStringLiteral("GuestPlacesEdit"))->value();
    o.key = findChild<QComboBox*>(QStringLiteral("GuestKeyBox"))->currentData().toString();
    o.button = findChild<QCheckBox*>(QStringLiteral("CBGuestButton"))->isChecked();
    o.automatic = findChild<QCheckBox*>(QStringLiteral("CBGuestAutomatic"))->isChecked();
    o.stillMs = findChild<QSpinBox*>(QStringLiteral("GuestStillEdit"))->value();
    o.intervalS = findChild<QSpinBox*>(QStringLiteral("GuestIntervalEdit"))->value();
    o.showNewS = findChild<QSpinBox*>(QStringLiteral("ShowNewGuestsEdit"))->value();
    guests_.setOptions(o);
}

}  // namespace vorlind::app
