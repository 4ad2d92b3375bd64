/*
 * Runs the dialog that lists wireless masters and their units and sends commands to them. Two
 * table models feed two views through sorting proxies, and the buttons and menus pass their
 * commands on to the master model. Signals from that model come back here, where updateDialogState
 * works out button texts, button states and the animation afresh. A rescan flag remembers that a
 * status change calls for a new hardware scan, and closing the dialog then emits the request.
 * Layout settings and unit polling follow the show and hide events.
 */
#include "wirelessconfigdialog.h"

#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressDialog>
#include <QSettings>
#include <QSortFilterProxyModel>

#include "briocontrol.h"
#include "dropdowndelegate.h"
#include "ktclistrssidelegate.h"
#include "ktcliststatedelegate.h"
#include "ktctablemodel.h"
#include "userprompt.h"
#include "wirelessanimation.h"
#include "wirelessconfigdialog_ui.h"

const char* const WirelessConfigDialog::SETTINGS_GROUP = "WirelessConfigurationDialog";

namespace {

// These keys name stored values, so a renamed key no longer finds the layout saved under the old
// one and that part keeps its default.
const char* const kSplitterKey = "WirelessConfigurationSplitterPos";
const char* const kVSplitterKey = "WirelessConfigurationVSplitterPos";
const char* const kSizeKey = "Size";
const char* const kPositionKey = "Position";
const char* const kStationHeaderKey = "KeldaStationListState";
const char* const kKtcHeaderKey = "KtcListState";

const char* const kWirelessIcon = ":/orbiscope/Resources/misc/Wireless.png";
const char* const kWirelessStopIcon = ":/orbiscope/Resources/misc/WirelessStop.png";
const char* const kRejectIcon = ":/orbiscope/Resources/misc/wireless-dot.png";
const char* const kAcceptIcon = ":/orbiscope/Resources/misc/wireless-dot-123.png";
const char* const kRescanIcon = ":/orbiscope/Resources/connectionToolbar/autoscan.png";

// The texts of the three commands for no, one or several selected masters.
struct CommandTexts {
  QString enable, disable, start;
};

// Zero selected masters reads as "All" because getDevicesAffectedByButtons falls back to the whole
// list when nothing is selected. Texts and targets must keep to the same rule, or a button would
// announce something other than what it does.
CommandTexts commandTexts(int selected) {
  if (selected == 0)
    return {WirelessConfigDialog::tr("Enable All Wireless Masters"), WirelessConfigDialog::tr("Disable All Wireless Masters"),
            WirelessConfigDialog::tr("Start Measurement on All Wireless Masters")};
  if (selected == 1)
    return {WirelessConfigDialog::tr("Enable Wireless Master"), WirelessConfigDialog::tr("Disable Wireless Master"),
            WirelessConfigDialog::tr("Start Measurement on Wireless Master")};
  return {WirelessConfigDialog::tr("Enable Wireless Masters"), WirelessConfigDialog::tr("Disable Wireless Masters"),
          WirelessConfigDialog::tr("Start Measurement on Wireless Masters")};
}

}  // namespace

