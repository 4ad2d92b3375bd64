/*
 * Shows a device's CAN output settings as a form and writes the edited form back. buildForm()
 * fills m_rows, a table of checkbox, identifier field and optional frequency list per kind of
 * data, which loading, assembling and the enabling rules all walk; orientation is kept apart
 * because its kinds exclude each other. updateFromDevice() loads the form,
 * assembleCanOutputConfigurationListFromGUI() turns it back into records, and checkForChanges()
 * compares those with the device's own after each edit. apply() sends the records and uses the
 * same comparison to verify them.
 */
#include "canconfigurationwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "briodevice.h"
#include "hexstringvalidator.h"
#include "measurementpauser.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Stands in the frequency of records whose row has no frequency list, which are the time stamp and
// status rows.
constexpr uint16_t kCanNoRate = 2047;
// Data identifiers of the two orientation kinds, which also serve as their default CAN
// identifiers.
constexpr int kQuaternion = 0x21, kEuler = 0x22;
// Number of time stamp and status rows at the front of m_rows. Orientation has no row of its own,
// so its record is inserted at this position; adding or removing a row before it means changing
// this number and the row indices in buildForm().
constexpr int kRowsBeforeOrientation = 6;

QString hex(uint32_t v) { return QString::number(v, 16); }

// Text that is empty or not hexadecimal gives 0, which callers cannot tell from a typed 0. For
// example, "7ff" gives 2047.
uint32_t readHex(const QString& text) {
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok, 16);
  return ok ? static_cast<uint32_t>(v) : 0u;
}

QFrame* hline(QWidget* parent) {
  auto* l = new QFrame(parent);
  l->setFrameShape(QFrame::HLine);
  l->setFrameShadow(QFrame::Sunken);
  return l;
}

}  // namespace

// The order matters: the form must exist before its fields can be connected, and the device's
// values are loaded last, once the rules are in place.
CanConfigurationWidget::CanConfigurationWidget(BrioDevice& device, QWidget* parent)
    : AbstractOutputConfigurationWidget(device, parent) {
  buildForm();
  // Finds the inputs because buildForm() makes each of them a direct child of this widget;
  // children() does not look into nested widgets, so a field placed inside a container would be
  // missed here and in updateLineEdits().
  for (QObject* child : children()) {
    if (auto* box = qobject_cast<QCheckBox*>(child))
      connect(box, &QCheckBox::stateChanged, this, &AbstractOutputConfigurationWidget::configurationChanged);
    else if (auto* combo = qobject_cast<QComboBox*>(child))
      connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
              &AbstractOutputConfigurationWidget::configurationChanged);
    else if (auto* edit = qobject_cast<QLineEdit*>(child))
      connect(edit, &QLineEdit::textChanged, this, &AbstractOutputConfigurationWidget::configurationChanged);
  }
  connect(this, &AbstractOutputConfigurationWidget::configurationChanged, this, &CanConfigurationWidget::checkForChanges);
  // Picks the enabling rule of each row: the first six by position, since they have no frequency
  // list, and the others by the list they point to. Rows that share a list therefore share a rule.
  for (size_t i = 0; i < m_rows.size(); ++i) {
    QCheckBox* box = m_rows[i].box;
    void (CanConfigurationWidget::*rule)() = nullptr;
    if (i < kRowsBeforeOrientation)
      rule = &CanConfigurationWidget::updateStatusTimeStampOptions;
    else if (m_rows[i].freq == m_inertialFreq)
      rule = &CanConfigurationWidget::updateInertialOptions;
    else if (m_rows[i].freq == m_gpsPosVelFreq)
      rule = &CanConfigurationWidget::updateGpsPosVelOptions;
    else if (m_rows[i].freq == m_tempFreq)
      rule = &CanConfigurationWidget::updateTemperatureOptions;
    else if (m_rows[i].freq == m_baroFreq)
      rule = &CanConfigurationWidget::updatePressureOptions;
    else if (m_rows[i].freq == m_hrAccFreq)
      rule = &CanConfigurationWidget::updateHrAccOptions;
    else if (m_rows[i].freq == m_hrRateOfTurnFreq)
      rule = &CanConfigurationWidget::updateHrRateOfTurnOptions;
    else if (m_rows[i].freq == m_magFreq)
      rule = &CanConfigurationWidget::updateMagOptions;
    // clicked is emitted for user clicks but not for setChecked(), so loading values does not run
    // the rules row by row; updateFromDevice() runs them together through updateAllOptions().
    if (rule) connect(box, &QCheckBox::clicked, this, rule);
  }
  connect(m_orientation, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CanConfigurationWidget::updateOrientationOptions);
  connect(m_frameFormat, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CanConfigurationWidget::updateLineEdits);
  const ZvDeviceId& id = device.deviceId();
  // The name is built in buildForm() from the row's key plus "CheckBox". The result is used
  // directly, so changing that key requires the same change here.
  findChild<QCheckBox*>(QStringLiteral("inertialFreeAccCheckBox"))->setVisible(!ZvDeviceId_isImu(&id));
  const QString tip = QStringLiteral("For some devices, these values can be approximations");
  m_hrAccFreq->setToolTip(tip);
  m_hrRateOfTurnFreq->setToolTip(tip);
  updateFromDevice();
  if (ZvDeviceId_isKtaNor(&id) && !ZvDeviceId_isGnss(&id)) hideSection(QStringLiteral("timeStampUtcTime"));
  connect(this, &AbstractOutputConfigurationWidget::deviceSwitched, this, &CanConfigurationWidget::updateFromDevice);
}

