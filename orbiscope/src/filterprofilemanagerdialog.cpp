/*
 * Shows the profiles available for a device beside those in its onboard slots and lets the user
 * put one of the former into a slot. Both lists are copied at construction, and each row carries
 * its index into the matching vector. The replace button changes only the onboard copy and its
 * row. Ok sorts that copy by type, compares it with the list the device reports then, and sends
 * one replacement per differing slot, in an order that avoids holding a type twice where possible.
 * The dialog announces changed profiles if at least one replacement succeeded.
 */
#include "filterprofilemanagerdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

#include "briodevice.h"
#include "measurementpauser.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

// Must stand at global scope, outside the unnamed namespace, and is needed by the
// qRegisterMetaType call in the constructor.
Q_DECLARE_METATYPE(ZvFilterProfile)

namespace {

std::vector<ZvFilterProfile> toVector(const ZvFilterProfileArray& a) { return {a.begin(), a.end()}; }

// Passing the list to the item's constructor appends the item and hands over its ownership. The
// index stored under UserRole is what replaceButtonPressed uses to find the profile again.
void addProfileToList(const ZvFilterProfile* profile, QListWidget* list, unsigned int index) {
  auto* item = new QListWidgetItem(FilterProfileManagerDialog::createProfileLabel(*profile), list);
  item->setData(Qt::UserRole, index);
}

QFrame* hline(const char* name, QWidget* parent) {
  auto* l = new QFrame(parent);
  l->setObjectName(QLatin1String(name));
  l->setFrameShape(QFrame::HLine);
  l->setFrameShadow(QFrame::Sunken);
  return l;
}

}  // namespace

// Keeps a reference to the device, which must outlive the dialog. The profile vectors have to be
// filled before setupLists turns them into rows.
FilterProfileManagerDialog::FilterProfileManagerDialog(BrioDevice& device, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_device(device) {
  setObjectName(QStringLiteral("FilterProfileManagerDialogClass"));
  resize(681, 320);
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  auto* row = new QHBoxLayout;
  row->setObjectName(QStringLiteral("horizontalLayout"));
  auto* lists = new QGridLayout;
  lists->setObjectName(QStringLiteral("gridLayout_2"));
  auto* availableLabel = new QLabel(tr("Available Filter Profiles"), this);
  availableLabel->setObjectName(QStringLiteral("label"));
  auto* onboardLabel = new QLabel(tr("Onboard Filter Profiles"), this);
  onboardLabel->setObjectName(QStringLiteral("label_2"));
  m_availableList = new QListWidget(this);
  m_availableList->setObjectName(QStringLiteral("availableProfileListWidget"));
  auto* middle = new QVBoxLayout;
  middle->setObjectName(QStringLiteral("verticalLayout"));
  m_replaceButton = new QPushButton(QStringLiteral("-->"), this);
  m_replaceButton->setObjectName(QStringLiteral("replacePushButton"));
  middle->addWidget(m_replaceButton);
  middle->addStretch();
  auto* onboardColumn = new QVBoxLayout;
  onboardColumn->setObjectName(QStringLiteral("onboardVerticalLayout"));
  m_onboardList = new QListWidget(this);
  m_onboardList->setObjectName(QStringLiteral("onboardProfileListWidget"));
  m_onboardList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // No scroll bar is needed because setupLists later fixes the height to fit all rows, replacing
  // the limit of 50 set here.
  m_onboardList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_onboardList->setMaximumHeight(50);
  onboardColumn->addWidget(m_onboardList);
  onboardColumn->addWidget(hline("line", this));
  auto* fileCaption = new QLabel(tr("Filter Profile File used:"), this);
  fileCaption->setObjectName(QStringLiteral("label_4"));
  onboardColumn->addWidget(fileCaption);
  auto* fileRow = new QHBoxLayout;
  fileRow->setObjectName(QStringLiteral("horizontalLayout_3"));
  // The text is a placeholder until showFilterProfileFileLocation sets the real one.
  m_fileLabel = new QLabel(QStringLiteral("TextLabel"), this);
  m_fileLabel->setObjectName(QStringLiteral("altProfileFileLabel"));
  m_fileLabel->setWordWrap(true);
  m_fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  fileRow->addWidget(m_fileLabel, 1);
  auto* buttonColumn = new QVBoxLayout;
  buttonColumn->setObjectName(QStringLiteral("verticalLayout_3"));
  m_preferencesButton = new QPushButton(this);
  m_preferencesButton->setObjectName(QStringLiteral("altProfilePreferencePushButton"));
  m_preferencesButton->setIcon(QIcon(QStringLiteral(":/orbiscope/Resources/workDirToolbar/setfolder.png")));
  m_preferencesButton->setToolTip(tr("Select Different Profile File<br>(Will close current KT settings dialog)"));
  buttonColumn->addWidget(m_preferencesButton);
  buttonColumn->addStretch();
  fileRow->addLayout(buttonColumn);
  onboardColumn->addLayout(fileRow);
  onboardColumn->addStretch();
  onboardColumn->addWidget(hline("line_2", this));
  lists->addWidget(availableLabel, 1, 1);
  lists->addWidget(onboardLabel, 1, 3);
  lists->addWidget(m_availableList, 2, 1);
  lists->addLayout(middle, 2, 2);
  lists->addLayout(onboardColumn, 2, 3);
  row->addLayout(lists);
  grid->addLayout(row, 3, 0);
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_buttons->setObjectName(QStringLiteral("aDiaglogButtonBox"));
  grid->addWidget(m_buttons, 4, 0);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  const ZvDeviceId& id = device.deviceId();
  ZvString idText;
  ZvDeviceId_toString(&id, &idText);
  setWindowTitle(tr("Filter Profiles for KT ") + QString::fromUtf8(idText.c_str()));
  qRegisterMetaType<ZvFilterProfile>("ZvFilterProfile");
  // Nothing is selected yet; listSelectionChanged enables the button once both lists have a
  // selection.
  m_replaceButton->setEnabled(false);
  connect(m_availableList, &QListWidget::itemSelectionChanged, this, &FilterProfileManagerDialog::listSelectionChanged);
  connect(m_onboardList, &QListWidget::itemSelectionChanged, this, &FilterProfileManagerDialog::listSelectionChanged);
  connect(m_preferencesButton, &QPushButton::clicked, this,
          &FilterProfileManagerDialog::handleButtonPreferencesShortcut);
  connect(m_replaceButton, &QPushButton::clicked, this, &FilterProfileManagerDialog::replaceButtonPressed);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &FilterProfileManagerDialog::handleButtonBoxAccepted);
  m_available = toVector(device.availableBrioFilterProfiles());
  m_onboard = toVector(device.availableOnboardFilterProfiles());
  showFilterProfileFileLocation();
  setupLists();
}

