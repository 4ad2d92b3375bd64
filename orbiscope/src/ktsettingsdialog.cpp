/*
 * Shows the settings pages of one device and carries changes between the pages, the device and a
 * configuration file. The constructor builds the pages that suit the kind of device and links them
 * by signals: pages report changes, and the dialog answers with read-only and reload signals.
 * Apply writes the pages that have changes, and saving to a file runs Apply first when a write is
 * pending. Whether editing is allowed follows from the device's state and is worked out again when
 * a recording starts or stops.
 */
#include "ktsettingsdialog.h"

#include <QApplication>
#include <QTreeWidget>

#include "briodevice.h"
#include "basictestreportktspage.h"
#include "briodevicerequester.h"
#include "devicesettingsktspage.h"
#include "identificationparamsktspage.h"
#include "ktsettingsoptionspage.h"
#include "measurementpauser.h"
#include "modelingparamsktspage.h"
#include "outputconfigurationpage.h"
#include "printparamsktspage.h"
#include "productionmode.h"
#include "spatialmodelktspage.h"
#include "syncoptionspage.h"
#include "temperaturecompensationktspage.h"
#include "ui_ktsettingsdialog.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

namespace {

int registerPageInfo() { return qRegisterMetaType<PageInfo>("PageInfo"); }

bool isStation(const ZvDeviceId& id) { return ZvDeviceId_isKelda2Station(&id) != 0; }
bool isKtc(const ZvDeviceId& id) { return ZvDeviceId_isKtc(&id) != 0; }

// Encodes as UTF-8, matching the QString::fromUtf8() with which setupPages() reads such strings
// back.
ZvString pathString(const QString& name) {
  ZvString s;
  ZvString_assignCharArray(&s, name.toUtf8().constData());
  return s;
}

// Restores the cursor also when an exception passes.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

KtSettingsDialog::KtSettingsDialog(BrioControl& control, const ZvDeviceId& id, QWidget* parent)
    : BrioDeviceObserverDialog(control, id, parent), m_ui(new Ui::KtSettingsDialog) {
  // A local static, so the type is registered just once, when the first dialog is built.
  static const int pageInfoType = registerPageInfo();
  Q_UNUSED(pageInfoType);
  m_ui->setupUi(this);
  // Closing deletes the dialog, so it must be created on the heap and not be used after it has
  // closed.
  setAttribute(Qt::WA_DeleteOnClose);
  m_ui->theTreeWidget->header()->hide();
  m_ui->theTreeWidget->setIndentation(0);

  BrioDevice& dev = device();
  connect(&dev, &BrioCallback::deviceStateChange, this, &KtSettingsDialog::handleDeviceStateChanged);
  // Linked before setupPages() runs, because that selects the first tree item and relies on this
  // slot to show its page.
  connect(m_ui->theTreeWidget, &QTreeWidget::currentItemChanged, this, &KtSettingsDialog::setCurrentWidget);
  connect(m_ui->revertPushButton, &QPushButton::clicked, this, &KtSettingsDialog::revertSettings);
  connect(m_ui->saveToZvaPushButton, &QPushButton::clicked, this, &KtSettingsDialog::saveToZva);
  connect(m_ui->loadFromZvaPushButton, &QPushButton::clicked, this, &KtSettingsDialog::loadFromZva);
  connect(m_ui->writeToKtPushButton, &QPushButton::clicked, this, &KtSettingsDialog::handleWriteToKt);

  const bool station = isStation(deviceId());
  KtSettingsOptionsPage* identification = nullptr;
  // The identification page stands in the layout beside the tree instead of being one of its
  // entries, so it is loaded and linked here and not by setupPage().
  if (!station) {
    identification = new IdentificationParamsKtsPage(dev, nullptr);
    identification->loadSettings();
    connectPageSignals(identification);
    m_ui->horizontalLayout->insertWidget(0, identification);
  }
  m_ui->writeToKtPushButton->setEnabled(false);
  if (station) m_ui->revertPushButton->hide();
  if (station || isKtc(deviceId())) {
    m_ui->saveToZvaPushButton->hide();
    m_ui->loadFromZvaPushButton->hide();
  }
  setupPages();
  // Added only after setupPages() has walked the list, so that the page gets no tree entry but is
  // still written by Apply.
  if (identification) m_pages.append(identification);
  updateReadOnlyState();
  // Must follow updateReadOnlyState(), which would otherwise overwrite these settings. The signal
  // tells the pages, already linked by now, that they can be edited.
  if (g_productionMode) {
    m_readOnly = false;
    emit readOnlyChanged(false);
    m_ui->loadFromZvaPushButton->setEnabled(true);
    m_ui->saveToZvaPushButton->setEnabled(true);
    m_ui->revertPushButton->setEnabled(true);
  }
}

// Frees only the plain Ui structure; the widgets it points to are children of the dialog and are
// deleted by Qt.
KtSettingsDialog::~KtSettingsDialog() { delete m_ui; }

QMessageBox::StandardButton KtSettingsDialog::box(QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, const QString& informative) {
  return UserPrompt::notify(this, icon, title, text, informative);
}

void KtSettingsDialog::setupPages() {
  BrioDevice& dev = device();
  const ZvDeviceId& id = deviceId();
  if (dev.isValid()) {
    QString family;
    if (ZvDeviceId_isKt(&id))
      family = tr("KT");
    else if (isStation(id))
      family = tr("Kelda Station");
    else
      family = tr("Unknown Device");
    ZvString text;
    ZvDeviceId_toString(&id, &text);
    // arg() with three texts fills the places in one pass, so a percent sign within a text is not
    // taken for a place. For a KT the title is "Device Settings for KT" followed by the id.
    setWindowTitle(tr("%1 for %2 %3").arg(tr("Device Settings"), family, QString::fromUtf8(text.c_str())));
  } else {
    setWindowTitle(tr("Device Settings"));
  }
  m_ui->theTreeWidget->clear();

  const bool station = isStation(id);
  // The order of appending becomes the order in the tree. Outside production mode a station gets
  // just the sync page, a Ktc unit the output, device settings and modeling pages, and other
  // devices those three and the sync page.
  if (g_productionMode) {
    m_pages.append(new TemperatureCompensationKtsPage(dev, nullptr));
    m_pages.append(new SpatialModelKtsPage(dev, nullptr));
    m_pages.append(new BasicTestReportKtsPage(dev, nullptr));
    m_pages.append(new PrintParamsKtsPage(dev, nullptr));
  }
  if (!station) {
    m_pages.append(new OutputConfigurationPage(dev, nullptr));
    auto* settings = new DeviceSettingsKtsPage(dev, nullptr);
    connect(settings, &DeviceSettingsKtsPage::filterChanged, this, &KtSettingsDialog::handleFilterChanged);
    connect(settings, &DeviceSettingsKtsPage::onboardScenariosChanged, this,
            &KtSettingsDialog::handleOnboardScenariosChanged);
    connect(settings, &DeviceSettingsKtsPage::filterOptionsShortcutTriggered, this,
            &KtSettingsDialog::handleFilterOptionsShortcutTriggered);
    m_pages.append(settings);
  }
  if (!isKtc(id)) m_pages.append(new SyncOptionsPage(dev, nullptr));
  if (!station) m_pages.append(new ModelingParamsKtsPage(dev, nullptr));

  for (KtSettingsOptionsPage* page : m_pages) setupPage(page);
  // Qt runs slots in the order they were connected, so this one follows handleWriteToKt(), linked
  // in the constructor, and clears the pending flag after the write. Qt::UniqueConnection prevents
  // a double link if this method runs again.
  connect(m_ui->writeToKtPushButton, &QPushButton::clicked, this, &KtSettingsDialog::disableWriteToKtButton,
          Qt::UniqueConnection);

  m_ui->theTreeWidget->reset();
  if (m_ui->theTreeWidget->topLevelItemCount() > 0) {
    QTreeWidgetItem* first = m_ui->theTreeWidget->topLevelItem(0);
    m_ui->theTreeWidget->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
  }
}

// An empty page name tells a category item from a page item of the same category.
QTreeWidgetItem* KtSettingsDialog::categoryItem(const QString& category) const {
  for (int i = 0; i < m_ui->theTreeWidget->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_ui->theTreeWidget->topLevelItem(i);
    if (item->data(0, Qt::UserRole).value<PageInfo>().category == category &&
        item->data(0, Qt::UserRole).value<PageInfo>().name.isEmpty())
      return item;
  }
  return nullptr;
}

// With a null parent the top level of the tree is searched.
QTreeWidgetItem* KtSettingsDialog::pageWidget(const QString& name, QTreeWidgetItem* parent) const {
  const int count = parent ? parent->childCount() : m_ui->theTreeWidget->topLevelItemCount();
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* item = parent ? parent->child(i) : m_ui->theTreeWidget->topLevelItem(i);
    if (item->data(0, Qt::UserRole).value<PageInfo>().name == name) return item;
  }
  return nullptr;
}