void CanConfigurationWidget::buildForm() {
  setObjectName(QStringLiteral("CanConfigurationWidget"));
  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addStretch();
  auto* formatLabel = new QLabel(tr("CAN Frame Format"), this);
  formatLabel->setObjectName(QStringLiteral("canIdLengthLabel"));
  m_frameFormat = new QComboBox(this);
  m_frameFormat->setObjectName(QStringLiteral("canIdLengthComboBox"));
  top->addWidget(formatLabel);
  top->addWidget(m_frameFormat);
  outer->addLayout(top);
  outer->addWidget(hline(this));
  auto* grid = new QGridLayout;
  grid->setSpacing(6);
  grid->setContentsMargins(3, 3, 3, 3);
  outer->addLayout(grid);
  outer->addStretch();
  const auto head = [this, grid](const QString& text, int column) {
    auto* l = new QLabel(text, this);
    l->setAlignment(Qt::AlignCenter);
    grid->addWidget(l, 0, column);
  };
  // Grid columns: 0 holds the group label, 1 and 3 the checkboxes, 2 and 4 their identifiers, and
  // 5 the frequency list.
  head(tr("ID"), 2);
  head(tr("ID"), 4);
  head(tr("Frequency"), 5);
  const auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QLatin1String(name));
    return c;
  };
  // The lists must be created before the table below, which stores their pointers; the constructor
  // and the rules later recognise a row's group by comparing these pointers.
  m_orientation = combo("orientationComboBox");
  m_orientationFreq = combo("orientationFreqComboBox");
  m_inertialFreq = combo("inertialFreqComboBox");
  m_magFreq = combo("magFreqComboBox");
  m_tempFreq = combo("tempFreqComboBox");
  m_baroFreq = combo("baroFreqComboBox");
  m_hrAccFreq = combo("hrAccFreqComboBox");
  m_hrRateOfTurnFreq = combo("hrRateOfTurnFreqComboBox");
  m_gpsPosVelFreq = combo("gpsPosVelFreqComboBox");
  const auto idField = [this](const QString& name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return e;
  };
  m_orientationId = idField(QStringLiteral("orientationIdLineEdit"));
  // The order of these entries is relied on by kRowsBeforeOrientation, by the indices in the
  // groups further down and by the order of the assembled records. The data and default
  // identifiers differ only for latitude and longitude, where 0x71 is sent as the data identifier
  // and 0x77 is the proposed CAN identifier.
  const struct {
    const char* key;
    const char* id;
    const char* text;
    int dataId, defaultId;
    QComboBox* freq;
  } table[] = {
      {"timeStampSampleTime", "timeStampSampleTimeIdLineEdit", QT_TR_NOOP("SampleTime"), 0x05, 0x05, nullptr},
      {"timeStampUtcTime", "timeStampUtcTimeIdLineEdit", QT_TR_NOOP("UtcTime"), 0x07, 0x07, nullptr},
      {"timeStampGroupCounter", "timeStampGroupCounteIdLineEdit", QT_TR_NOOP("GroupCounter"), 0x06, 0x06, nullptr},
      {"statusStatusWord", "statusStatusWordIdLineEdit", QT_TR_NOOP("Status Word"), 0x11, 0x11, nullptr},
      {"statusError", "statusErrorIdLineEdit", QT_TR_NOOP("Error"), 0x01, 0x01, nullptr},
      {"statusWarning", "statusWarningIdLineEdit", QT_TR_NOOP("Warning"), 0x02, 0x02, nullptr},
      {"inertialAcc", "inertialAccIdLineEdit", QT_TR_NOOP("Acceleration"), 0x34, 0x34, m_inertialFreq},
      {"inertialDeltaV", "inertialDeltaVIdLineEdit", "\u2206v", 0x31, 0x31, m_inertialFreq},
      {"inertialFreeAcc", "inertialFreeAccIdLineEdit", QT_TR_NOOP("Free Acceleration"), 0x35, 0x35, m_inertialFreq},
      {"inertialRateOfTurn", "inertialRateOfTurnIdLineEdit", QT_TR_NOOP("Rate of Turn"), 0x32, 0x32, m_inertialFreq},
      {"inertialDeltaQ", "inertialDeltaQIdLineEdit", "\u2206q", 0x33, 0x33, m_inertialFreq},
      {"magMagField", "magMagFieldIdLineEdit", QT_TR_NOOP("Magnetic Field"), 0x41, 0x41, m_magFreq},
      {"tempTemperature", "tempTemperatureIdLineEdit", QT_TR_NOOP("Temperature"), 0x51, 0x51, m_tempFreq},
      {"baroPressure", "baroPressureIdLineEdit", QT_TR_NOOP("Barometric Pressure"), 0x52, 0x52, m_baroFreq},
      {"hrAcc", "hrAccIdLineEdit", QT_TR_NOOP("Acceleration HR"), 0x62, 0x62, m_hrAccFreq},
      {"hrRateOfTurn", "hrRateOfTurnIdLineEdit", QT_TR_NOOP("Rate of Turn HR"), 0x61, 0x61, m_hrRateOfTurnFreq},
      {"gpsPosVelLatLon", "gpsPosVelLatLonIdLineEdit", QT_TR_NOOP("Latitude and Longitude"), 0x71, 0x77,
       m_gpsPosVelFreq},
      {"gpsPosVelVelocity", "gpsPosVelVelocityIdLineEdit", QT_TR_NOOP("Velocity"), 0x76, 0x76, m_gpsPosVelFreq},
      {"gpsPosVelAltitude", "gpsPosVelAltitudeIdLineEdit", QT_TR_NOOP("Altitude Ellipsoid"), 0x72, 0x72,
       m_gpsPosVelFreq},
  };
  for (const auto& t : table) {
    // Labels that start with U+2206 are symbols and are taken as they are; the others were marked
    // with QT_TR_NOOP and are translated here.
    auto* box = new QCheckBox(QString::fromUtf8(t.text).startsWith(QChar(0x2206)) ? QString::fromUtf8(t.text)
                                                                                 : tr(t.text),
                              this);
    box->setObjectName(QLatin1String(t.key) + QLatin1String("CheckBox"));
    m_rows.push_back({box, idField(QLatin1String(t.id)), t.dataId, t.defaultId, t.freq});
  }
  // Group rows: (label, text, [cells as (row index or -1 for orientation) pairs], frequency list).
  const struct {
    const char* label;
    const char* text;
    std::vector<std::vector<int>> lines;
    QComboBox* freq;
  } groups[] = {
      {"timeStampLabel", QT_TR_NOOP("Timestamp"), {{0, 2}, {1}}, nullptr},
      {"statusLabel", QT_TR_NOOP("Status"), {{3}, {4, 5}}, nullptr},
      {"orientationLabel", QT_TR_NOOP("Orientation"), {{-1}}, m_orientationFreq},
      {"inertialLabel", QT_TR_NOOP("Inertial Data"), {{10, 9}, {7, 6}, {8}}, m_inertialFreq},
      {"magLabel", QT_TR_NOOP("Magnetic Field"), {{11}}, m_magFreq},
      {"tempLabel", QT_TR_NOOP("Temperature"), {{12}}, m_tempFreq},
      {"baroLabel", QT_TR_NOOP("Pressure"), {{13}}, m_baroFreq},
      {"hrLabel", QT_TR_NOOP("High-Rate Data"), {{14}, {15}}, nullptr},
      {"gpsPosVelLabel", QT_TR_NOOP("Postion and Velocity"), {{16, 18}, {17}}, m_gpsPosVelFreq},
  };
  // Row 0 holds the headings.
  int row = 1;
  for (const auto& g : groups) {
    auto* l = new QLabel(tr(g.text), this);
    l->setObjectName(QLatin1String(g.label));
    grid->addWidget(l, row, 0);
    if (g.freq) grid->addWidget(g.freq, row, 5);
    // Each inner list is one grid row. For the time stamps, {0, 2} puts SampleTime in columns 1
    // and 2 and GroupCounter in columns 3 and 4 of row 1, {1} puts UtcTime in row 2, and the
    // divider takes row 3, so the status group starts at row 4.
    for (const std::vector<int>& line : g.lines) {
      int column = 1;
      for (int index : line) {
        if (index < 0) {
          grid->addWidget(m_orientation, row, column);
          grid->addWidget(m_orientationId, row, column + 1);
        } else {
          grid->addWidget(m_rows[static_cast<size_t>(index)].box, row, column);
          grid->addWidget(m_rows[static_cast<size_t>(index)].id, row, column + 1);
          // The high-rate group has no common list, so each of its rows places its own in the
          // frequency column.
          if (!g.freq && m_rows[static_cast<size_t>(index)].freq)
            grid->addWidget(m_rows[static_cast<size_t>(index)].freq, row, 5);
        }
        column += 2;
      }
      ++row;
    }
    grid->addWidget(hline(this), row++, 0, 1, 6);
  }
}