FilterProfileManagerDialog::~FilterProfileManagerDialog() = default;

// The label is a fixed array that may fill its whole size without a terminating zero, so qstrnlen
// limits the read. It is inserted last, so that a "%1" inside it is not taken for a placeholder.
// Type 2, version 1 and label "Test" give "2.1 Test".
QString FilterProfileManagerDialog::createProfileLabel(const ZvFilterProfile& profile) {
  const QString label = QString::fromUtf8(profile.label, static_cast<int>(qstrnlen(profile.label, sizeof profile.label)));
  return QStringLiteral("%1.%2 %3").arg(profile.type).arg(profile.version).arg(label);
}

// Orders by type alone, so profiles that differ only in version or label count as equal.
bool FilterProfileManagerDialog::compareZvFilterProfile(const ZvFilterProfile& a, const ZvFilterProfile& b) {
  return a.type < b.type;
}

void FilterProfileManagerDialog::showFilterProfileFileLocation() {
  QString file = QSettings().value(QStringLiteral("altFilterProfileFile")).toString();
  if (file.isEmpty()) file = tr("BRIO built-in profiles");
  m_fileLabel->setText(file);
}

// Appends rows without clearing the lists, so it is meant to run once, from the constructor.
void FilterProfileManagerDialog::setupLists() {
  for (size_t i = 0; i < m_available.size(); ++i)
    addProfileToList(&m_available[i], m_availableList, static_cast<unsigned>(i));
  for (size_t i = 0; i < m_onboard.size(); ++i)
    addProfileToList(&m_onboard[i], m_onboardList, static_cast<unsigned>(i));
  const QMargins m = m_onboardList->contentsMargins();
  // Twice the vertical margins plus the height of each row: margins of 1 and 1 with two rows of 17
  // give 4 + 34 = 38. Using this as both minimum and maximum fixes the height.
  int height = 2 * (m.top() + m.bottom());
  for (int i = 0; i < m_onboardList->count(); ++i) height += m_onboardList->sizeHintForRow(i);
  m_onboardList->setMinimumHeight(height);
  m_onboardList->setMaximumHeight(height);
  updateGeometry();
}

void FilterProfileManagerDialog::listSelectionChanged() {
  m_replaceButton->setEnabled(!m_availableList->selectedItems().isEmpty() &&
                              !m_onboardList->selectedItems().isEmpty());
}

void FilterProfileManagerDialog::message(QMessageBox::Icon icon, const QString& title, const QString& text) {
  UserPrompt::notify(nullptr, icon, title, text);
}

// Keeps a type from entering a second slot, whatever its version. With onboard types 1 and 2, a
// candidate of type 2 is refused for slot 0 but allowed for slot 1, where it replaces its own
// type. Being virtual, the rule can be changed by a subclass.
bool FilterProfileManagerDialog::allowReplacement(const ZvFilterProfile& candidate, unsigned int,
                                                  const ZvFilterProfile&, unsigned int targetIndex) const {
  for (size_t i = 0; i < m_onboard.size(); ++i)
    if (i != targetIndex && m_onboard[i].type == candidate.type) return false;
  return true;
}