// The order matters: models come first, then the proxies over them, then the views, and the
// selection signal is connected last because setModel gives a view a new selection model.
WirelessConfigDialog::WirelessConfigDialog(BrioControl& control, DeviceController& controller, QWidget* parent,
                                           Qt::WindowFlags flags)
    : QDialog(parent, flags), m_ui(new Ui_WirelessConfigDialogClass), m_control(control) {
  m_ui->setupUi(this);
  // No event log in this dialog.
  delete m_ui->eventViewTextEdit;
  // The form struct would otherwise keep a pointer to the deleted widget.
  m_ui->eventViewTextEdit = nullptr;

  m_animation = new WirelessAnimation(this);
  m_animation->setMinimumSize(20, 20);
  m_ui->animationLayout->addWidget(m_animation);

  m_masterModel = new WirelessMasterTableModel(control, controller, this);
  m_ktcModel = new KtcTableModel(control, this);
  m_ktcModel->setWirelessMasterModel(m_masterModel);
  m_ktcProxy = new QSortFilterProxyModel(this);
  m_ktcProxy->setDynamicSortFilter(true);
  m_ktcProxy->setSourceModel(m_ktcModel);
  m_masterProxy = new QSortFilterProxyModel(this);
  m_masterProxy->setSourceModel(m_masterModel);

  // The delegates get the dialog as parent because a view does not take ownership of a delegate
  // set on it.
  m_dropDownDelegate = new DropDownDelegate(control, m_masterModel, this);
  m_stateDelegate = new KtcListStateDelegate(this);
  m_rssiDelegate = new KtcListRssiDelegate(this, -100, -40);

  QTableView* units = m_ui->ktcTableView;
  units->setModel(m_ktcProxy);
  units->setItemDelegateForColumn(2, m_stateDelegate);
  units->setItemDelegateForColumn(4, m_rssiDelegate);
  units->setEditTriggers(QAbstractItemView::AllEditTriggers);
  units->setAlternatingRowColors(true);
  units->horizontalHeader()->setStretchLastSection(true);
  // Hidden columns and widths set here are defaults: a header state stored by an earlier session
  // carries both and replaces them in restoreSettings.
  units->setColumnHidden(2, true);
  units->setColumnHidden(3, true);
  units->setColumnWidth(0, 110);
  units->setColumnWidth(1, 110);
  units->setContextMenuPolicy(Qt::CustomContextMenu);

  QTableView* stations = m_ui->stationTableView;
  stations->setModel(m_masterProxy);
  stations->horizontalHeader()->setStretchLastSection(true);
  stations->setAlternatingRowColors(true);
  stations->setColumnWidth(0, 110);
  stations->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  stations->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  stations->setColumnHidden(1, true);
  stations->setSelectionBehavior(QAbstractItemView::SelectRows);
  stations->setContextMenuPolicy(Qt::CustomContextMenu);
  // Columns 3 and 2 are the ones whose editors makeStationTableDelegateEditorsPersistent keeps
  // open, so a change of column has to be made in both places.
  stations->setItemDelegateForColumn(3, m_dropDownDelegate);
  stations->setItemDelegateForColumn(2, m_dropDownDelegate);

  // From here on a row number in a view need not equal the row number in its model. Indexes taken
  // from a view have to pass through mapToSource before a model sees them.
  units->setSortingEnabled(true);
  stations->setSortingEnabled(true);
  setContextMenuPolicy(Qt::CustomContextMenu);

  connect(m_ui->startMeasurementPushButton, &QPushButton::clicked, this,
          &WirelessConfigDialog::handleStartMeasurementButtonPressed);
  connect(m_ui->radioOnPushButton, &QPushButton::clicked, this, &WirelessConfigDialog::handleRadioOnButtonPressed);
  connect(m_ui->radioOffPushButton, &QPushButton::clicked, this, &WirelessConfigDialog::handleRadioOffButtonPressed);
  // The lambda picks the accept() without arguments, which closes the dialog; the overload taking
  // a master and units does something else.
  connect(m_ui->closePushButton, &QPushButton::clicked, this, [this] { accept(); });
  // One slot serves both tables and the dialog itself, and tells them apart by sender().
  for (QWidget* w : {static_cast<QWidget*>(units), static_cast<QWidget*>(stations), static_cast<QWidget*>(this)})
    connect(w, &QWidget::customContextMenuRequested, this, &WirelessConfigDialog::handleShowContextMenu);
  // This selection model belongs to the proxy set above. Giving the view another model later would
  // leave the connection on the old selection model.
  connect(stations->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &WirelessConfigDialog::handleStationSelectionChanged);
  connect(m_masterModel, &WirelessMasterTableModel::statusChanged, this, &WirelessConfigDialog::handleKeldaStatusChanged);
  connect(m_masterModel, &QAbstractItemModel::rowsInserted, this, &WirelessConfigDialog::handleMasterInserted);
  connect(m_masterModel, &QAbstractItemModel::dataChanged, this, &WirelessConfigDialog::handleMasterDataChanged);
  connect(m_masterModel, &WirelessMasterTableModel::deviceStateChange, this,
          &WirelessConfigDialog::handleDeviceStateChange);
  connect(m_masterModel, &WirelessMasterTableModel::error, this, &WirelessConfigDialog::handleError);
  // Links the two models directly, without a step through the dialog.
  connect(m_ktcModel, &KtcTableModel::stateChanged, m_masterModel, &WirelessMasterTableModel::checkUpdateRates);
}