void KtSettingsDialog::setupPage(KtSettingsOptionsPage* optionsPage) {
  const QString name = optionsPage->name();
  const QString category = optionsPage->category();
  if (!pageWidget(name, categoryItem(category))) {
    auto* item = new QTreeWidgetItem(QStringList(optionsPage->trName()));
    PageInfo info;
    info.name = name;
    info.category = category;
    info.page = optionsPage;
    item->setData(0, Qt::UserRole, QVariant::fromValue(info));
    const int height = optionsPage->sizeHint().height();
    // The minimum height only grows, up to that of the tallest page: hints of 300, 420 and 380,
    // from a start below 300, end at 420.
    if (height > m_ui->theStackedWidget->minimumHeight()) m_ui->theStackedWidget->setMinimumHeight(height);
    m_ui->theTreeWidget->addTopLevelItem(item);
    // The stacked widget takes ownership of the page, which was created without a parent.
    m_ui->theStackedWidget->addWidget(optionsPage);
    // Loaded before it is linked, so that changes signalled during this first load neither enable
    // Apply nor mark a write as pending.
    optionsPage->loadSettings();
    connectPageSignals(optionsPage);
  }
  adjustSize();
}

void KtSettingsDialog::connectPageSignals(KtSettingsOptionsPage* page) {
  connect(page, &KtSettingsOptionsPage::configurationChanged, this, &KtSettingsDialog::handleConfigurationChanged);
  connect(page, &KtSettingsOptionsPage::configurationSaved, this, &KtSettingsDialog::handleConfigurationSaved);
  connect(this, &KtSettingsDialog::readOnlyChanged, page, &KtSettingsOptionsPage::setReadOnly);
  // Lets the dialog make the pages load their values again, for example after a revert.
  connect(this, &KtSettingsDialog::deviceChanged, page, &KtSettingsOptionsPage::loadSettings);
}

