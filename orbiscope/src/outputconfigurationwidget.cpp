/*
 * Shows a device's binary output configuration as a form and turns the form back into a list of
 * entries. updateFromDevice() fills the lists and ticks the boxes from the device or from a
 * preset, the update...Options() methods disable lists whose data is not chosen, and
 * assembleOutputConfigurationListFromGUI() reads the result. That assembled list is what gets
 * compared: with the device in checkForChanges(), with the presets in getCurrentPresetFromGUI().
 * The form reaches the device only through apply(). Two optional links keep all rates or all
 * number formats in step.
 */
#include "outputconfigurationwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include <memory>

#include "briodevice.h"
#include "measurementpauser.h"
#include "ui_outputconfigurationwidget.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Written as the frequency of time stamp, status and GPS age entries, which have no rate list in
// the form.
constexpr uint16_t kNoRate = 0xFFFF;

// Process-wide matching guards: everything runs on the GUI thread.
bool g_matchingFrequencies = false;
// Separate from the frequency flag, so matching the formats does not hold up matching the rates.
bool g_matchingFormats = false;

// Returns the type's id so that the constructor can keep it in a static local, which makes the
// registration run once per process.
int registerConfigType() { return qRegisterMetaType<ZvOutputConfigurationArray>("ZvOutputConfigurationArray"); }

// Gives 0 for a missing list, for one without a selection and for item data that is no number, so
// callers cannot tell these from a real rate of 0.
int getFrequency(QComboBox* combo) {
  if (!combo || combo->currentIndex() < 0) return 0;
  return combo->currentData().toInt();
}

void append(ZvOutputConfigurationArray& config, ZvDataIdentifier id, uint16_t frequency) {
  ZvOutputConfiguration entry;
  entry.dataIdentifier = id;
  entry.frequency = frequency;
  ZvArray_append(&config, &entry);
}

bool differ(const ZvOutputConfigurationArray& a, const ZvOutputConfigurationArray& b) {
  return ZvArray_compare(&a, &b) != 0;
}

// Releases a matching guard on every way out.
class Guard {
 public:
  // Clears the flag on destruction whatever it was before, so a guard may only be built after
  // checking that the flag is false. Both matching functions do that first; a nested guard would
  // release the outer one too early.
  explicit Guard(bool& flag) : m_flag(flag) { m_flag = true; }
  ~Guard() { m_flag = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  bool& m_flag;
};

// The rank of a number format by precision: 12.20 < FP32 < 16.32 < FP64.
int formatRank(int index) { return (index & 2) ? index : (index ^ 1); }

}  // namespace

// The order matters: setupUi() creates the widgets that everything below uses, and
// generatePresets() comes before the first updateFromDevice(), which ends by looking for a preset
// that matches the form.
OutputConfigurationWidget::OutputConfigurationWidget(BrioDevice& device, QWidget* parent)
    : AbstractOutputConfigurationWidget(device, parent), m_ui(new Ui::OutputConfigurationWidgetClass) {
  static const int type = registerConfigType();
  Q_UNUSED(type);
  m_ui->setupUi(this);
  generatePresets();

  // Covers direct children only. The preset list is left out because picking a preset is not
  // itself an edit; the fields it changes are what count.
  for (QObject* child : children()) {
    if (auto* box = qobject_cast<QCheckBox*>(child))
      connect(box, &QCheckBox::stateChanged, this, &AbstractOutputConfigurationWidget::configurationChanged);
    else if (auto* combo = qobject_cast<QComboBox*>(child))
      if (combo != m_ui->presetComboBox)
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &AbstractOutputConfigurationWidget::configurationChanged);
  }
  connect(this, &AbstractOutputConfigurationWidget::configurationChanged, this,
          &OutputConfigurationWidget::checkForChanges);

  connect(m_ui->oriFormatComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OutputConfigurationWidget::enableOriSubFormat);
  // The option updates hang on clicked, which setChecked() does not emit. Code that ticks boxes
  // itself must therefore call updateAllOptions() afterwards, as updateFromDevice() does.
  connect(m_ui->pressureDataCheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updatePressureOptions);
  for (QCheckBox* box : {m_ui->inertialDeltaQCheckBox, m_ui->inertialDeltaVCheckBox, m_ui->inertialGyrCheckBox,
                         m_ui->inertialAccCheckBox, m_ui->freeAccCheckBox})
    connect(box, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateInertialOptions);
  connect(m_ui->gpsPosVelLatLonCheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateGpsPosVelOptions);
  connect(m_ui->gpsPosVelVelocityCheckBox, &QCheckBox::clicked, this,
          &OutputConfigurationWidget::updateGpsPosVelOptions);
  connect(m_ui->gpsPosVelAltitudeFormatComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &OutputConfigurationWidget::updateGpsPosVelOptions);
  connect(m_ui->gpsPvtDataCheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateGpsRawOptions);
  connect(m_ui->gpsSatInfoCheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateGpsRawOptions);
  connect(m_ui->tempThermometerCheckBox, &QCheckBox::clicked, this,
          &OutputConfigurationWidget::updateTemperatureOptions);
  for (QCheckBox* box : {m_ui->hrdAccCheckBox, m_ui->hrdGyrCheckBox}) {
    connect(box, &QCheckBox::clicked, this, &OutputConfigurationWidget::setHrdChecked);
    connect(box, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateHrdOptions);
  }
  connect(m_ui->analogIn1CheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateAnalogInOptions);
  connect(m_ui->analogIn2CheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateAnalogInOptions);
  connect(m_ui->magFieldCheckBox, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateMagOptions);
  for (QCheckBox* box : {m_ui->statusLegacyByteCheckBox, m_ui->statusRssiCheckBox, m_ui->statusWordCheckBox})
    connect(box, &QCheckBox::clicked, this, &OutputConfigurationWidget::updateStatusOptions);
  connect(m_ui->linkFreqCheckBox, &QCheckBox::toggled, this, &OutputConfigurationWidget::linkFrequencies);
  connect(m_ui->linkSubFormatCheckBox, &QCheckBox::toggled, this, &OutputConfigurationWidget::linkSubFormats);
  // These slots take no argument and find the changed list through sender(), so they only make
  // sense when run by a signal.
  for (QComboBox* combo : childCombos(QStringLiteral("FreqComboBox")))
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<>::of(&OutputConfigurationWidget::matchFrequencies));
  for (QComboBox* combo : childCombos(QStringLiteral("SubFormatComboBox")))
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            QOverload<>::of(&OutputConfigurationWidget::matchSubFormats));

  hideSection(QStringLiteral("analogIn"));
  // A hidden box is still read when the list is assembled. An entry of this kind that the device
  // already has is ticked on loading and so survives an apply, although the user cannot see it.
  m_ui->timestampFrameRangeCheckBox->hide();
  m_ui->timestampUtcTimeOfWeekCheckBox->hide();
  m_ui->statusRssiCheckBox->hide();
  m_ui->freeAccCheckBox->setVisible(!isImu());
  const QString tip = QStringLiteral("For some devices, these values can be approximations");
  m_ui->hrdAccFreqComboBox->setToolTip(tip);
  m_ui->hrdGyrFreqComboBox->setToolTip(tip);

  updateFromDevice(nullptr);
  // Connected after the first load, so the constructor fills the form once and later device
  // switches go through updateNewDevice().
  connect(this, &AbstractOutputConfigurationWidget::deviceSwitched, this, &OutputConfigurationWidget::updateNewDevice);
}

