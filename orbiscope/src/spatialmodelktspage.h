// The spatial model page (production mode): the rate gyroscopes' g-sensitivity, the
// 3 x 3 dependence of their offset on acceleration, from the device's record.
#pragma once

#include <array>

#include "ktsettingsoptionspage.h"

class QLineEdit;

class SpatialModelKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  SpatialModelKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Spatial Model"); }
  QString trName() const override { return tr("Spatial Model"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  // Element (r, c) at 3r + c.
  std::array<QLineEdit*, 9> m_gSens{};
};
