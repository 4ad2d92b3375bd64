// The "Device Settings" page: the port (or the port words of RS232, UART and CAN), the
// filter profiles, the filter option flags, the receiver's constellation and platform, the
// filter and strapdown frequencies, the initial position and magnetic declination, the
// fixed gravity, the device's UTC clock, the initial gyro bias update and the sensor and
// local rotations. Settings with a device command are sent on every apply; record-only
// settings are stored when they changed.
#pragma once

#include "ktsettingsoptionspage.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class ScenarioWidget;

class DeviceSettingsKtsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  DeviceSettingsKtsPage(BrioDevice& device, QWidget* parent = nullptr);

  QString name() const override { return QStringLiteral("Device Settings"); }
  QString trName() const override { return tr("Device Settings"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  ScenarioWidget* scenarioWidget() const { return m_scenario; }
  // The row of the grid whose widget has the name; -1 when none.
  int findWidgetRow(const QString& objectName) const;
  // "\\?\usb…" and "USB…" name a USB port.
  static bool isUsbPortName(const QString& name);
  // A 3x3 rotation (row by row): |M^T M - I| <= 1e-4 per element and det > 0.
  static bool isRotationMatrix(const double m[9]);

 signals:
  void filterChanged();
  void onboardScenariosChanged();
  void filterOptionsShortcutTriggered();

 public slots:
  void calcDeclination();
  void updateTimeFromDevice();
  void currentTimeToDevice();

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  QLabel* label(const char* name, const QString& text);
  void line(const char* prefix, int row);
  QComboBox* combo(const char* name);
  QLineEdit* edit(const char* name);
  void buildPortRows();
  void buildRotationRows();
  void fillLists();
  // Nine fields of a rotation block read with the given matrix as default; false (with a
  // warning) when an edited block is no rotation. changed: an edit differs from it.
  bool readRotation(QLineEdit* const fields[9], const double current[9], double out[9], bool* changed);

  QGridLayout* m_grid;
  ScenarioWidget* m_scenario;
  QLabel* m_portName;
  QComboBox* m_serialBaudRate;
  QLabel* m_usbName;
  QCheckBox* m_icc;
  QCheckBox* m_kelm;
  QCheckBox* m_smoother;
  QLineEdit* m_latitude;
  QLineEdit* m_longitude;
  QLineEdit* m_altitude;
  QPushButton* m_declinationButton;
  QLineEdit* m_declination;
  QDateTimeEdit* m_utcTime;
  QPushButton* m_utcGet;
  QPushButton* m_utcSet;
  QCheckBox* m_initialGyroBias;
  QComboBox* m_portProtocol[2];
  QComboBox* m_portBaud[2];
  QCheckBox* m_canEnable;
  QComboBox* m_canBaud;
  QComboBox* m_gnssConfiguration;
  QComboBox* m_gnssPlatform;
  QLineEdit* m_fusaFrequency;
  QComboBox* m_sdiFrequency;
  QLabel* m_sdiLabel;
  QCheckBox* m_fixedGravity;
  QLineEdit* m_gravity;
  QLineEdit* m_gyroBiasEstimation[3];
  QLineEdit* m_rotSensor[9];
  QLineEdit* m_rotLocal[9];
};