// Deletes only the struct of pointers; the widgets it points to are children of this form and are
// deleted by Qt.
OutputConfigurationWidget::~OutputConfigurationWidget() { delete m_ui; }

bool OutputConfigurationWidget::isKtaNor() const {
  const ZvDeviceId& id = brioDevice()->deviceId();
  return ZvDeviceId_isKtaNor(&id) != 0;
}

bool OutputConfigurationWidget::isImu() const {
  const ZvDeviceId& id = brioDevice()->deviceId();
  return ZvDeviceId_isImu(&id) != 0;
}

// Finds lists by the end of their object name, such as "FreqComboBox". The names in the form are
// thus part of the logic: a renamed list would silently drop out of the linking.
QList<QComboBox*> OutputConfigurationWidget::childCombos(const QString& suffix) const {
  QList<QComboBox*> combos;
  for (QObject* child : children())
    if (auto* combo = qobject_cast<QComboBox*>(child))
      if (combo->objectName().endsWith(suffix)) combos << combo;
  return combos;
}

void OutputConfigurationWidget::fillFreqCombo(QComboBox* combo, ZvDataIdentifier id) {
  ZvIntArray rates = brioDevice()->supportedUpdateRates(id);
  // Replaces whatever the device reported for this identifier. The comparison is exact, so it
  // applies to the call with 0x7000 and not to 0x7010 or 0x7020.
  if (id == 0x7000) {  // the satellite data: always 4 Hz
    ZvIntArray four;
    const int32_t rate = 4;
    ZvArray_append(&four, &rate);
    rates = four;
  }
  fillRateList(combo, rates);
}

void OutputConfigurationWidget::selectFreqComboItem(QComboBox* combo, const ZvOutputConfiguration& entry) {
  selectRateItem(combo, entry.frequency);
}

