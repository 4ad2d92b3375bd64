/*
 * Shows a device's identification in a grid of line edits and writes the edits back.
 * doUpdateFromDevice fills the fields from the device and, if there is one, from its record;
 * doApply takes the texts the other way. The location id goes to the device at once, while the
 * remaining values are compared with the record one by one and the record is stored only if one of
 * them differed. Firmware revision and test date are shown but not written back.
 */
#include "identificationparamsktspage.h"

#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <cstring>

#include "briodevice.h"
#include "measurementpauser.h"
#include "productionmode.h"
#include "spexmanager.h"
#include "userprompt.h"
#include "zvtypes/zvdeviceid.h"

namespace {

// Bounds both the bytes read for display and the text accepted on apply, so a code needs no
// terminator to be shown.
constexpr int kProductCodeBytes = 20;

QString productCodeShown(const unsigned char* code) {
  if (!code) return QString();
  // Stops at a zero byte or a blank, whichever comes first.
  int n = 0;
  while (n < kProductCodeBytes && code[n] != 0 && code[n] != ' ') ++n;
  return QString::fromUtf8(reinterpret_cast<const char*>(code), n);
}

// Text that does not read as hexadecimal counts as 0; callers cannot tell it from a typed 0.
uint32_t hexValue(const QString& text) {
  bool ok = false;
  const qulonglong v = text.trimmed().toULongLong(&ok, 16);
  return ok ? static_cast<uint32_t>(v) : 0u;
}

}  // namespace

IdentificationParamsKtsPage::IdentificationParamsKtsPage(BrioDevice& device, QWidget* parent)
    : KtSettingsOptionsPage(device, parent) {
  setUpRecordForm(QStringLiteral("IdentificationParamsKtsPage"));
  m_deviceId = field("deviceId", tr("DeviceId"), 0, 0);
  m_productCode = field("productCode", tr("Product Code"), 1, 0);
  m_locationId = field("locationId", tr("LocationID"), 2, 0);
  m_hardwareId = field("hardwareId", tr("HardwareID"), 3, 0);
  m_hardwareVersion = field("hardwareVersion", tr("Hardware Revision"), 4, 0);
  m_ktsVersion = field("ktSettingsVersion", tr("KT Settings Revision"), 0, 2);
  m_firmwareVersion = field("firmwareVersion", tr("Firmware Revision"), 1, 2);
  m_selftest = field("selftest", tr("Selftest"), 2, 2);
  m_testDate = field("testAndCalibrationDate", tr("Test & Calibration Date"), 3, 2);
  setTabOrder(m_deviceId, m_productCode);
  setTabOrder(m_productCode, m_locationId);
  setTabOrder(m_locationId, m_hardwareId);
  if (!g_productionMode) {
    setReadOnly(true);
    m_readOnlyLocked = true;
    setReadOnly(false);
    setEnabled(true);
    enableSection(QStringLiteral("locationId"), true);
  }
  connectChangedSignals(this);
}

// The label takes the given column and the edit the next one, so the form's two halves start at
// columns 0 and 2. The key "deviceId" gives the object names "deviceIdLabel" and
// "deviceIdLineEdit". The layout is cast unchecked, so setUpRecordForm must have run first and the
// layout must be a grid.
QLineEdit* IdentificationParamsKtsPage::field(const char* key, const QString& label, int row, int column) {
  // A label with a buddy reads "&" as a mnemonic: the text's own "&" is doubled.
  auto* l = new QLabel(QString(label).replace(QLatin1Char('&'), QLatin1String("&&")), this);
  l->setObjectName(QLatin1String(key) + QLatin1String("Label"));
  QLineEdit* e = recordField(QLatin1String(key) + QLatin1String("LineEdit"));
  l->setBuddy(e);
  auto* grid = static_cast<QGridLayout*>(layout());
  grid->addWidget(l, row, column);
  grid->addWidget(e, row, column + 1);
  return e;
}

// The high byte is the major number, the low byte the minor: 0x0203 gives "2.3".
QString IdentificationParamsKtsPage::versionText(uint16_t word) {
  return QStringLiteral("%1.%2").arg(word >> 8).arg(word & 0xFF);
}

// "2.3" gives 2 * 256 + 3 = 515 (0x0203), "2" gives 512; parts after the second are ignored.
uint16_t IdentificationParamsKtsPage::versionWord(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  const int major = parts.value(0).toInt();
  const int minor = parts.size() > 1 ? parts.value(1).toInt() : 0;
  return static_cast<uint16_t>(major * 256 + minor);
}

QString IdentificationParamsKtsPage::dateText(uint16_t serial) {
  if (serial == 0) return QString();
  unsigned char day = 0, month = 0;
  unsigned short year = 0;
  convertExcelSerialDateToDMY(serial, day, month, year);
  const QDate date(year, month, day);  // 29 February 1900 (serial 60) is no date
  return date.isValid() ? QLocale::system().toString(date, QLocale::ShortFormat) : QString();
}