// Deletes just the struct of pointers. The widgets, models, delegates and busy window are children
// of the dialog and go with it in the base destructor.
WirelessConfigDialog::~WirelessConfigDialog() { delete m_ui; }

// ---- Operations over the master model ----

void WirelessConfigDialog::startMeasurement() { m_masterModel->startMeasurement(); }

bool WirelessConfigDialog::startMeasurement(const QList<ZvDeviceId>& ids) { return m_masterModel->startMeasurement(ids); }

bool WirelessConfigDialog::startMeasurement(const ZvDeviceId& id) { return m_masterModel->startMeasurement(id); }

void WirelessConfigDialog::setRadioState(bool on) { m_masterModel->setRadioState(on); }

bool WirelessConfigDialog::setRadioState(const QList<ZvDeviceId>& ids, bool on) {
  return m_masterModel->setRadioState(ids, on);
}

bool WirelessConfigDialog::setRadioState(const ZvDeviceId& id, bool on) { return m_masterModel->setRadioState(id, on); }

bool WirelessConfigDialog::setRadioChannel(const ZvDeviceId& id, int channel) {
  return m_masterModel->setRadioChannel(id, channel);
}

bool WirelessConfigDialog::canEnable() const { return canEnable(m_masterModel->deviceIds()); }

bool WirelessConfigDialog::canEnable(const QList<ZvDeviceId>& ids) const { return m_masterModel->containsDisabledRadio(ids); }

bool WirelessConfigDialog::canDisable() const { return canDisable(m_masterModel->deviceIds()); }

// A measuring master has its radio on too, so it can be disabled although canStartMeasurement does
// not count it. With a selection of measuring masters alone, the disable command is offered and
// the start command is not.
bool WirelessConfigDialog::canDisable(const QList<ZvDeviceId>& ids) const {
  return m_masterModel->containsEnabledRadio(ids) || m_masterModel->containsMeasuringRadio(ids);
}

bool WirelessConfigDialog::canStartMeasurement() const { return canStartMeasurement(m_masterModel->deviceIds()); }

bool WirelessConfigDialog::canStartMeasurement(const QList<ZvDeviceId>& ids) const {
  return m_masterModel->containsEnabledRadio(ids);
}

bool WirelessConfigDialog::isRescanRequired() const { return m_rescanRequired; }

// Acts on units and leaves the dialog open, unlike the accept() without arguments.
bool WirelessConfigDialog::accept(const ZvDeviceId& master, const QList<ZvDeviceId>& units) {
  return m_masterModel->accept(master, units);
}

bool WirelessConfigDialog::reject(const ZvDeviceId& master, const QList<ZvDeviceId>& units) {
  return m_masterModel->reject(master, units);
}

// ---- Selection ----

QList<ZvDeviceId> WirelessConfigDialog::getSelectedWirelessMasters() const {
  // The selected rows are proxy indexes. Handing them unmapped to the master model would name the
  // wrong masters as soon as the table is sorted differently from the model.
  QList<QModelIndex> indexes;
  for (const QModelIndex& i : m_ui->stationTableView->selectionModel()->selectedRows())
    indexes.append(m_masterProxy->mapToSource(i));
  return m_masterModel->deviceIds(indexes);
}

QList<ZvDeviceId> WirelessConfigDialog::getSelectedKtcs() const {
  QList<QModelIndex> indexes;
  // The unit table has no row selection set, so single cells count. selectedRows() would miss a
  // unit with just one cell selected, while here a unit with three selected cells adds three
  // indexes to the list.
  for (const QModelIndex& i : m_ui->ktcTableView->selectionModel()->selectedIndexes())
    indexes.append(m_ktcProxy->mapToSource(i));
  return m_ktcModel->deviceIds(indexes);
}

