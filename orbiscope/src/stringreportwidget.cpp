/*
 * Edits a device's sentence selection and output rate through check boxes and a combo box. refill
 * loads the device's values into the form; after that a user's change raises configurationChanged,
 * and checkForChanges compares form and device afresh to set the modified flag. apply writes the
 * form to the device and runs the same comparison to see whether the values arrived. The selection
 * travels as a 16-bit word with one bit per check box, mapped in m_sentences.
 */
#include "stringreportwidget.h"

#include <QCheckBox>
#include <QComboBox>

#include "briodevice.h"
#include "measurementpauser.h"
#include "ui_stringreportwidget.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

namespace {

ZvDeviceModePS mode(uint16_t period, uint16_t skip) {
  ZvDeviceModePS m;
  m.lead = 4;
  m.samplePeriod = period;
  m.skipFactor = skip;
  return m;
}

}  // namespace

StringReportWidget::StringReportWidget(BrioDevice& device, QWidget* parent)
    : AbstractOutputConfigurationWidget(device, parent), m_ui(new Ui::StringReportWidgetClass) {
  // The order matters: setupUi creates the check boxes that the map points to, and refill needs
  // the map. The change signals are connected last, so the first filling does not raise
  // configurationChanged.
  m_ui->setupUi(this);
  fillNMEAStringToCheckBoxMap();
  refill(true);
  // children() lists direct children only, so a combo or check box nested in another widget would
  // not be connected here.
  for (QObject* child : children()) {
    if (auto* combo = qobject_cast<QComboBox*>(child))
      connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
              &AbstractOutputConfigurationWidget::configurationChanged);
    else if (auto* box = qobject_cast<QCheckBox*>(child))
      connect(box, &QCheckBox::stateChanged, this, &AbstractOutputConfigurationWidget::configurationChanged);
  }
  connect(this, &AbstractOutputConfigurationWidget::configurationChanged, this, &StringReportWidget::checkForChanges);
  connect(this, &AbstractOutputConfigurationWidget::deviceSwitched, this, &StringReportWidget::updateFromDevice);
}

// Frees only the struct of pointers; the widgets themselves belong to their Qt parent.
StringReportWidget::~StringReportWidget() { delete m_ui; }

void StringReportWidget::fillNMEAStringToCheckBoxMap() {
  const Ui::StringReportWidgetClass& f = *m_ui;
  m_sentences = {{0x0001, f.nmeaHCHDMCheckBox}, {0x0002, f.nmeaHCHDGCheckBox},   {0x0004, f.nmeaTSS2CheckBox},
                 {0x0008, f.nmeaPHTROCheckBox}, {0x0010, f.nmeaPRDIDCheckBox},   {0x0020, f.nmeaEM1000CheckBox},
                 {0x0040, f.nmeaPSONCMSCheckBox}, {0x0080, f.nmeaHCMTWCheckBox}, {0x0100, f.nmeaHEHDTCheckBox},
                 {0x0200, f.nmeaHEROTCheckBox}, {0x0400, f.nmeaGPGGACheckBox},   {0x0800, f.nmeaPTCFCheckBox},
                 {0x1000, f.nmeaZVVELCheckBox}, {0x2000, f.nmeaGPZDACheckBox},   {0x4000, f.nmeaGPRMCCheckBox}};
}

void StringReportWidget::fillFreqCombo(QComboBox* combo, ZvDataIdentifier id) {
  fillRateList(combo, brioDevice()->supportedUpdateRates(id), false);
}

void StringReportWidget::refill(bool constructing) {
  blockAndClearChildren(false);
  BrioDevice* dev = brioDevice();
  if (!dev || !dev->isValid()) {
    disableSection(QString(), true);
    if (constructing)
      AbstractOutputConfigurationWidget::setModified(false);
    else
      setModified(false);
    return;
  }
  const ZvDeviceId& id = dev->deviceId();
  // The rates offered are those of one data identifier, and which one depends on whether the
  // device is an IMU.
  fillFreqCombo(m_ui->outputFreqComboBox, ZvDeviceId_isImu(&id) ? 0x4020 : 0x2000);
  setStringOutputTypeInGUI(dev->stringOutputType());
  unblockChildren();
  {
    // The children are unblocked by now, so the combo needs its own blocker; otherwise showing the
    // device's rate would count as a user's change.
    QSignalBlocker block(m_ui->outputFreqComboBox);
    selectFrequency(deviceUpdateRate());
  }
  updateReadOnlyState();
  // The comparison is run by hand because the filling above was kept silent.
  checkForChanges();
}

void StringReportWidget::updateFromDevice() { refill(false); }