// Runs before the device's records are read, so that a row the device does not report still offers
// a usable identifier when the user ticks it.
void CanConfigurationWidget::fillDefaultIdFields() {
  for (const Row& r : m_rows) r.id->setText(hex(static_cast<uint32_t>(r.defaultId)));
  m_orientationId->setText(hex(kQuaternion));
}

// Gives 0 for a null list and for one without a selection, such as an empty one.
int CanConfigurationWidget::getFrequency(const QComboBox* combo) {
  return combo && combo->currentIndex() >= 0 ? combo->currentData().toInt() : 0;
}

void CanConfigurationWidget::fillFreqCombo(QComboBox* combo, ZvDataIdentifier id) {
  fillRateList(combo, brioDevice()->supportedUpdateRates(id));
}

void CanConfigurationWidget::selectFreqComboItem(QComboBox* combo, const ZvCanOutputConfiguration& record) {
  selectRateItem(combo, record.frequency);
}

// Loads the form from scratch: defaults first, then the choices, then the device's records on top,
// and finally the enabling rules. The fields are blocked and cleared first because items are added
// on each load, and a signal in between would compare a half-filled form with the device.
void CanConfigurationWidget::updateFromDevice() {
  blockAndClearChildren(true);
  BrioDevice* dev = brioDevice();
  if (!dev || !dev->isValid()) {
    setReadOnly(true);
    return;
  }
  fillDefaultIdFields();
  m_orientation->addItem(tr("No Orientation"), 0);
  m_orientation->addItem(tr("Quaternion"), kQuaternion);
  m_orientation->addItem(tr("Euler Angles"), kEuler);
  m_frameFormat->addItem(tr("11-bit"), 0);
  m_frameFormat->addItem(tr("29-bit"), 1);
  m_orientation->setCurrentIndex(0);
  // Each list is filled from one data identifier, even where several rows share it: the rates
  // found for 0x4000 serve all five inertial rows.
  fillFreqCombo(m_orientationFreq, 0x2000);
  fillFreqCombo(m_baroFreq, 0x3010);
  fillFreqCombo(m_inertialFreq, 0x4000);
  fillFreqCombo(m_gpsPosVelFreq, 0x5000);
  fillFreqCombo(m_tempFreq, 0x0810);
  fillFreqCombo(m_hrAccFreq, 0x4040);
  fillFreqCombo(m_hrRateOfTurnFreq, 0x8040);
  fillFreqCombo(m_magFreq, 0xC020);
  // The form has a single frame format, so one 29-bit record is enough to show 29-bit, and all
  // records are then assembled with that format.
  bool wide = false;
  for (const ZvCanOutputConfiguration& r : dev->canOutputConfiguration()) {
    // A CAN identifier of 0 is shown as the data identifier: a record for 0x34 without its own
    // identifier appears as "34".
    const QString text = hex(r.canId != 0 ? r.canId : static_cast<uint32_t>(r.canDataIdentifier));
    if (r.frameFormat == 1) wide = true;
    // Both kinds share one selection, so if the device reports both, the later record decides what
    // is shown.
    if (r.canDataIdentifier == kQuaternion || r.canDataIdentifier == kEuler) {
      m_orientation->setCurrentIndex(m_orientation->findData(r.canDataIdentifier));
      m_orientationId->setText(text);
      selectFreqComboItem(m_orientationFreq, r);
      continue;
    }
    // Three data identifiers share the latitude and longitude row. A record with 0x77 or 0x78
    // ticks that row, and the form assembles it with 0x71.
    const int dataId = (r.canDataIdentifier == 0x77 || r.canDataIdentifier == 0x78) ? 0x71 : r.canDataIdentifier;
    for (const Row& row : m_rows)
      if (row.dataId == dataId) {
        row.box->setChecked(true);
        row.id->setText(text);
        // Where rows share a list, the last matching record decides the selected rate.
        if (row.freq) selectFreqComboItem(row.freq, r);
        break;
      }
  }
  m_frameFormat->setCurrentIndex(m_frameFormat->findData(wide ? 1 : 0));
  // The rules read the ticks and the orientation index, so they run after the records are in. The
  // comparison is called explicitly because the fields were blocked while loading, and it follows
  // the read-only update because setModified() depends on that state.
  updateAllOptions();
  unblockChildren();
  updateReadOnlyState();
  checkForChanges();
  if (dev->connectivityState() == 3) setReadOnly(true);
}