// A null config means "read the device"; otherwise the given entries are shown and the device's
// own list is not loaded into the form. The lists are refilled first, then the boxes ticked entry
// by entry, and the enabled states worked out at the end, since they depend on the ticks.
void OutputConfigurationWidget::updateFromDevice(const ZvOutputConfigurationArray* config) {
  blockAndClearChildren(false, m_ui->presetComboBox, true);
  BrioDevice* dev = brioDevice();
  if (!dev || !dev->isValid()) {
    setReadOnly(true);
    return;
  }
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  // The item data is the identifier that goes into the assembled list, with 0 for none. The
  // positions matter too: the loading code below selects 1, 2 and 3 directly.
  f.oriFormatComboBox->addItem(tr("No Orientation"), 0);
  f.oriFormatComboBox->addItem(tr("Quaternion"), 0x2010);
  f.oriFormatComboBox->addItem(tr("Euler Angles"), 0x2030);
  f.oriFormatComboBox->addItem(tr("Rotation Matrix"), 0x2020);
  f.oriFormatComboBox->setCurrentIndex(0);
  f.gpsPosVelAltitudeFormatComboBox->addItem(tr("No Altitude"), 0);
  f.gpsPosVelAltitudeFormatComboBox->addItem(tr("Ellipsoid Altitude"), 0x5020);
  f.gpsPosVelAltitudeFormatComboBox->setCurrentIndex(0);
  for (QObject* child : children())
    if (auto* combo = qobject_cast<QComboBox*>(child))
      if (combo->objectName().contains(QLatin1String("SubFormat"))) {
        // The order is fixed by the identifiers: an item's index is the value of the two lowest
        // bits. For 0x2012, id & 3 is 2 and selects "Fixed Point 16.32"; on the way back the index
        // is OR-ed in again. Reordering these would change what the device is told.
        combo->addItems({tr("Floating Point 32-bit"), tr("Fixed Point 12.20"), tr("Fixed Point 16.32"),
                         tr("Floating Point 64-bit")});
        // Lists whose name starts with "gps" begin at 16.32, the rest at FP32. Entries loaded
        // below override this.
        combo->setCurrentIndex(combo->objectName().startsWith(QLatin1String("gps")) ? 2 : 0);
      }
  fillFreqCombo(f.oriFreqComboBox, 0x2000);
  fillFreqCombo(f.pressureFreqComboBox, 0x3010);
  fillFreqCombo(f.inertialFreqComboBox, 0x4000);
  fillFreqCombo(f.gpsFreqComboBox, 0x5000);
  fillFreqCombo(f.gpsRawFreqComboBox, 0x7000);
  fillFreqCombo(f.tempFreqComboBox, 0x0810);
  fillFreqCombo(f.hrdAccFreqComboBox, 0x4040);
  // Only isKtaNor() devices have a separate rate for the second high-rate box. On others both
  // boxes share hrdAccFreqComboBox, and loading, assembling and enabling all have to follow the
  // same rule.
  if (isKtaNor())
    fillFreqCombo(f.hrdGyrFreqComboBox, 0x8040);
  else
    hideSection(QStringLiteral("hrdGyrFreq"));
  fillFreqCombo(f.analogIn1FreqComboBox, 0xB010);
  fillFreqCombo(f.analogIn2FreqComboBox, 0xB020);
  fillFreqCombo(f.magFreqComboBox, 0xC020);

  // The local array keeps the device's list alive while entries refers to it; with a given config
  // it stays empty.
  const ZvOutputConfigurationArray fromDevice = config ? ZvOutputConfigurationArray() : dev->outputConfiguration();
  const ZvOutputConfigurationArray& entries = config ? *config : fromDevice;
  for (const ZvOutputConfiguration& e : entries) {
    // Splits an identifier into group, kind and format. For 0x8032 the group is 0x8000, the kind
    // 0x8030 and the format 2. Groups without number formats are compared by the full id instead.
    const int id = e.dataIdentifier & 0xFFFF;
    const int kind = id & 0xFFF0;
    const int format = id & 3;
    switch (id & 0xFE00) {
      case 0x0800:
        f.tempThermometerCheckBox->setChecked(true);
        f.tempSubFormatComboBox->setCurrentIndex(format);
        selectFreqComboItem(f.tempFreqComboBox, e);
        break;
      case 0x1000:
        if (id == 0x1010) f.timestampUtcTimeCheckBox->setChecked(true);
        if (id == 0x1020) f.timestampPacketCounterCheckBox->setChecked(true);
        if (id == 0x1030) f.timestampUtcTimeOfWeekCheckBox->setChecked(true);
        if (id == 0x1040) f.gpsAgeCheckBox->setChecked(true);
        if (id == 0x1060) f.timestampSampleTimeFineCheckBox->setChecked(true);
        if (id == 0x1070) f.timestampSampleTimeCoarseCheckBox->setChecked(true);
        if (id == 0x1080) f.timestampFrameRangeCheckBox->setChecked(true);
        break;
      case 0x2000:
        // An orientation kind that the form does not list falls back to "No Orientation", and its
        // format and rate are not taken over.
        if (kind == 0x2010 || kind == 0x2030 || kind == 0x2020) {
          f.oriFormatComboBox->setCurrentIndex(kind == 0x2010 ? 1 : kind == 0x2030 ? 2 : 3);
          f.oriSubFormatComboBox->setCurrentIndex(format);
          selectFreqComboItem(f.oriFreqComboBox, e);
        } else {
          f.oriFormatComboBox->setCurrentIndex(0);
        }
        break;
      case 0x3000:
        f.pressureDataCheckBox->setChecked(true);
        f.pressureSubFormatComboBox->setCurrentIndex(format);
        selectFreqComboItem(f.pressureFreqComboBox, e);
        break;
      case 0x4000:
        // These kinds share one format list and one rate list with the 0x8020 and 0x8030 entries.
        // If a device has different formats for them, the last entry read decides what is shown
        // for all.
        if (kind == 0x4010 || kind == 0x4020 || kind == 0x4030) {
          (kind == 0x4010 ? f.inertialDeltaVCheckBox : kind == 0x4020 ? f.inertialAccCheckBox : f.freeAccCheckBox)
              ->setChecked(true);
          f.inertialSubFormatComboBox->setCurrentIndex(format);
          selectFreqComboItem(f.inertialFreqComboBox, e);
        } else if (kind == 0x4040) {
          f.hrdAccCheckBox->setChecked(true);
          selectFreqComboItem(f.hrdAccFreqComboBox, e);
        }
        break;
      case 0x5000:
      case 0xD000:
        if (kind == 0x5010 || kind == 0x5030 || kind == 0x5020 || kind == 0x5040 || kind == 0xD010) {
          // These two altitude kinds have no item in the list, so the selection is cleared. Index
          // -1 differs from 0, "No Altitude", yet also adds no altitude entry when the list is
          // assembled.
          if (kind == 0x5010 || kind == 0x5030)
            f.gpsPosVelAltitudeFormatComboBox->setCurrentIndex(-1);
          else if (kind == 0x5020)
            f.gpsPosVelAltitudeFormatComboBox->setCurrentIndex(1);
          else
            (kind == 0x5040 ? f.gpsPosVelLatLonCheckBox : f.gpsPosVelVelocityCheckBox)->setChecked(true);
          f.gpsPosVelSubFormatComboBox->setCurrentIndex(format);
          selectFreqComboItem(f.gpsFreqComboBox, e);
        }
        break;
      case 0x7000:
        if (id == 0x7010 || id == 0x7020) {
          (id == 0x7010 ? f.gpsPvtDataCheckBox : f.gpsSatInfoCheckBox)->setChecked(true);
          selectFreqComboItem(f.gpsRawFreqComboBox, e);
        }
        break;
      case 0x8000:
        if (kind == 0x8020 || kind == 0x8030) {
          (kind == 0x8020 ? f.inertialGyrCheckBox : f.inertialDeltaQCheckBox)->setChecked(true);
          f.inertialSubFormatComboBox->setCurrentIndex(format);
          selectFreqComboItem(f.inertialFreqComboBox, e);
        } else if (kind == 0x8040) {
          f.hrdGyrCheckBox->setChecked(true);
          // Without a rate list of its own, this entry sets the shared one, so with two different
          // rates the later entry wins.
          selectFreqComboItem(isKtaNor() ? f.hrdGyrFreqComboBox : f.hrdAccFreqComboBox, e);
        }
        break;
      case 0xB000:
        if (id == 0xB010 || id == 0xB020) {
          (id == 0xB010 ? f.analogIn1CheckBox : f.analogIn2CheckBox)->setChecked(true);
          selectFreqComboItem(id == 0xB010 ? f.analogIn1FreqComboBox : f.analogIn2FreqComboBox, e);
        }
        break;
      case 0xC000:
        if (kind == 0xC020) {
          f.magFieldCheckBox->setChecked(true);
          f.magSubFormatComboBox->setCurrentIndex(format);
          selectFreqComboItem(f.magFreqComboBox, e);
        }
        break;
      case 0xE000:
        if (id == 0xE020) f.statusWordCheckBox->setChecked(true);
        if (id == 0xE040) f.statusRssiCheckBox->setChecked(true);
        if (id == 0xE010) f.statusLegacyByteCheckBox->setChecked(true);
        break;
      default:
        break;
    }
  }
  // Enabled states are derived only now, when all ticks and selections are final.
  enableOriSubFormat(f.oriFormatComboBox->currentIndex());
  updateAllOptions();
  unblockChildren();
  updateSelectedPreset();
  updateReadOnlyState();
  // A preset is not yet what the device has, so the flag is cleared only after loading from the
  // device. checkForChanges() then sets it from a real comparison in both cases.
  if (!config) setModified(false);
  checkForChanges();
  // Comes last so that it overrides the read-only state worked out just above.
  if (dev->connectivityState() == 3) setReadOnly(true);
}