void IdentificationParamsKtsPage::doUpdateFromDevice() {
  const ZvDeviceId& id = device().deviceId();
  ZvString text;
  ZvDeviceId_toString(&id, &text);
  m_deviceId->setText(QString::fromUtf8(text.c_str()));
  m_locationId->setText(QString::number(device().locationId()));
  const ZvVersion v = device().firmwareVersion();
  m_firmwareVersion->setText(
      QStringLiteral("%1.%2.%3 %4").arg(v.major).arg(v.minor).arg(v.revision).arg(QString::fromUtf8(v.extra.c_str())));
  if (SpexManager* spex = this->spex()) {
    // setText also clears the line edit's modified flag, by which doApply tells a code typed by
    // the user from the shortened one shown here.
    m_productCode->setText(productCodeShown(spex->productCode()));
    m_hardwareVersion->setText(versionText(spex->hardwareVersion()));
    m_ktsVersion->setText(versionText(spex->ktsVersion()));
    // Padded with zeros to eight digits: 0x1A2B shows as "00001A2B".
    m_hardwareId->setText(QStringLiteral("%1").arg(spex->hid(), 8, 16, QLatin1Char('0')).toUpper());
    if (spex->hasSelfTest()) {
      showSection(QStringLiteral("selftest"), true);
      m_selftest->setText(QStringLiteral("%1").arg(spex->selfTest(), 8, 16, QLatin1Char('0')).toUpper());
    } else {
      hideSection(QStringLiteral("selftest"));
    }
    m_testDate->setText(dateText(spex->testAndCalDate()));
  }
  // Comes last, so that a change mark raised while the fields were being filled does not stay.
  setHaveChanges(false);
}

void IdentificationParamsKtsPage::doApply() {
  BrioDevice& dev = device();
  // Lives until the method returns, so it also spans the storing of the record at the end.
  BrioDeviceMeasurementPauser pause(dev, true);
  const int location = m_locationId->text().toInt();
  dev.setLocationId(location);
  SpexManager* manager = spex();
  if (!manager) {
    // Without a record only the location id reaches the device.
    setHaveChanges(false);
    emit configurationSaved();
    return;
  }
  zorvek::Spex* record = manager->spex();
  // Keeps the record's copy in step with the device. It does not set changed, so a new location id
  // alone does not cause the record to be stored.
  record->setLocationId(static_cast<uint16_t>(location));
  bool changed = false;
  if (record->hasDeviceId()) {
    const uint32_t deviceId = hexValue(m_deviceId->text());
    if (deviceId != record->deviceId()) {
      record->setDeviceId(deviceId);
      changed = true;
    }
  }
  // The product code is compared and written only when the user edited it, as 20 bytes
  // padded with blanks: the display stops at the first blank, the record does not.
  if (m_productCode->isModified()) {
    // The limit counts UTF-8 bytes, not characters: an accented letter takes two of the 20.
    const QByteArray typed = m_productCode->text().toUtf8();
    if (typed.size() > kProductCodeBytes) {
      UserPrompt::notify(this, QMessageBox::Warning, tr("Write Settings"),
                         tr("The product code holds more than %1 bytes.").arg(kProductCodeBytes));
      return;
    }
    unsigned char code[kProductCodeBytes + 1];
    // Blanks first, then the text over them: a code of 5 bytes is followed by 15 blanks, and the
    // extra last byte becomes the terminator.
    std::memset(code, ' ', sizeof code);
    std::memcpy(code, typed.constData(), static_cast<size_t>(typed.size()));
    code[kProductCodeBytes] = 0;
    const unsigned char* stored = record->productCode();
    // A record without a code counts as different; the terminator is left out of the comparison.
    if (!stored || std::memcmp(stored, code, kProductCodeBytes) != 0) {
      record->setProductCode(code);
      changed = true;
    }
  }
  const uint16_t hardware = versionWord(m_hardwareVersion->text());
  // An empty field leaves the record's version alone; without this test it would be written as 0.
  if (!m_hardwareVersion->text().isEmpty() && hardware != record->hardwareVersion()) {
    record->setHardwareVersion(hardware);
    changed = true;
  }
  const uint16_t kts = versionWord(m_ktsVersion->text());
  if (!m_ktsVersion->text().isEmpty() && kts != record->ktsVersion()) {
    record->setKtsVersion(kts);
    changed = true;
  }
  if (record->hasHid()) {
    const uint32_t hid = hexValue(m_hardwareId->text());
    if (hid != record->hid()) {
      record->setHid(hid);
      changed = true;
    }
  }
  if (record->hasSelfTest()) {
    const auto selfTest = static_cast<uint16_t>(hexValue(m_selftest->text()));
    if (selfTest != record->selfTest()) {
      record->setSelfTest(selfTest);
      changed = true;
    }
  }
  if (changed) {
    // A false result from storeSpex leaves the page marked as changed. The saved signal is emitted
    // here only when there was nothing to store.
    setHaveChanges(!storeSpex());
  } else {
    setHaveChanges(false);
    emit configurationSaved();
  }
}