// Builds the records in form order, not in the order the device reported them: time stamps and
// status, orientation, then the remaining ticked rows. Although const, it can rewrite the
// orientation identifier field.
ZvCanOutputConfigurationArray CanConfigurationWidget::assembleCanOutputConfigurationListFromGUI() const {
  ZvCanOutputConfigurationArray out;
  const int format = m_frameFormat->currentIndex() >= 0 ? m_frameFormat->currentData().toInt() : 0;
  const auto add = [&out, format](int dataId, uint32_t id, uint16_t frequency) {
    ZvCanOutputConfiguration r;
    r.frameFormat = format;
    r.canDataIdentifier = dataId;
    r.canId = id;
    r.frequency = frequency;
    ZvArray_append(&out, &r);
  };
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (i == kRowsBeforeOrientation && m_orientation->currentIndex() > 0) {
      const int kind = m_orientation->currentData().toInt();
      uint32_t id = readHex(m_orientationId->text());
      // An identifier at one kind's default follows the other kind.
      if (id == 0 || (id == kEuler && kind == kQuaternion) || (id == kQuaternion && kind == kEuler)) {
        // Switching from quaternion to Euler angles with "21" in the field turns it into "22",
        // while a custom identifier is kept. Outside a blocked load, the new text triggers
        // checkForChanges() again; that nested run finds 0x22 already matching the kind, so it
        // ends there.
        m_orientationId->setText(hex(static_cast<uint32_t>(kind)));
        id = static_cast<uint32_t>(kind);
      }
      add(kind, id, static_cast<uint16_t>(getFrequency(m_orientationFreq)));
    }
    const Row& r = m_rows[i];
    if (!r.box->isChecked()) continue;
    // Unlike orientation, these rows have no fallback: an empty identifier field is sent as 0.
    add(r.dataId, readHex(r.id->text()), r.freq ? static_cast<uint16_t>(getFrequency(r.freq)) : kCanNoRate);
  }
  return out;
}

