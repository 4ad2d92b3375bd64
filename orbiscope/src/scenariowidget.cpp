/*
 * Lets the user choose filter profiles for the host side and the onboard side and writes them to
 * the device. updateFromDevice() fills the combo boxes from the device and selects the current
 * profiles with the change signals disconnected. After that, a change of a box emits
 * configurationChanged, which sets m_haveChanges and enables Apply. apply() joins the chosen names
 * and sets them on the device. The show and read-only settings live in members, because a refresh
 * has to respect them too.
 */
#include "scenariowidget.h"

#include <QPushButton>

#include "briodevice.h"
#include "filterprofilemanagerdialog.h"
#include "measurementpauser.h"
#include "sectionwalk.h"
#include "ui_scenariowidget.h"
#include "userprompt.h"

namespace {

// qstrnlen() stops at the field's size, so a label that fills its array without a closing null is
// not read past its end.
QString text(const char* s, size_t max) { return QString::fromUtf8(s, static_cast<int>(qstrnlen(s, max))); }
QString label(const ZvFilterProfile& p) { return text(p.label, sizeof p.label); }
QString kind(const ZvFilterProfile& p) { return text(p.kind, sizeof p.kind); }

// Fills one side's combo boxes; false when a kind-less profile set has no extras.
bool fill(const ZvFilterProfileArray& list, QComboBox* main, QComboBox* extra) {
  bool hasExtra = true;
  for (const ZvFilterProfile& p : list) {
    const QString k = kind(p);
    if (k == QLatin1String("base")) {
      // Base profiles go to the top, ahead of the additional ones, whatever their order in the
      // list.
      main->insertItem(0, label(p), label(p));
    } else if (k == QLatin1String("additional")) {
      main->addItem(label(p), label(p));
    } else if (k == QLatin1String("heading")) {
      extra->addItem(label(p), label(p));
    } else if (k.isEmpty()) {
      // The shown text and the stored name differ here: type 2, version 1 and label "General" show
      // as "2.1 General", while the item data holds just "General". selectCurrent() relies on the
      // shown form.
      main->addItem(QStringLiteral("%1.%2 %3").arg(p.type).arg(p.version).arg(label(p)), label(p));
      hasExtra = false;
    }
  }
  // An empty combo box selects its first added item by itself. Both are reset, so that a profile
  // that is not found shows as no choice and selectCurrent() can tell a box that is still open.
  main->setCurrentIndex(-1);
  extra->setCurrentIndex(-1);
  return hasExtra;
}

int findExactText(QComboBox* box, const QString& t) {
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i) == t) return i;
  // Given to setCurrentIndex(), -1 leaves the box without a choice.
  return -1;
}

void selectCurrent(const ZvFilterProfile& current, bool hasExtra, QComboBox* main, QComboBox* extra) {
  if (hasExtra) {
    // A label such as "General/north" holds both choices. Each part is tried in both boxes and the
    // first hit stays, so the order of the parts does not matter.
    for (const QString& part : label(current).split(QLatin1Char('/'), Qt::KeepEmptyParts)) {
      if (main->currentIndex() < 0) main->setCurrentIndex(findExactText(main, part));
      if (extra->currentIndex() < 0) extra->setCurrentIndex(findExactText(extra, part));
    }
  } else {
    // Without extras the type alone decides, whatever the version. The dot is needed: "2." matches
    // "2.1 General" but not "20.1 General".
    const QString prefix = QStringLiteral("%1.").arg(current.type);
    for (int i = 0; i < main->count(); ++i)
      if (main->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
        main->setCurrentIndex(i);
        break;
      }
  }
}

// An empty text gives a default-constructed ZvString.
ZvString zvString(const QString& s) {
  ZvString out;
  if (!s.isEmpty()) ZvString_assignCharArray(&out, s.toUtf8().constData());
  return out;
}

}  // namespace

ScenarioWidget::ScenarioWidget(BrioDevice& device, QWidget* parent)
    : QFrame(parent), m_ui(new Ui::ScenarioWidgetClass), m_device(&device) {
  m_ui->setupUi(this);
  connect(m_ui->theDialogButtonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
          &ScenarioWidget::applyAndClose);
  QPushButton* applyButton = m_ui->theDialogButtonBox->button(QDialogButtonBox::Apply);
  connect(applyButton, &QPushButton::clicked, this, &ScenarioWidget::apply);
  connect(m_ui->theDialogButtonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
          &ScenarioWidget::cancel);
  connect(m_ui->managePushButton, &QPushButton::clicked, this, &ScenarioWidget::manage);
  applyButton->setDefault(true);
  // The form listens to its own signal, so any emission of configurationChanged marks the changes,
  // not just one from a combo box.
  connect(this, &ScenarioWidget::configurationChanged, this, [this]() { setHaveChanges(true); });
  // Needs the finished form, since it fills the boxes and sets the Apply button.
  updateFromDevice();
}

ScenarioWidget::~ScenarioWidget() { delete m_ui; }

