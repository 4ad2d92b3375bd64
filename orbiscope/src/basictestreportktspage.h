// The test report page (production mode): sensor noise, static calibration residuals,
// the date of test and calibration and the tester, from the device's record.
#pragma once

#include <array>

#include "ktsettingsoptionspage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QLocale;

class BasicTestReportKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  BasicTestReportKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Basic Test Report"); }
  QString trName() const override { return tr("Basic Test Report"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  // A serial day of the 1900 date system in the locale's long date form, built from its
  // pattern so that 29 February 1900 (serial 60) shows too; the weekday follows the
  // spreadsheet rule, (serial + 6) mod 7 with 0 for Sunday.
  static QString dateText(uint16_t serial, const QLocale& locale);
  // Reads what dateText shows, or yyyy-MM-dd; false for a text that is no such date or
  // lies outside serials 0 to 65535.
  static bool serialFromText(const QString& text, const QLocale& locale, uint16_t* serial);

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  using Row = std::array<QLineEdit*, 3>;
  Row vectorRow(const char* key, int row);

  Row m_accNoise, m_gyrNoise, m_magNoise, m_residuals;
  QLabel* m_accUnit;
  QLabel* m_gyrUnit;
  QLabel* m_magUnit;
  QLineEdit* m_testDate;
  QComboBox* m_tester;
};