// Reads the device's configuration anew on each call. The return value is the plain difference,
// while setModified() also considers the read-only state, so a read-only form can return true
// without being marked as modified. Without a device the mark stays as it was.
bool CanConfigurationWidget::checkForChanges() {
  BrioDevice* dev = brioDevice();
  if (!dev) return false;
  const ZvCanOutputConfigurationArray device = dev->canOutputConfiguration();
  const ZvCanOutputConfigurationArray form = assembleCanOutputConfigurationListFromGUI();
  const bool changed = ZvArray_compare(&device, &form) != 0;
  setModified(changed);
  return changed;
}

void CanConfigurationWidget::setModified(bool have) {
  AbstractOutputConfigurationWidget::setModified(have && !isReadOnly());
}

// Does nothing unless the form is editable, modified and backed by a valid device.
// changesSubmitted is emitted only when the configuration read back equals the form.
void CanConfigurationWidget::apply() {
  BrioDevice* dev = brioDevice();
  if (isReadOnly() || !isModified() || !dev || !dev->isValid()) return;
  ZvCanOutputConfigurationArray config = assembleCanOutputConfigurationListFromGUI();
  // Lives until the method returns, so the write, the reinitialization, the comparison and any
  // prompt all happen within its scope.
  BrioDeviceMeasurementPauser pause(*dev, true);
  if (!dev->setCanOutputConfiguration(config))
    UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("Configuration failed.\nPlease check settings."));
  // Also runs after a failed write, so the comparison below tells what the device really holds; a
  // failure can therefore bring up both prompts.
  dev->reinitialize();
  if (checkForChanges())
    UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"),
                       tr("Not all settings have been properly transferred to the device.\nPlease check settings."));
  else
    emit changesSubmitted();
}