// Reads ticks and selections, not enabled states, so a ticked box counts even while the form is
// read-only. The entries come out in the fixed order of the code, whatever order the user ticked
// them in.
ZvOutputConfigurationArray OutputConfigurationWidget::assembleOutputConfigurationListFromGUI() const {
  const Ui::OutputConfigurationWidgetClass& f = *m_ui;
  ZvOutputConfigurationArray c;
  const struct {
    QCheckBox* box;
    int id;
  } stamps[] = {{f.timestampPacketCounterCheckBox, 0x1020},    {f.timestampSampleTimeFineCheckBox, 0x1060},
                {f.timestampSampleTimeCoarseCheckBox, 0x1070}, {f.timestampUtcTimeCheckBox, 0x1010},
                {f.timestampUtcTimeOfWeekCheckBox, 0x1030},    {f.timestampFrameRangeCheckBox, 0x1080}};
  for (const auto& s : stamps)
    if (s.box->isChecked()) append(c, s.id, kNoRate);
  // Narrows to the 16 bits an entry holds; a list without a selection gives 0.
  const auto rate = [](QComboBox* combo) { return static_cast<uint16_t>(getFrequency(combo)); };
  // Item 0 is "No Orientation" and adds nothing. Euler angles in 12.20 give 0x2030 | 1 = 0x2031.
  if (f.oriFormatComboBox->currentIndex() > 0)
    append(c, f.oriFormatComboBox->currentData().toInt() | f.oriSubFormatComboBox->currentIndex(),
           rate(f.oriFreqComboBox));
  const int inertialFormat = f.inertialSubFormatComboBox->currentIndex();
  const struct {
    QCheckBox* box;
    int id;
  } inertial[] = {{f.inertialAccCheckBox, 0x4020}, {f.inertialDeltaVCheckBox, 0x4010}, {f.freeAccCheckBox, 0x4030},
                  {f.inertialGyrCheckBox, 0x8020}, {f.inertialDeltaQCheckBox, 0x8030}};
  for (const auto& i : inertial)
    if (i.box->isChecked()) append(c, i.id | inertialFormat, rate(f.inertialFreqComboBox));
  if (f.magFieldCheckBox->isChecked())
    append(c, 0xC020 | f.magSubFormatComboBox->currentIndex(), rate(f.magFreqComboBox));
  if (f.tempThermometerCheckBox->isChecked())
    append(c, 0x0810 | f.tempSubFormatComboBox->currentIndex(), rate(f.tempFreqComboBox));
  if (f.pressureDataCheckBox->isChecked())
    append(c, 0x3010 | f.pressureSubFormatComboBox->currentIndex(), rate(f.pressureFreqComboBox));
  // The high-rate entries carry no format bits, as the form has no format list for them.
  if (f.hrdAccCheckBox->isChecked()) append(c, 0x4040, rate(f.hrdAccFreqComboBox));
  if (f.hrdGyrCheckBox->isChecked())
    append(c, 0x8040, rate(isKtaNor() ? f.hrdGyrFreqComboBox : f.hrdAccFreqComboBox));
  if (f.statusLegacyByteCheckBox->isChecked()) append(c, 0xE010, kNoRate);
  if (f.statusRssiCheckBox->isChecked()) append(c, 0xE040, kNoRate);
  if (f.statusWordCheckBox->isChecked()) append(c, 0xE020, kNoRate);
  const int posFormat = f.gpsPosVelSubFormatComboBox->currentIndex();
  // Notes whether any position, altitude or velocity entry was added. The GPS age box alone adds
  // nothing: it may still be ticked from before, but its entry goes out only along with one of
  // these.
  bool position = false;
  if (f.gpsPosVelLatLonCheckBox->isChecked()) {
    append(c, 0x5040 | posFormat, rate(f.gpsFreqComboBox));
    position = true;
  }
  // An altitude list without a current item adds nothing: its value would be no
  // identifier, only format bits.
  if (f.gpsPosVelAltitudeFormatComboBox->currentIndex() > 0) {
    append(c, f.gpsPosVelAltitudeFormatComboBox->currentData().toInt() | posFormat, rate(f.gpsFreqComboBox));
    position = true;
  }
  if (f.gpsPosVelVelocityCheckBox->isChecked()) {
    append(c, 0xD010 | posFormat, rate(f.gpsFreqComboBox));
    position = true;
  }
  if (f.gpsAgeCheckBox->isChecked() && position) append(c, 0x1040, kNoRate);
  if (f.gpsPvtDataCheckBox->isChecked()) append(c, 0x7010, rate(f.gpsRawFreqComboBox));
  if (f.gpsSatInfoCheckBox->isChecked()) append(c, 0x7020, rate(f.gpsRawFreqComboBox));
  if (f.analogIn1CheckBox->isChecked()) append(c, 0xB010, rate(f.analogIn1FreqComboBox));
  if (f.analogIn2CheckBox->isChecked()) append(c, 0xB020, rate(f.analogIn2FreqComboBox));
  return c;
}