QList<ZvDeviceId> WirelessConfigDialog::getDevicesAffectedByButtons() const {
  const QList<ZvDeviceId> selected = getSelectedWirelessMasters();
  // An empty selection means every master, in line with the "All" texts on the buttons.
  return selected.isEmpty() ? m_masterModel->deviceIds() : selected;
}

// ---- Dialog state ----

void WirelessConfigDialog::updateDialogState() { updateDialogState(getSelectedWirelessMasters()); }

// The given masters decide the button texts and states, while the animation looks at the whole
// model. Changing the selection therefore alters the buttons but not the choice of picture.
void WirelessConfigDialog::updateDialogState(const QList<ZvDeviceId>& masters) {
  const CommandTexts texts = commandTexts(masters.size());
  m_ui->radioOnPushButton->setText(texts.enable);
  m_ui->radioOffPushButton->setText(texts.disable);
  m_ui->startMeasurementPushButton->setText(texts.start);
  // An empty list has to go to the overloads without arguments, which ask about every master; the
  // list overloads would be asked about no device at all.
  if (masters.isEmpty()) {
    m_ui->radioOnPushButton->setEnabled(canEnable());
    m_ui->radioOffPushButton->setEnabled(canDisable());
    m_ui->startMeasurementPushButton->setEnabled(canStartMeasurement());
  } else {
    m_ui->radioOnPushButton->setEnabled(canEnable(masters));
    m_ui->radioOffPushButton->setEnabled(canDisable(masters));
    m_ui->startMeasurementPushButton->setEnabled(canStartMeasurement(masters));
  }
  const QList<ZvDeviceId> all = m_masterModel->deviceIds();
  // The first match wins: with one master enabled and another measuring, the searching waves are
  // shown. The disabled picture appears when no master is enabled or measuring, and the last
  // branch also covers an empty model.
  if (m_masterModel->containsEnabledRadio(all)) m_animation->setIconEnabled();
  else if (m_masterModel->containsMeasuringRadio(all)) m_animation->setIconMeasurement();
  else if (m_masterModel->containsDisabledRadio(all)) m_animation->setIconDisabled();
  else m_animation->setIconNoDevice();
  // Done on each update because rows added since the last one have no open editors yet.
  makeStationTableDelegateEditorsPersistent();
}

void WirelessConfigDialog::makeStationTableDelegateEditorsPersistent() {
  // An editor that commits its shown value changes the model, which comes back here.
  if (m_openingEditors) return;
  // While this is set, a nested call returns at once and leaves the remaining rows to the loop
  // already running. It must be cleared after the loop, or later rows would never get their
  // editors.
  m_openingEditors = true;
  // Rows are counted and indexed on the proxy, since that is the model the view knows.
  for (int row = 0; row < m_masterProxy->rowCount(); ++row)
    for (int column : {3, 2}) m_ui->stationTableView->openPersistentEditor(m_masterProxy->index(row, column));
  m_openingEditors = false;
}

// Sets the flag together with the button text and tooltip, so the star on "Close*" shows that
// closing will trigger a rescan. Change the flag through this method, or the button and the
// behaviour drift apart.
void WirelessConfigDialog::setRescanRequired(bool required) {
  m_rescanRequired = required;
  m_ui->closePushButton->setText(required ? tr("Close*") : tr("Close"));
  m_ui->closePushButton->setToolTip(required ? tr("Close this dialog and rescan devices") : tr("Close this dialog"));
}

// ---- Messages and the busy window ----

void WirelessConfigDialog::showMessageBox(QMessageBox::Icon icon, const QString& text, const QString& title,
                                          const QString& detailedText) {
  UserPrompt::Box box;
  box.icon = icon;
  box.text = text;
  box.title = title;
  box.detailedText = detailedText;
  UserPrompt::instance().messageBox(this, box);
}

void WirelessConfigDialog::showDeviceMessage(const ZvDeviceId&, const QString&) {}

void WirelessConfigDialog::showProgress(const QString& title, const QString& text) {
  // Built on first use and then reused; later calls just change the texts and show it again.
  if (!m_progress) {
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    m_progress = new QProgressDialog(QString(), QString(), 0, 0, this,
                                     Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint);
    m_progress->setCancelButton(nullptr);
    // With automatic closing and resetting off, the window stays until hideProgress is called.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
  }
  m_progress->setLabelText(text);
  m_progress->setWindowTitle(title);
  // show() returns at once, so the caller goes on with its work while the window is up.
  m_progress->show();
}