void StringReportWidget::selectFrequency(int rate) {
  QComboBox* combo = m_ui->outputFreqComboBox;
  if (combo->count() == 0) return;
  const int index = combo->findData(rate);
  // A rate that is not in the list falls back to the first entry, so the form may then differ from
  // the device and show as modified.
  combo->setCurrentIndex(index >= 0 ? index : 0);
}

// An empty combo yields an invalid QVariant and so 0, which is not the -1 of an unavailable rate.
int StringReportWidget::assembleUpdateRateFromGUI() const { return m_ui->outputFreqComboBox->currentData().toInt(); }

bool StringReportWidget::rateUnavailable() const { return assembleUpdateRateFromGUI() == -1; }

// The word 0x0401 checks HCHDM (0x0001) and GPGGA (0x0400) and clears the other boxes.
void StringReportWidget::setStringOutputTypeInGUI(unsigned short word) {
  for (const auto& s : m_sentences) s.second->setChecked((word & s.first) != 0);
}

unsigned short StringReportWidget::getStringOutputTypeFromGUI() const {
  unsigned short word = 0;
  for (const auto& s : m_sentences)
    if (s.second->isChecked()) word |= s.first;
  return word;
}

unsigned short StringReportWidget::getStringOutputTypeFromDevice() const {
  return brioDevice() ? brioDevice()->stringOutputType() : 0;
}

// Needs a device: callers check the pointer first.
int StringReportWidget::deviceUpdateRate() const {
  BrioDevice* dev = brioDevice();
  const ZvDeviceModePS m = mode(dev->stringSamplePeriod(), dev->stringSkipFactor());
  return ZvDeviceModePS_updateRate(&m);
}

bool StringReportWidget::checkForChanges() {
  BrioDevice* dev = brioDevice();
  if (!dev) return false;
  const bool sameWord = dev->stringOutputType() == getStringOutputTypeFromGUI();
  // With "Not Available" the form has no rate of its own: the device's stays.
  const bool sameRate =
      rateUnavailable() || static_cast<uint16_t>(deviceUpdateRate()) == static_cast<uint16_t>(assembleUpdateRateFromGUI());
  // The flag follows from the current values, not from the edit history, so undoing a change by
  // hand clears it again.
  const bool changed = !(sameWord && sameRate);
  setModified(changed);
  return changed;
}

// A read-only form never counts as modified, which also keeps apply from writing.
void StringReportWidget::setModified(bool have) {
  AbstractOutputConfigurationWidget::setModified(isReadOnly() ? false : have);
}

void StringReportWidget::apply() {
  BrioDevice* dev = brioDevice();
  if (isReadOnly() || !isModified() || !dev || !dev->isValid()) return;
  const auto rate = static_cast<uint16_t>(assembleUpdateRateFromGUI());
  const unsigned short word = getStringOutputTypeFromGUI();
  // Lives to the end of the function, so it spans both the write and the comparison after it.
  BrioDeviceMeasurementPauser pause(*dev, true);
  // Starts from the device's own period and skip factor, so with an unavailable rate these go back
  // unchanged and only the sentence word can differ.
  uint16_t period = dev->stringSamplePeriod(), skip = dev->stringSkipFactor();
  if (!rateUnavailable()) {
    ZvDeviceModePS m = mode(1152, 0);
    ZvDeviceModePS_setUpdateRate(&m, rate);
    period = m.samplePeriod;
    skip = m.skipFactor;
  }
  // A failure does not return early: the comparison below still runs and decides whether
  // changesSubmitted is emitted.
  if (!dev->setStringOutputMode(word, period, skip)) UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("Configuration failed.\nPlease check settings."));
  if (checkForChanges())
    UserPrompt::notify(this, QMessageBox::Warning, tr("Warning"), tr("Not all settings have been properly transferred to the device.\nPlease check settings."));
  else
    emit changesSubmitted();
}

void StringReportWidget::update() { updateFromDevice(); }

void StringReportWidget::setReadOnly(bool readOnly) {
  AbstractOutputConfigurationWidget::setReadOnly(readOnly);
  if (readOnly) {
    disableSection(QString(), true);
  } else {
    // Enables the whole section first, then narrows the check boxes to the supported ones; the
    // other way round, unsupported sentences would become selectable again.
    enableSection(QString(), true);
    enableSupportedStringOutputTypes();
  }
}

void StringReportWidget::enableSupportedStringOutputTypes() {
  // Starts from all disabled, so boxes enabled for a previous device do not stay enabled.
  for (const auto& s : m_sentences) s.second->setEnabled(false);
  const ZvIntArray supported = brioDevice()->supportedStringOutputTypes();
  for (int32_t type : supported) {
    const auto it = m_sentences.find(static_cast<unsigned short>(type));
    // A supported type without a check box is skipped.
    if (it != m_sentences.end()) it->second->setEnabled(true);
  }
}
