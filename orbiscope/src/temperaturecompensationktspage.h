// The temperature compensation page (production mode): linear and quadratic offset and
// gain per sensor axis, the gyroscope noise's and the barometer's temperature
// dependence, from the device's record.
#pragma once

#include <array>

#include "ktsettingsoptionspage.h"

class QLineEdit;

class TemperatureCompensationKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  TemperatureCompensationKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Temperature Compensation"); }
  QString trName() const override { return tr("Temperature Compensation"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  using Row = std::array<QLineEdit*, 3>;
  Row vectorRow(const char* key, int row, int column);
  QLineEdit* field(const QString& name, int row, int column);
  bool hasBarometerModel() const;

  Row m_linOffsetAcc, m_linOffsetGyr, m_linOffsetMag;
  Row m_linGainAcc, m_linGainGyr, m_linGainMag;
  Row m_quadOffsetAcc, m_quadOffsetGyr, m_quadGainAcc, m_quadGainGyr;
  QLineEdit* m_linNoiseGyr = nullptr;
  QLineEdit* m_baroTempDep = nullptr;
};