void WirelessConfigDialog::hideProgress() {
  // The pointer is still null if no busy window was needed so far, for example when a model error
  // arrives before the first button press.
  if (m_progress) m_progress->hide();
}

// ---- Buttons ----

void WirelessConfigDialog::radioButtonPressed(bool on) {
  if (on) showProgress(tr("Enable Radio"), tr("Enabling Radio..."));
  else showProgress(tr("Disable Radio"), tr("Disabling Radio..."));
  // The result is known when setRadioState returns, so this method also takes the busy window down
  // itself. Starting a measurement works differently and waits for a model signal.
  if (!setRadioState(getDevicesAffectedByButtons(), on)) {
    if (on)
      showMessageBox(QMessageBox::Warning, tr("Not all radios turned on."), tr("Warning"),
                     tr("At least one wireless master failed to turn on its radio."));
    else
      showMessageBox(QMessageBox::Warning, tr("Not all radios turned off."), tr("Warning"),
                     tr("At least one wireless master failed to turn off its radio."));
  }
  hideProgress();
}

void WirelessConfigDialog::handleRadioOnButtonPressed() { radioButtonPressed(true); }

void WirelessConfigDialog::handleRadioOffButtonPressed() { radioButtonPressed(false); }

void WirelessConfigDialog::handleStartMeasurementButtonPressed() {
  // After a start with targets the window is left open on purpose: handleDeviceStateChange hides
  // it once a master reports Measuring, and handleError hides it on an error.
  showProgress(tr("Start Measurement"), tr("Starting Measurement..."));
  const QList<ZvDeviceId> targets = getDevicesAffectedByButtons();
  // Nothing to wait for without targets.
  if (targets.isEmpty()) {
    hideProgress();
    return;
  }
  startMeasurement(targets);
}

// ---- Context menus ----

void WirelessConfigDialog::handleShowContextMenu(const QPoint&) {
  QMenu menu;
  // sender() is valid just while a signal is being handled. Called directly, this method would
  // match neither table and offer the rescan entry alone.
  QObject* asker = sender();
  if (asker == m_ui->stationTableView) {
    const QList<ZvDeviceId> selected = getSelectedWirelessMasters();
    const CommandTexts texts = commandTexts(selected.size());
    QAction* on = menu.addAction(QIcon(kWirelessIcon), texts.enable);
    QAction* off = menu.addAction(QIcon(kWirelessStopIcon), texts.disable);
    menu.addSeparator();
    QAction* start = menu.addAction(texts.start);
    // The entries follow the same rule as the buttons, with no selection meaning all masters.
    // These actions do their work through triggered, unlike the accept and reject entries, which
    // are recognised after the menu closes.
    if (selected.isEmpty()) {
      on->setEnabled(canEnable());
      off->setEnabled(canDisable());
      start->setEnabled(canStartMeasurement());
      connect(on, &QAction::triggered, this, &WirelessConfigDialog::handleAllMastersRadioOn);
      connect(off, &QAction::triggered, this, &WirelessConfigDialog::handleAllMastersRadioOff);
      connect(start, &QAction::triggered, this, &WirelessConfigDialog::handleAllMastersStartMeasurement);
    } else {
      on->setEnabled(canEnable(selected));
      off->setEnabled(canDisable(selected));
      start->setEnabled(canStartMeasurement(selected));
      connect(on, &QAction::triggered, this, &WirelessConfigDialog::handleSelectedMastersRadioOn);
      connect(off, &QAction::triggered, this, &WirelessConfigDialog::handleSelectedMastersRadioOff);
      connect(start, &QAction::triggered, this, &WirelessConfigDialog::handleSelectedMastersStartMeasurement);
    }
    menu.addSeparator();
  }
  QList<QAction*> rejects, accepts;
  // Accept and reject need units to act on, so they appear when at least one is selected. Each
  // master gets one entry of each kind, with the rejects listed first.
  if (asker == m_ui->ktcTableView && !getSelectedKtcs().isEmpty()) {
    const QList<ZvDeviceId> masters = m_masterModel->deviceIds();
    for (const ZvDeviceId& m : masters) {
      QAction* a = menu.addAction(QIcon(kRejectIcon),
                                  tr("Reject for Wireless Master: %1").arg(WirelessMasterTableModel::idText(m)));
      // The action carries the low 32 bits of the master's number, from which the id is built
      // again after the menu closes.
      a->setData(static_cast<unsigned int>(m.number & 0xFFFFFFFFu));
      rejects.append(a);
    }
    menu.addSeparator();
    for (const ZvDeviceId& m : masters) {
      QAction* a = menu.addAction(QIcon(kAcceptIcon),
                                  tr("Accept for Wireless Master: %1").arg(WirelessMasterTableModel::idText(m)));
      a->setData(static_cast<unsigned int>(m.number & 0xFFFFFFFFu));
      accepts.append(a);
    }
    menu.addSeparator();
  }
  QAction* rescan = menu.addAction(QIcon(kRescanIcon), QStringLiteral("Rescan for Hardware"));
  connect(rescan, &QAction::triggered, this, &WirelessConfigDialog::handleRescanButtonPressed);

  // The menu is a local object that owns its actions, so the returned pointer must not be kept
  // beyond this method.
  QAction* chosen = UserPrompt::instance().execMenu(&menu, QCursor::pos());
  // Without a chosen entry there is nothing to accept or reject.
  if (!chosen) return;
  // For the other entries data() is empty and toUInt() gives 0, but the id made from it goes
  // unused because neither list contains them.
  const ZvDeviceId master = ZvDeviceId_make(chosen->data().toUInt());
  if (rejects.contains(chosen)) reject(master, getSelectedKtcs());
  else if (accepts.contains(chosen)) accept(master, getSelectedKtcs());
}