ZvOutputConfigurationArray OutputConfigurationWidget::getOutputConfigurationFromDevice() const {
  return brioDevice() ? brioDevice()->outputConfiguration() : ZvOutputConfigurationArray();
}

// Fetches the device's list again on every call instead of keeping a copy. A device in string
// output mode counts as changed even if the lists agree, because apply() would otherwise have
// nothing to do; isKtaNor() devices are exempt from this.
bool OutputConfigurationWidget::checkForChanges() {
  BrioDevice* dev = brioDevice();
  const bool changed = differ(getOutputConfigurationFromDevice(), assembleOutputConfigurationListFromGUI()) ||
                       (dev && dev->isInStringOutputMode() && !isKtaNor());
  setModified(changed);
  return changed;
}

void OutputConfigurationWidget::setModified(bool modified) { AbstractOutputConfigurationWidget::setModified(modified); }

// Returns silently if the form is read-only or unmodified or the device is not valid. A failed
// write does not end the function: the device is still reinitialized and compared with the form,
// so two warnings can follow each other. changesSubmitted is emitted only if that comparison finds
// no difference.
void OutputConfigurationWidget::apply() {
  BrioDevice* dev = brioDevice();
  if (isReadOnly() || !isModified() || !dev || !dev->isValid()) return;
  ZvOutputConfigurationArray config = assembleOutputConfigurationListFromGUI();
  // Lives until the function returns, so it spans the write, the reinitialization, the comparison
  // and any warning shown.
  BrioDeviceMeasurementPauser pause(*dev, true);
  if (!dev->setOutputConfiguration(config)) UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("Configuration failed.\nPlease check settings."));
  dev->reinitialize();
  if (checkForChanges())
    UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("Not all settings have been properly transferred to the device.\nPlease check settings."));
  else
    emit changesSubmitted();
}

void OutputConfigurationWidget::update() { updateFromDevice(nullptr); }

// Presets depend on the device's kind and rates, so they are rebuilt first; loading the form then
// picks the matching one from the new set.
void OutputConfigurationWidget::updateNewDevice() {
  generatePresets();
  updateFromDevice(nullptr);
}