void KtSettingsDialog::ensureCategoryAvailable(const QString& category, const QString& trCategory) {
  if (categoryItem(category)) return;
  auto* item = new QTreeWidgetItem(QStringList(trCategory));
  PageInfo info;
  info.category = category;
  item->setData(0, Qt::UserRole, QVariant::fromValue(info));
  m_ui->theTreeWidget->addTopLevelItem(item);
}

void KtSettingsDialog::setCurrentWidget(QTreeWidgetItem* current, QTreeWidgetItem*) {
  // There is no current item when the tree has been cleared.
  if (!current) return;
  const PageInfo info = current->data(0, Qt::UserRole).value<PageInfo>();
  // An item without a page of its own, such as a category, shows the page of its first child or,
  // failing that, the first page of the stack.
  if (info.page)
    m_ui->theStackedWidget->setCurrentWidget(info.page);
  else if (current->childCount() > 0 && current->child(0)->data(0, Qt::UserRole).value<PageInfo>().page)
    m_ui->theStackedWidget->setCurrentWidget(current->child(0)->data(0, Qt::UserRole).value<PageInfo>().page);
  else
    m_ui->theStackedWidget->setCurrentIndex(0);
}

void KtSettingsDialog::handleConfigurationChanged() {
  m_ui->writeToKtPushButton->setEnabled(!m_readOnly);
  // Makes saveToZva() write to the device before it creates the file.
  m_writePending = true;
}

void KtSettingsDialog::setHaveChanges(bool have) {
  m_ui->writeToKtPushButton->setEnabled(have && !m_readOnly);
  m_writePending = true;
}

void KtSettingsDialog::disableWriteToKtButton() {
  m_ui->writeToKtPushButton->setEnabled(false);
  m_writePending = false;
}

void KtSettingsDialog::handleWriteToKt() {
  QPushButton* apply = m_ui->writeToKtPushButton;
  apply->setEnabled(false);
  apply->setText(tr("Writing..."));
  // Draws the new text at once; the writes below keep the event loop from running, so an ordinary
  // update would show too late.
  apply->repaint();
  for (KtSettingsOptionsPage* page : m_pages)
    if (page->haveChanges()) page->apply();
  apply->setText(tr("&Apply"));
  // Set by saveToZva(). The file is created here, after the loop, so that the changed pages have
  // been applied first.
  if (m_saveAfterWrite) {
    generateZvaFile();
    m_saveAfterWrite = false;
  }
}

void KtSettingsDialog::revertSettings() {
  QPushButton* revert = m_ui->revertPushButton;
  revert->setEnabled(false);
  revert->setText(tr("Reverting..."));
  revert->repaint();
  {
    BrioDevice& dev = device();
    // The pause lasts to the end of this block and so covers the reset, the reinitialising and the
    // reloading of the pages.
    BrioDeviceMeasurementPauser pause(dev, true);
    if (dev.restoreFactoryDefaults()) {
      revert->setText(tr("Reinitializing..."));
      revert->repaint();
      dev.reset();
      dev.reinitialize();
      box(QMessageBox::Information, tr("Revert Settings"), tr("Settings successfully restored"));
      m_ui->writeToKtPushButton->setEnabled(false);
      m_writePending = true;
    } else {
      box(QMessageBox::Warning, tr("Revert Settings"), tr("Settings NOT successfully restored"));
    }
    // Sent after success and failure alike, so the pages reload in both cases.
    emit deviceChanged(deviceId());
    revert->setText(tr("Revert"));
    revert->setEnabled(true);
  }
}