void WirelessConfigDialog::handleRescanButtonPressed() {
  emit scanAllPortsClicked();
  // The flag is cleared after the signal. If directly connected receivers cause a status change
  // that sets it during the scan, that setting is dropped as well.
  setRescanRequired(false);
}

void WirelessConfigDialog::handleAllMastersRadioOn() { setRadioState(true); }

void WirelessConfigDialog::handleAllMastersRadioOff() { setRadioState(false); }

void WirelessConfigDialog::handleAllMastersStartMeasurement() { startMeasurement(); }

// The selection is read when the action fires and not when the menu was built.
void WirelessConfigDialog::handleSelectedMastersRadioOn() { setRadioState(getSelectedWirelessMasters(), true); }

void WirelessConfigDialog::handleSelectedMastersRadioOff() { setRadioState(getSelectedWirelessMasters(), false); }

void WirelessConfigDialog::handleSelectedMastersStartMeasurement() { startMeasurement(getSelectedWirelessMasters()); }

// ---- Model events ----

void WirelessConfigDialog::handleStationSelectionChanged() { updateDialogState(); }

void WirelessConfigDialog::handleKeldaStatusChanged(ZvDeviceId, WirelessMasterTableModel::KeldaStatus status) {
  // Either status marks the device list as due for a rescan. The mark stays through later status
  // changes and is cleared when a rescan is requested or the dialog is shown again.
  if (status == WirelessMasterTableModel::KeldaStatus::RadioDisabled ||
      status == WirelessMasterTableModel::KeldaStatus::Measuring)
    setRescanRequired(true);
  updateDialogState();
}

void WirelessConfigDialog::handleMasterInserted() { updateDialogState(); }

// Also reached when an open table editor commits a value, which is how updateDialogState can come
// to be called from within itself.
void WirelessConfigDialog::handleMasterDataChanged() { updateDialogState(); }

void WirelessConfigDialog::handleDeviceStateChange(ZvDeviceId, BrioDeviceState::Type newState, BrioDeviceState::Type) {
  // The first master to report Measuring ends the wait, even if the command went to several.
  if (newState == BrioDeviceState::Measuring) hideProgress();
}

// Any error takes the busy window down, whichever master it came from; otherwise a failed start
// could leave the window standing.
void WirelessConfigDialog::handleError(ZvDeviceId, ZvResultValue) { hideProgress(); }