void CanConfigurationWidget::update() { updateFromDevice(); }

// isEnabledTo(this) leaves out the state of this widget and its parents, so a form that is
// disabled as a whole does not make its ticked boxes count as off.
bool CanConfigurationWidget::on(QCheckBox* box) const { return box->isEnabledTo(this) && box->isChecked(); }

// The followers go by the tick alone. With enableBox false the box keeps its own enabled state,
// which is what the two high-rate rules ask for.
void CanConfigurationWidget::enableRow(QCheckBox* box, std::initializer_list<QWidget*> followers, bool enableBox) {
  if (enableBox) box->setEnabled(true);
  for (QWidget* w : followers) w->setEnabled(box->isChecked());
}

void CanConfigurationWidget::updateStatusTimeStampOptions() {
  for (size_t i = 0; i < kRowsBeforeOrientation; ++i) m_rows[i].id->setEnabled(m_rows[i].box->isChecked());
}

// Takes the position in the list, where 0 is "No Orientation", not the data identifier. It needs a
// device, since its id decides whether orientation is offered at all: for an IMU all three fields
// are disabled.
void CanConfigurationWidget::updateOrientationOptions(int index) {
  const ZvDeviceId& id = brioDevice()->deviceId();
  const bool imu = ZvDeviceId_isImu(&id) != 0;
  m_orientation->setEnabled(!imu);
  const bool enabled = !imu && m_orientation->isEnabledTo(this) && index != 0;
  m_orientationFreq->setEnabled(enabled);
  m_orientationId->setEnabled(enabled);
}

