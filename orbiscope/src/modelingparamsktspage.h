// The modelling parameters page: offset, gain and misalignment of the accelerometers,
// rate gyroscopes and magnetometers of the device's record. A view out of
// production mode; in production mode the edited numbers are written back.
#pragma once

#include <array>

#include "ktsettingsoptionspage.h"

class QLineEdit;
class QSpinBox;

class ModelingParamsKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  ModelingParamsKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Modeling Parameters"); }
  QString trName() const override { return tr("Modeling Parameters"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  // One sensor's fields: offset and gain x, y, z, misalignment (r, c) at 3r + c.
  struct Sensor {
    std::array<QLineEdit*, 3> offset{};
    std::array<QLineEdit*, 3> gain{};
    std::array<QLineEdit*, 9> misalignment{};
  };
  void buildSensor(Sensor& sensor, const char* key, int row, int column, bool labels);

  Sensor m_acc, m_gyr, m_mag;
  QSpinBox* m_samplesAvgMag = nullptr;
};