// The format and rate lists follow the chosen orientation, with index 0 meaning none. The legacy
// status box depends on the same choice, so it is refreshed here too.
void OutputConfigurationWidget::enableOriSubFormat(int index) {
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  f.oriFormatComboBox->setEnabled(!isImu());
  const bool on = !isImu() && f.oriFormatComboBox->isEnabledTo(this) && index != 0;
  f.oriSubFormatComboBox->setEnabled(on);
  f.oriFreqComboBox->setEnabled(on);
  updateStatusOptions();
}

void OutputConfigurationWidget::updateStatusOptions() {
  m_ui->statusLegacyByteCheckBox->setEnabled(!isReadOnly() && m_ui->oriFormatComboBox->currentIndex() != 0);
}

namespace {
// isEnabledTo() ignores a disabled state that comes from above root. A disabled window around the
// form therefore does not make its boxes count as off.
bool on(QCheckBox* box, QWidget* root) { return box->isEnabledTo(root) && box->isChecked(); }
}  // namespace

// One format list and one rate list serve all five boxes, so they are on as soon as one box is
// ticked. Each box is enabled before the test, because on() also demands an enabled box.
void OutputConfigurationWidget::updateInertialOptions() {
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  bool any = false;
  for (QCheckBox* box : {f.inertialAccCheckBox, f.inertialDeltaVCheckBox, f.freeAccCheckBox, f.inertialGyrCheckBox,
                         f.inertialDeltaQCheckBox}) {
    box->setEnabled(true);
    any = any || on(box, this);
  }
  f.inertialSubFormatComboBox->setEnabled(any);
  f.inertialFreqComboBox->setEnabled(any);
}

void OutputConfigurationWidget::updateMagOptions() {
  m_ui->magFieldCheckBox->setEnabled(true);
  const bool checked = m_ui->magFieldCheckBox->isChecked();
  m_ui->magSubFormatComboBox->setEnabled(checked);
  m_ui->magFreqComboBox->setEnabled(checked);
}

void OutputConfigurationWidget::updateTemperatureOptions() {
  m_ui->tempThermometerCheckBox->setEnabled(true);
  const bool checked = m_ui->tempThermometerCheckBox->isChecked();
  m_ui->tempSubFormatComboBox->setEnabled(checked);
  m_ui->tempFreqComboBox->setEnabled(checked);
}

void OutputConfigurationWidget::updatePressureOptions() {
  const ZvDeviceId& id = brioDevice()->deviceId();
  // For isKtaRix() devices the box keeps the enabled state it already has instead of being
  // switched on here.
  if (!ZvDeviceId_isKtaRix(&id)) m_ui->pressureDataCheckBox->setEnabled(true);
  const bool enabled = on(m_ui->pressureDataCheckBox, this);
  m_ui->pressureSubFormatComboBox->setEnabled(enabled);
  m_ui->pressureFreqComboBox->setEnabled(enabled);
}

// With a shared rate, either box is enough to enable the one list, and the second list stays
// disabled. That also keeps it from being chosen as the reference when the rates are linked.
void OutputConfigurationWidget::updateHrdOptions() {
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  if (isKtaNor()) {
    f.hrdAccFreqComboBox->setEnabled(f.hrdAccCheckBox->isChecked());
    f.hrdGyrFreqComboBox->setEnabled(f.hrdGyrCheckBox->isChecked());
  } else {
    f.hrdAccFreqComboBox->setEnabled(f.hrdAccCheckBox->isChecked() || f.hrdGyrCheckBox->isChecked());
    f.hrdGyrFreqComboBox->setEnabled(false);
  }
}

// Any of the two boxes or a chosen altitude enables the shared format and rate lists as well as
// the GPS age box, which matches the condition under which the assembled list includes the age.
void OutputConfigurationWidget::updateGpsPosVelOptions() {
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  f.gpsPosVelLatLonCheckBox->setEnabled(true);
  f.gpsPosVelVelocityCheckBox->setEnabled(true);
  f.gpsPosVelAltitudeFormatComboBox->setEnabled(true);
  const bool any = on(f.gpsPosVelLatLonCheckBox, this) || on(f.gpsPosVelVelocityCheckBox, this) ||
                   (f.gpsPosVelAltitudeFormatComboBox->isEnabledTo(this) &&
                    f.gpsPosVelAltitudeFormatComboBox->currentIndex() != 0);
  f.gpsAgeCheckBox->setEnabled(any);
  f.gpsPosVelSubFormatComboBox->setEnabled(any);
  f.gpsFreqComboBox->setEnabled(any);
}

void OutputConfigurationWidget::updateGpsRawOptions() {
  Ui::OutputConfigurationWidgetClass& f = *m_ui;
  const ZvDeviceId& id = brioDevice()->deviceId();
  // Unticking is needed as well as disabling: the assembled list looks at ticks only, so a
  // disabled but ticked box would still add 0x7020.
  if (ZvDeviceId_isKtaVex(&id) && ZvDeviceId_isGnss(&id)) {
    f.gpsSatInfoCheckBox->setEnabled(false);
    f.gpsSatInfoCheckBox->setChecked(false);
  }
  f.gpsRawFreqComboBox->setEnabled(on(f.gpsPvtDataCheckBox, this) || on(f.gpsSatInfoCheckBox, this));
}