// The common frequency list is usable as soon as one of the group's rows is ticked, while each
// identifier follows its own box. The box is enabled before on() is asked, because on() counts a
// disabled box as off.
void CanConfigurationWidget::updateInertialOptions() {
  bool any = false;
  for (const Row& r : m_rows)
    if (r.freq == m_inertialFreq) {
      r.box->setEnabled(true);
      any = any || on(r.box);
      r.id->setEnabled(r.box->isChecked());
    }
  m_inertialFreq->setEnabled(any);
}

// Same rule as for the inertial rows, applied to the three rows that share the position and
// velocity list.
void CanConfigurationWidget::updateGpsPosVelOptions() {
  bool any = false;
  for (const Row& r : m_rows)
    if (r.freq == m_gpsPosVelFreq) {
      r.box->setEnabled(true);
      any = any || on(r.box);
      r.id->setEnabled(r.box->isChecked());
    }
  m_gpsPosVelFreq->setEnabled(any);
}

namespace {
// Falls back to the first row when no row has the identifier, so a rule with a wrong number would
// act on the SampleTime row. The rows must not be empty.
template <typename Rows>
const auto& rowOf(const Rows& rows, int dataId) {
  for (const auto& r : rows)
    if (r.dataId == dataId) return r;
  return rows.front();
}
}  // namespace

void CanConfigurationWidget::updateMagOptions() {
  const Row& r = rowOf(m_rows, 0x41);
  enableRow(r.box, {m_magFreq, r.id}, true);
}

void CanConfigurationWidget::updateTemperatureOptions() {
  const Row& r = rowOf(m_rows, 0x51);
  enableRow(r.box, {m_tempFreq, r.id}, true);
}

// With the box just enabled, on() comes down to its tick, so the result equals that of enableRow()
// with enableBox true.
void CanConfigurationWidget::updatePressureOptions() {
  const Row& r = rowOf(m_rows, 0x52);
  r.box->setEnabled(true);
  m_baroFreq->setEnabled(on(r.box));
  r.id->setEnabled(on(r.box));
}

void CanConfigurationWidget::updateHrAccOptions() {
  const Row& r = rowOf(m_rows, 0x62);
  enableRow(r.box, {m_hrAccFreq, r.id}, false);
}

void CanConfigurationWidget::updateHrRateOfTurnOptions() {
  const Row& r = rowOf(m_rows, 0x61);
  enableRow(r.box, {m_hrRateOfTurnFreq, r.id}, false);
}

// Enables everything first and lets the rules narrow it down; in the opposite order their work
// would be undone. The rules themselves act on different widgets, so their order among each other
// is free.
void CanConfigurationWidget::updateAllOptions() {
  enableSection(QString(), true);
  updateHrAccOptions();
  updateHrRateOfTurnOptions();
  updatePressureOptions();
  updateInertialOptions();
  updateOrientationOptions(m_orientation->currentIndex());
  updateGpsPosVelOptions();
  updateTemperatureOptions();
  updateStatusTimeStampOptions();
  updateMagOptions();
  updateLineEdits();
}

// Fits the identifier fields to the frame format: 11 bits allow up to 0x7FF, 29 bits up to
// 0x1FFFFFFF.
void CanConfigurationWidget::updateLineEdits() {
  const int format = m_frameFormat->currentIndex() >= 0 ? m_frameFormat->currentData().toInt() : 0;
  const uint32_t maximum = format != 0 ? 0x1FFFFFFFu : 0x7FFu;
  for (QObject* child : children())
    if (auto* edit = qobject_cast<QLineEdit*>(child)) {
      // One validator per field, its maximum updated.
      auto* validator = qobject_cast<HexStringValidator*>(const_cast<QValidator*>(edit->validator()));
      if (validator)
        validator->setMaximum(maximum);
      else
        edit->setValidator(new HexStringValidator(maximum, edit));
      // A validator restricts what is typed but leaves existing text alone, so a larger value is
      // cut here: "1234" becomes "7ff" on the change to 11-bit. Going back to 29-bit does not
      // restore it.
      if (readHex(edit->text()) > maximum) edit->setText(hex(maximum));
    }
}