// Links the boxes straight to the configurationChanged signal. The unique connection keeps a
// repeated call with true from emitting it twice for one change.
void ScenarioWidget::connectCombos(bool on) {
  for (QComboBox* box : {m_ui->softwareScenariosComboBox, m_ui->softwareScenariosExtraComboBox,
                         m_ui->deviceScenariosComboBox, m_ui->deviceScenariosExtraComboBox}) {
    if (on)
      connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ScenarioWidget::configurationChanged,
              Qt::UniqueConnection);
    else
      disconnect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                 &ScenarioWidget::configurationChanged);
  }
}

void ScenarioWidget::updateFromDevice() {
  // Clearing, filling and selecting below also change the indexes; while connected, that would
  // count as a change by the user.
  connectCombos(false);
  m_ui->softwareScenariosComboBox->clear();
  m_ui->softwareScenariosExtraComboBox->clear();
  m_ui->deviceScenariosComboBox->clear();
  m_ui->deviceScenariosExtraComboBox->clear();
  QPushButton* applyButton = m_ui->theDialogButtonBox->button(QDialogButtonBox::Apply);
  // With an invalid device the boxes stay empty and disconnected until a later refresh finds a
  // valid one.
  if (!m_device->isValid()) {
    showNoProfilesAvailable(true);
    m_haveChanges = false;
    applyButton->setEnabled(false);
    return;
  }
  const ZvFilterProfileArray pc = m_device->availableBrioFilterProfiles();
  const ZvFilterProfileArray onboard = m_device->availableOnboardFilterProfiles();
  // The extra flags must be known before the selection and the visibility steps below, which both
  // depend on them.
  m_softwareExtra = fill(pc, m_ui->softwareScenariosComboBox, m_ui->softwareScenariosExtraComboBox);
  m_deviceExtra = fill(onboard, m_ui->deviceScenariosComboBox, m_ui->deviceScenariosExtraComboBox);
  selectCurrent(m_device->brioFilterProfile(), m_softwareExtra, m_ui->softwareScenariosComboBox,
                m_ui->softwareScenariosExtraComboBox);
  selectCurrent(m_device->onboardFilterProfile(), m_deviceExtra, m_ui->deviceScenariosComboBox,
                m_ui->deviceScenariosExtraComboBox);

  // The host-side list alone decides between the pickers and the notice that no profiles are
  // available.
  const bool havePc = pc.count() > 0;
  showNoProfilesAvailable(!havePc);
  showSoftwareScenarios(havePc);
  showSection(QStringLiteral("managePushButton"), havePc && m_manageChoice);
  applyDeviceScenarioVisibility();
  m_ui->theDialogButtonBox->setVisible(m_buttonsShown);
  m_ui->hrule->setVisible(m_buttonsShown);
  const int margin = m_buttonsShown ? 9 : 0;
  m_ui->gridLayout->setContentsMargins(margin, margin, margin, margin);

  // The form now matches the device, so nothing is pending. The boxes are connected again only
  // after this.
  m_haveChanges = false;
  applyButton->setEnabled(false);
  connectCombos(true);
}

void ScenarioWidget::applyDeviceScenarioVisibility() {
  // The onboard side needs the owner's wish, a valid device, at least one onboard profile and a
  // live source: while reading from a file there is no device to set.
  const bool show = m_deviceScenariosChoice && m_device->isValid() &&
                    m_device->availableOnboardFilterProfiles().count() > 0 && !m_device->isReadingFromFile();
  showSection(QStringLiteral("deviceScenarios"), show);
  showSection(QStringLiteral("deviceScenariosExtra"), show && m_deviceExtra);
}

void ScenarioWidget::setDevice(BrioDevice& device) {
  m_device = &device;
  updateFromDevice();
}

void ScenarioWidget::showButtons(bool show) {
  // Remembered because updateFromDevice() sets the buttons, the rule and the margins again from
  // this member.
  m_buttonsShown = show;
  m_ui->theDialogButtonBox->setVisible(show);
  m_ui->hrule->setVisible(show);
  const int margin = show ? 9 : 0;
  m_ui->gridLayout->setContentsMargins(margin, margin, margin, margin);
}

void ScenarioWidget::showSoftwareScenarios(bool show) {
  showSection(QStringLiteral("softwareScenarios"), show);
  // The extra box appears only when the profile set has extras, even if the side itself is shown.
  showSection(QStringLiteral("softwareScenariosExtra"), show && m_softwareExtra);
}

void ScenarioWidget::showDeviceScenarios(bool show) {
  m_deviceScenariosChoice = show;
  showSection(QStringLiteral("deviceScenarios"), show);
  showSection(QStringLiteral("deviceScenariosExtra"), show && m_deviceExtra);
}

void ScenarioWidget::showManageButton(bool show) {
  // Remembered for the next refresh, which shows the button only if there are host-side profiles
  // as well.
  m_manageChoice = show;
  showSection(QStringLiteral("managePushButton"), show);
}

void ScenarioWidget::showNoProfilesAvailable(bool show) {
  m_ui->noFilterProfilesAvailableLabel->setVisible(show);
  m_ui->scenarioPickersWidget->setVisible(!show);
}