// Changes only the dialog's copy; the device is written when Ok is pressed.
void FilterProfileManagerDialog::replaceButtonPressed() {
  const auto from = m_availableList->selectedItems();
  const auto to = m_onboardList->selectedItems();
  if (from.size() != 1 || to.size() != 1) {
    message(QMessageBox::Warning, tr("Replace Profile Failed"), tr("Please select a source and destination item."));
    return;
  }
  const unsigned source = from.first()->data(Qt::UserRole).toUInt();
  const unsigned target = to.first()->data(Qt::UserRole).toUInt();
  if (source >= m_available.size() || target >= m_onboard.size()) return;
  if (!allowReplacement(m_available[source], source, m_onboard[target], target)) {
    message(QMessageBox::Warning, tr("Replace Profile Failed"), tr("Filter profile is already in onboard list."));
    return;
  }
  m_onboard[target] = m_available[source];
  // The row keeps its stored index, since the slot's position has not changed, so it can be
  // replaced again.
  to.first()->setText(createProfileLabel(m_onboard[target]));
}

// Repeatedly picks the lowest pending slot whose new type no other slot holds, and simulates the
// write in current. From types 1, 2, 3 to 2, 3, 4, slots 0 and 1 clash at first and slot 2 is
// free; writing it releases type 3 for slot 1, which releases type 2 for slot 0, so the order is
// 2, 1, 0.
std::vector<size_t> FilterProfileManagerDialog::replacementOrder(const std::vector<ZvFilterProfile>& device,
                                                                 const std::vector<ZvFilterProfile>& edited) {
  // Only positions present in both lists are compared, so each returned index is valid for either
  // vector.
  const size_t n = std::min(device.size(), edited.size());
  std::vector<size_t> pending;
  // A difference in the label alone causes no replacement.
  for (size_t i = 0; i < n; ++i)
    if (device[i].type != edited[i].type || device[i].version != edited[i].version) pending.push_back(i);
  // Covers all device slots, also those past n, because a type held there clashes as well.
  std::vector<uint8_t> current;
  for (const ZvFilterProfile& p : device) current.push_back(p.type);
  std::vector<size_t> order;
  while (!pending.empty()) {
    auto ready = pending.end();
    for (auto it = pending.begin(); it != pending.end() && ready == pending.end(); ++it) {
      bool clash = false;
      for (size_t s = 0; s < current.size(); ++s)
        if (s != *it && current[s] == edited[*it].type) clash = true;
      if (!clash) ready = it;
    }
    // Swapping types 1 and 2 leaves both slots blocked. Taking slot 0 first frees type 1 for slot
    // 1 and gives the order 0, 1. Since each pass removes one entry, the loop ends.
    if (ready == pending.end()) ready = pending.begin();  // a cycle: ascending
    order.push_back(*ready);
    current[*ready] = edited[*ready].type;
    // Comes last because erasing invalidates the iterator read in the lines above.
    pending.erase(ready);
  }
  return order;
}

void FilterProfileManagerDialog::handleButtonBoxAccepted() {
  // Blocks a second Ok while the replacements and messages run; each path below ends by closing
  // the dialog.
  m_buttons->setEnabled(false);
  // Lives until the handler returns, so it spans the replacements, the messages and the
  // profilesChanged signal.
  BrioDeviceMeasurementPauser pause(m_device, true);
  std::sort(m_onboard.begin(), m_onboard.end(), compareZvFilterProfile);
  // The device is asked again, so the comparison uses its present list and not the copy made at
  // construction.
  const std::vector<ZvFilterProfile> onDevice = toVector(m_device.availableOnboardFilterProfiles());
  if (onDevice.empty()) {
    reject();
    return;
  }
  // These starting values also describe the case of no differing slot: both stay unchanged, no
  // message appears and the dialog is rejected.
  bool someReplaced = false, allReplaced = true;
  // A failed replacement does not stop the loop, so the remaining slots are still tried.
  for (size_t i : replacementOrder(onDevice, m_onboard)) {
    if (m_device.replaceFilterProfile(onDevice[i], m_onboard[i]))
      someReplaced = true;
    else
      allReplaced = false;
  }
  if (someReplaced && allReplaced) {
    message(QMessageBox::Information, tr("Success"),
            tr("Profile(s) have been successfully replaced. \nPress OK to rescan."));
  } else if (someReplaced) {
    message(QMessageBox::Warning, tr("Warning"),
            tr("Not all profiles have been successfully replaced. \nPress OK to rescan"));
  } else if (!allReplaced) {
    message(QMessageBox::Critical, tr("Error"), tr("No profiles have been replaced."));
  }
  // A partial success counts too, because the device's slots then differ from what listeners know.
  if (someReplaced) {
    emit profilesChanged();
    accept();
  } else {
    reject();
  }
}

// The signal goes out before the dialog closes, so directly connected receivers run while it is
// still open. Closing this way drops the edits.
void FilterProfileManagerDialog::handleButtonPreferencesShortcut() {
  emit filterOptionsShortcutTriggered();
  close();
}