// Empties the unit table; the master model is not touched here.
void WirelessConfigDialog::handleBrioClosed() { m_ktcModel->clear(); }

// ---- Closing, keys, showing and hiding ----

void WirelessConfigDialog::accept() {
  // The request goes out before the dialog closes, and clearing the flag keeps the same rescan
  // from being requested twice.
  if (m_rescanRequired) {
    hideProgress();
    emit scanAllPortsClicked();
    setRescanRequired(false);
  }
  // The qualified name is needed, since a plain accept() would call this method again without end.
  QDialog::accept();
}

void WirelessConfigDialog::reject() {
  // QDialog also comes here when the user closes the window by its frame, so a due rescan is not
  // lost on that path.
  if (m_rescanRequired) {
    emit scanAllPortsClicked();
    setRescanRequired(false);
  }
  QDialog::reject();
}

void WirelessConfigDialog::keyPressEvent(QKeyEvent* event) {
  // F5 requests a rescan whether or not one is due, and takes the star off the close button.
  if (event->key() == Qt::Key_F5) {
    emit scanAllPortsClicked();
    setRescanRequired(false);
  }
  // Escape and Enter do not close this dialog.
  event->ignore();
}

void WirelessConfigDialog::showEvent(QShowEvent* event) {
  // Each showing starts without a due rescan, whatever the model reported while the dialog was
  // hidden.
  setRescanRequired(false);
  restoreSettings();
  // Polling is tied to visibility: switched on here and off in hideEvent, so both calls have to
  // stay paired.
  m_ktcModel->setDevicePollingEnabled(true);
  QDialog::showEvent(event);
}

void WirelessConfigDialog::hideEvent(QHideEvent* event) {
  m_ktcModel->setDevicePollingEnabled(false);
  saveSettings();
  QWidget::hideEvent(event);
}

void WirelessConfigDialog::saveSettings() {
  m_masterModel->saveSettings();
  QSettings settings;
  // No endGroup() is needed because the QSettings object is local and ends with the method.
  settings.beginGroup(SETTINGS_GROUP);
  settings.setValue(kSplitterKey, m_ui->splitter->saveState());
  settings.setValue(kVSplitterKey, m_ui->verticalSplitter->saveState());
  settings.setValue(kSizeKey, size());
  settings.setValue(kPositionKey, pos());
  const QByteArray stations = masterHeaderState();
  // An empty state is not written, so a good one stored earlier survives.
  if (!stations.isEmpty()) settings.setValue(kStationHeaderKey, stations);
  settings.setValue(kKtcHeaderKey, m_ui->ktcTableView->horizontalHeader()->saveState());
}

QByteArray WirelessConfigDialog::masterHeaderState() const {
  return m_ui->stationTableView->horizontalHeader()->saveState();
}

void WirelessConfigDialog::restoreSettings() {
  m_masterModel->restoreSettings();
  QSettings settings;
  settings.beginGroup(SETTINGS_GROUP);
  const QByteArray splitter = settings.value(kSplitterKey).toByteArray();
  // A missing key yields an empty array, and skipping it keeps the layout set up by the form and
  // the constructor. The vertical splitter and the two headers follow the same rule.
  if (!splitter.isEmpty()) m_ui->splitter->restoreState(splitter);
  const QByteArray vertical = settings.value(kVSplitterKey).toByteArray();
  if (!vertical.isEmpty()) m_ui->verticalSplitter->restoreState(vertical);
  const QSize stored = settings.value(kSizeKey).toSize();
  // Without a stored size toSize() gives -1 by -1, which fails this test and leaves the dialog as
  // it is; a stored 800 by 600 passes and is applied.
  if (stored.width() >= 0 && stored.height() >= 0) resize(stored);
  const QByteArray stations = settings.value(kStationHeaderKey).toByteArray();
  if (!stations.isEmpty()) m_ui->stationTableView->horizontalHeader()->restoreState(stations);
  const QByteArray units = settings.value(kKtcHeaderKey).toByteArray();
  if (!units.isEmpty()) m_ui->ktcTableView->horizontalHeader()->restoreState(units);
}