void ScenarioWidget::showTopLabels(bool show) {
  m_ui->softwareScenariosLabel->setVisible(show);
  m_ui->deviceScenariosLabel->setVisible(show);
}

// Switching to read-only drops the pending changes, and apply() then does nothing. Switching back
// does not restore them; a new change has to set m_haveChanges again.
void ScenarioWidget::setReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  enableSection(this, QString(), !readOnly);
  if (readOnly) {
    m_haveChanges = false;
    m_ui->theDialogButtonBox->button(QDialogButtonBox::Apply)->setEnabled(false);
  }
}

void ScenarioWidget::allowClose(bool allow) {
  // Besides disabling the two buttons, the flag is checked in applyAndClose() and cancel(), as
  // these are public slots that can be called without a button.
  m_closeAllowed = allow;
  m_ui->theDialogButtonBox->button(QDialogButtonBox::Ok)->setEnabled(allow);
  m_ui->theDialogButtonBox->button(QDialogButtonBox::Cancel)->setEnabled(allow);
}

void ScenarioWidget::showSection(QWidget* root, const QString& prefix, bool show) {
  showSectionWalk(root, prefix, show, SectionNames::NamedOnly);
}

void ScenarioWidget::enableSection(QWidget* root, const QString& prefix, bool enable) {
  enableSectionWalk(root, prefix, enable, SectionNames::NamedOnly);
}

void ScenarioWidget::showSection(QString prefix, bool show) { showSection(this, prefix, show); }
void ScenarioWidget::hideSection(QString prefix, bool hide) { showSection(this, prefix, !hide); }
void ScenarioWidget::enableSection(QString prefix, bool enable) { enableSection(this, prefix, enable); }
void ScenarioWidget::disableSection(QString prefix, bool disable) { enableSection(this, prefix, !disable); }

void ScenarioWidget::setHaveChanges(bool have) {
  // Read-only wins: a change reported in that mode is not recorded and leaves Apply disabled.
  m_haveChanges = have && !m_readOnly;
  m_ui->theDialogButtonBox->button(QDialogButtonBox::Apply)->setEnabled(m_haveChanges);
}

// Joins the names the way selectCurrent() splits them, as in "General/north". With extras the
// slash is added even when the extra box has no choice, giving "General/".
QString ScenarioWidget::chosenName(QComboBox* main, QComboBox* extra, bool withExtra) const {
  QString name = main->currentData().toString();
  if (withExtra) name += QLatin1Char('/') + extra->currentData().toString();
  return name;
}

void ScenarioWidget::apply() {
  // Without pending changes nothing is written, and configurationSaved is not emitted either.
  if (m_readOnly || !m_haveChanges || !m_device->isValid()) return;
  bool ok = true;
  // A side without a main choice is left alone: nobody chose anything there.
  if (m_ui->softwareScenariosComboBox->currentIndex() >= 0) {
    const QString pcName =
        chosenName(m_ui->softwareScenariosComboBox, m_ui->softwareScenariosExtraComboBox, m_softwareExtra);
    ok = m_device->setBrioFilterProfile(zvString(pcName)) && ok;
  }
  if (!m_device->isReadingFromFile() && m_ui->deviceScenariosComboBox->currentIndex() >= 0) {
    // Lives until the end of this block, so it spans the onboard write but neither the host-side
    // write above nor the warning below.
    BrioDeviceMeasurementPauser pause(*m_device, true);
    const QString onboardName =
        chosenName(m_ui->deviceScenariosComboBox, m_ui->deviceScenariosExtraComboBox, m_deviceExtra);
    // The call stands before "&& ok", so the onboard profile is set even if the host side failed,
    // and an earlier failure is still kept.
    ok = m_device->setOnboardFilterProfile(zvString(onboardName)) && ok;
  }
  if (!ok) {
    UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("The filter profile could not be set."));
    // m_haveChanges stays set, so Apply remains enabled for another try.
    return;
  }
  emit configurationSaved();
}

void ScenarioWidget::applyAndClose() {
  apply();
  if (m_closeAllowed) close();
}

// Nothing has to be undone, as choices reach the device only through apply().
void ScenarioWidget::cancel() {
  if (m_closeAllowed) close();
}

void ScenarioWidget::manage() {
  auto* dialog = new FilterProfileManagerDialog(*m_device, this);
  connect(dialog, &FilterProfileManagerDialog::filterOptionsShortcutTriggered, this,
          &ScenarioWidget::triggerFilterOptionsShortcut);
  // Cleared before the dialog runs, so a request from an earlier run is not taken for a new one.
  m_shortcutRequested = false;
  const int result = UserPrompt::instance().exec(dialog);
  // Deleted before the signals below are emitted, so receivers run when the dialog is gone. The
  // shortcut is therefore only noted during the dialog, and it is passed on only if the dialog was
  // not accepted.
  delete dialog;
  if (result == QDialog::Accepted)
    emit onboardScenariosChanged();
  else if (m_shortcutRequested)
    emit filterOptionsShortcutTriggered();
}

void ScenarioWidget::triggerFilterOptionsShortcut() { m_shortcutRequested = true; }