void OutputConfigurationWidget::updateAnalogInOptions() {
  m_ui->analogIn1FreqComboBox->setEnabled(on(m_ui->analogIn1CheckBox, this));
  m_ui->analogIn2FreqComboBox->setEnabled(on(m_ui->analogIn2CheckBox, this));
}

// enableSection() has to come first: the methods after it switch off what does not apply, and it
// would undo their work if it ran later.
void OutputConfigurationWidget::updateAllOptions() {
  enableSection(QString(), true);
  updateHrdOptions();
  updatePressureOptions();
  updateInertialOptions();
  updateGpsPosVelOptions();
  updateGpsRawOptions();
  updateTemperatureOptions();
  updateAnalogInOptions();
  updateMagOptions();
  enableOriSubFormat(m_ui->oriFormatComboBox->currentIndex());
}

void OutputConfigurationWidget::setHrdChecked() { updateAllOptions(); }

// The base class call comes first because updateStatusOptions() asks isReadOnly(). For read-only
// the disabling comes last, since updateAllOptions() enables boxes; when editing is allowed, the
// same method runs last to narrow down what was enabled.
void OutputConfigurationWidget::setReadOnly(bool readOnly) {
  AbstractOutputConfigurationWidget::setReadOnly(readOnly);
  if (readOnly) {
    updateAllOptions();
    enableSection(QString(), false);
  } else {
    enableSection(QString(), true);
    updateAllOptions();
  }
}

// Switching the link on matches at once, with no reference, so the fastest enabled list sets the
// rate. After that, the list the user changes is the reference.
void OutputConfigurationWidget::linkFrequencies(bool link) {
  m_linkFreqs = link;
  if (link) matchFrequencies(nullptr);
}

void OutputConfigurationWidget::matchFrequencies() {
  if (m_linkFreqs) matchFrequencies(qobject_cast<QComboBox*>(sender()));
}

void OutputConfigurationWidget::matchFrequencies(QComboBox* reference) {
  // Setting the other lists below makes each of them signal and call this again. The flag ends
  // those calls, so the first reference stays in charge.
  if (g_matchingFrequencies) return;
  Guard guard(g_matchingFrequencies);
  const QList<QComboBox*> lists = childCombos(QStringLiteral("FreqComboBox"));
  if (lists.isEmpty()) return;
  if (!reference) {
    int best = -1;
    for (QComboBox* combo : lists) {
      const int value = getFrequency(combo);
      // Disabled lists are skipped so that a rate for data that is not chosen cannot set the pace.
      // An enabled list without a selection counts as 0, which still beats the starting value of
      // -1.
      if (combo->isEnabledTo(this) && value >= 0 && value > best) {
        best = value;
        reference = combo;
      }
    }
    if (!reference) reference = lists.first();
  }
  const int rate = getFrequency(reference);
  for (QComboBox* combo : lists) {
    if (combo == reference) continue;
    // Takes the first item that is not above the reference rate. In a list of 400, 100, 50 and a
    // reference of 200, that is 100. A list whose items are all above the rate keeps its
    // selection.
    for (int i = 0; i < combo->count(); ++i)
      if (combo->itemData(i).toInt() <= rate) {
        combo->setCurrentIndex(i);
        break;
      }
  }
}

void OutputConfigurationWidget::linkSubFormats(bool link) {
  m_linkFormats = link;
  if (link) matchSubFormats(nullptr);
}

void OutputConfigurationWidget::matchSubFormats() {
  if (m_linkFormats) matchSubFormats(qobject_cast<QComboBox*>(sender()));
}

void OutputConfigurationWidget::matchSubFormats(QComboBox* reference) {
  if (g_matchingFormats) return;
  Guard guard(g_matchingFormats);
  const QList<QComboBox*> lists = childCombos(QStringLiteral("SubFormatComboBox"));
  if (lists.isEmpty()) return;
  if (!reference) {
    int best = -1;
    for (QComboBox* combo : lists)
      if (combo->isEnabledTo(this) && combo->currentIndex() >= 0 && formatRank(combo->currentIndex()) > best) {
        best = formatRank(combo->currentIndex());
        reference = combo;
      }
    if (!reference) reference = lists.first();
  }
  // Copying the index is enough because every format list is filled with the same four items.
  // Disabled lists follow as well, so they already agree when they are enabled.
  for (QComboBox* combo : lists)
    if (combo != reference) combo->setCurrentIndex(reference->currentIndex());
}

// Presets.

void OutputConfigurationWidget::addDataIdentifierToConfig(ZvOutputConfigurationArray& config,
                                                          ZvDataIdentifier id) const {
  const ZvIntArray rates = brioDevice()->supportedUpdateRates(id);
  // Data for which the device offers no rate is left out of the preset, so the same preset can be
  // shorter on some devices.
  if (rates.count() == 0) return;
  // Searches the whole list, so the order of the rates does not matter: 100, 400, 200 gives 400.
  int32_t highest = rates[0];
  for (int32_t r : rates) highest = std::max(highest, r);
  append(config, id, static_cast<uint16_t>(highest));
}

// The entries that every preset starts with. They have no rate, so the device's supported rates
// are not asked for.
ZvOutputConfigurationArray OutputConfigurationWidget::baseConfig() const {
  ZvOutputConfigurationArray c;
  append(c, 0x1020, kNoRate);
  append(c, 0x1060, kNoRate);
  append(c, 0xE020, kNoRate);
  return c;
}

