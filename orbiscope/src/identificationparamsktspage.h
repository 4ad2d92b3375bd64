// The identification page in the top strip of the settings dialog: who the device is by
// its record and firmware. Out of production mode only the location id is editable.
#pragma once

#include "ktsettingsoptionspage.h"

class QLineEdit;

class IdentificationParamsKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  IdentificationParamsKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Identification Parameters"); }
  QString trName() const override { return tr("Identification Parameters"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  // "major.minor" of a version word and back; a missing or non-numeric part counts 0.
  static QString versionText(uint16_t word);
  static uint16_t versionWord(const QString& text);
  // The serial day in the system's short date format; empty for no valid date.
  static QString dateText(uint16_t serial);

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  QLineEdit* field(const char* key, const QString& label, int row, int column);

  QLineEdit* m_deviceId;
  QLineEdit* m_productCode;
  QLineEdit* m_locationId;
  QLineEdit* m_hardwareId;
  QLineEdit* m_hardwareVersion;
  QLineEdit* m_ktsVersion;
  QLineEdit* m_firmwareVersion;
  QLineEdit* m_selftest;
  QLineEdit* m_testDate;
};