void KtSettingsDialog::saveToZva() {
  m_zvaFilename = UserPrompt::instance().saveFileName(this, tr("Save Configuration File"), QString(),
                                                      tr("Configuration Files (*.zva)"));
  if (m_zvaFilename.isEmpty()) return;
  BusyCursor busy;
  // A pending write goes first. Emitting clicked() runs handleWriteToKt() directly, which also
  // creates the file because of m_saveAfterWrite, and then disableWriteToKtButton(), which clears
  // the pending flag. The busy cursor stays until both are done.
  if (m_writePending) {
    m_saveAfterWrite = true;
    handleConfigurationChanged();
    emit m_ui->writeToKtPushButton->clicked(false);
  } else {
    generateZvaFile();
  }
}

void KtSettingsDialog::generateZvaFile() {
  if (m_zvaFilename.isEmpty()) return;
  if (device().createConfigFile(pathString(m_zvaFilename)) != 0)
    box(QMessageBox::Warning, tr("Warning"), tr("Configuration not correctly saved."));
}

void KtSettingsDialog::loadFromZva() {
  const QString name = UserPrompt::instance().openFileName(this, tr("Load Configuration File"), QString(),
                                                           tr("Configuration Files (*.zva)"));
  if (!name.isEmpty()) {
    BrioDevice& dev = device();
    ZvResultValue result;
    {
      // This inner block restores the cursor before a message box can open.
      BusyCursor busy;
      result = dev.applyConfigFile(pathString(name));
    }
    const bool applied = result == 0;
    if (!applied) box(QMessageBox::Warning, tr("Warning"), tr("Configuration not correctly applied."));
    // "Configuration was correctly applied." only when it was.
    const QString informative = applied ? tr("Configuration was correctly applied.") + QLatin1Char('\n') +
                                              tr("A re-scan may be necessary.")
                                        : tr("A re-scan may be necessary.");
    // Read before gotoConfig() changes the mode. Measuring is resumed only if it was running
    // before and the device information could be refreshed.
    const bool wasMeasuring = dev.isMeasuring();
    if (dev.gotoConfig()) {
      if (dev.updateCachedDeviceInformation()) {
        if (wasMeasuring) dev.gotoMeasurement();
      } else {
        box(QMessageBox::Warning, tr("Warning"), tr("Failed to update device information."), informative);
      }
    } else {
      box(QMessageBox::Warning, tr("Warning"),
          tr("Failed to set device to config mode and update device information."), informative);
    }
  }
  emit deviceChanged(deviceId());
}

void KtSettingsDialog::updateReadOnlyState() {
  BrioDevice& dev = device();
  const bool editable =
      dev.isValid() && !dev.isRecording() && !dev.isReadingFromFile() && dev.connectivityState() != 3;
  setReadOnly(!editable);
}

// The pages follow through the signal, the buttons are set directly. Going back to editable does
// not enable Apply; that takes a newly reported change.
void KtSettingsDialog::setReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  emit readOnlyChanged(readOnly);
  if (readOnly) {
    m_ui->writeToKtPushButton->setEnabled(false);
    m_writePending = true;
  }
  m_ui->loadFromZvaPushButton->setEnabled(!readOnly);
  m_ui->saveToZvaPushButton->setEnabled(!readOnly);
  m_ui->revertPushButton->setEnabled(!readOnly);
}

void KtSettingsDialog::handleDeviceStateChanged(const ZvDeviceId& id, BrioDeviceState::Type newState,
                                                BrioDeviceState::Type oldState) {
  BrioDeviceRequester requester(control(), id);
  // Just the start or stop of a recording leads to a new check; other state changes leave the
  // editing state as it is.
  if (requester.device()->recordingStarted(newState, oldState) || BrioDevice::recordingStopped(newState, oldState))
    updateReadOnlyState();
}

// These four forwarders add the device id, so that a receiver can tell which device a signal
// concerns.
void KtSettingsDialog::handleConfigurationSaved() { emit configurationSaved(deviceId()); }
void KtSettingsDialog::handleOnboardScenariosChanged() { emit onboardScenariosChanged(deviceId()); }
void KtSettingsDialog::handleFilterOptionsShortcutTriggered() { emit filterOptionsShortcutTriggered(deviceId()); }
void KtSettingsDialog::handleFilterChanged() { emit filterChanged(deviceId()); }

// done() closes the dialog and, because the constructor sets Qt::WA_DeleteOnClose, also deletes
// it.
void KtSettingsDialog::onDeviceClosed(const ZvDeviceId&) { done(0); }