ZvOutputConfigurationArray OutputConfigurationWidget::sdiConfig() const {
  ZvOutputConfigurationArray c = baseConfig();
  addDataIdentifierToConfig(c, 0x4010);
  addDataIdentifierToConfig(c, 0x8030);
  // Fixed at 100 and always added, whereas the entries around it use the device's highest rate and
  // are dropped if there is none.
  append(c, 0xC020, 100);
  addDataIdentifierToConfig(c, 0x3010);
  addDataIdentifierToConfig(c, 0x7010);
  return c;
}

ZvOutputConfigurationArray OutputConfigurationWidget::hrcoConfig() const {
  ZvOutputConfigurationArray c = baseConfig();
  addDataIdentifierToConfig(c, 0x4040);
  addDataIdentifierToConfig(c, 0x8040);
  return c;
}

ZvOutputConfigurationArray OutputConfigurationWidget::onboardConfig() const {
  ZvOutputConfigurationArray c = baseConfig();
  addDataIdentifierToConfig(c, 0x2010);
  // These three carry format bits 2, the 16.32 that the form's gps lists start with. The
  // orientation entry above has format 0, FP32.
  addDataIdentifierToConfig(c, 0x5042);
  addDataIdentifierToConfig(c, 0x5022);
  addDataIdentifierToConfig(c, 0xD012);
  return c;
}

// May run again for each new device, so it starts from nothing. Entry i of m_presets and item i of
// the list belong together; getCurrentPresetFromGUI() returns an index into the first that is used
// on the second.
void OutputConfigurationWidget::generatePresets() {
  m_presets.clear();
  {
    QSignalBlocker block(m_ui->presetComboBox);
    m_ui->presetComboBox->clear();
  }
  const ZvDeviceId& id = brioDevice()->deviceId();
  const bool ktc = ZvDeviceId_isKtc(&id) != 0, ktb2 = ZvDeviceId_isKtb2(&id) != 0;
  const auto add = [this](const char* name, ZvOutputConfigurationArray config) {
    // Sorted here because the form's list is sorted too before the two are compared; otherwise a
    // mere difference in order would hide a match.
    ZvArray_sort(&config);
    m_presets.emplace_back(name, std::move(config));
  };
  add("BRIO Processing", sdiConfig());
  if (!ktc && !ktb2) add("High-Rate Calibrated Outputs", hrcoConfig());
  if (!isImu() && !ktc && !ktb2) add("Onboard Processing", onboardConfig());
  {
    // Adding the first item to an empty list makes it the current one and would signal a change
    // that no user made.
    QSignalBlocker block(m_ui->presetComboBox);
    for (const auto& p : m_presets)
      m_ui->presetComboBox->addItem(QString::fromStdString(p.first), QVariant::fromValue(p.second));
  }
  // The flag keeps a rebuild for another device from connecting twice, which would run each slot
  // twice per signal.
  if (!m_presets.empty() && !m_presetsConnected) {
    connect(m_ui->presetComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &OutputConfigurationWidget::selectConfigurationPreset);
    connect(this, &AbstractOutputConfigurationWidget::configurationChanged, this,
            &OutputConfigurationWidget::updateSelectedPreset);
    m_presetsConnected = true;
  }
  m_ui->presetComboBox->setVisible(!m_presets.empty());
  m_ui->presetLabel->setVisible(!m_presets.empty());
}

// Changes the form only; the device is written when the user applies. An index of -1 has no data
// to convert, so the function returns without touching the form.
void OutputConfigurationWidget::selectConfigurationPreset(int index) {
  const QVariant data = m_ui->presetComboBox->itemData(index);
  if (!data.canConvert<ZvOutputConfigurationArray>()) return;
  const ZvOutputConfigurationArray config = data.value<ZvOutputConfigurationArray>();
  if (config.count() == 0) return;
  const ZvOutputConfigurationArray empty;
  // A first pass with an empty list resets the form, so no tick from the old state stays next to
  // the preset's entries. Its address is passed because null would load the device instead.
  updateFromDevice(&empty);
  updateFromDevice(&config);
}

// Index 0 is "BRIO Processing", which generatePresets() adds first and for every device.
void OutputConfigurationWidget::selectDefaultConfigurationPreset() { selectConfigurationPreset(0); }

// Returns -1 if the form matches no preset. If two presets hold the same entries, the later one is
// reported.
int OutputConfigurationWidget::getCurrentPresetFromGUI() const {
  ZvOutputConfigurationArray form = assembleOutputConfigurationListFromGUI();
  ZvArray_sort(&form);
  int match = -1;
  for (size_t i = 0; i < m_presets.size(); ++i)
    if (!differ(form, m_presets[i].second)) match = static_cast<int>(i);
  return match;
}

// Index -1 clears the selection once the user's edits leave the form unlike any preset. The
// blocker keeps this display update from looking like a choice by the user.
void OutputConfigurationWidget::updateSelectedPreset() {
  const int match = getCurrentPresetFromGUI();
  if (m_ui->presetComboBox->currentIndex() != match) {
    QSignalBlocker block(m_ui->presetComboBox);
    m_ui->presetComboBox->setCurrentIndex(match);
  }
}
