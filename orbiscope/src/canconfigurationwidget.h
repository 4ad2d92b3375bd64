// The CAN output editor: which messages the device sends on its CAN bus, with which
// identifier, at which rate, and whether identifiers are 11-bit or 29-bit.
#pragma once

#include <vector>

#include "abstractoutputconfigurationwidget.h"
#include "briocallback.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class CanConfigurationWidget : public AbstractOutputConfigurationWidget {
  Q_OBJECT

 public:
  CanConfigurationWidget(BrioDevice& device, QWidget* parent = nullptr);

  ZvCanOutputConfigurationArray assembleCanOutputConfigurationListFromGUI() const;
  void fillDefaultIdFields();
  void fillFreqCombo(QComboBox* combo, ZvDataIdentifier id);
  void selectFreqComboItem(QComboBox* combo, const ZvCanOutputConfiguration& record);
  // Static, so it works from the combo box alone and cannot consult the device or the row table.
  static int getFrequency(const QComboBox* combo);

 public slots:
  void updateFromDevice();
  void updatePressureOptions();
  void updateOrientationOptions(int index);
  void updateInertialOptions();
  void updateGpsPosVelOptions();
  void updateTemperatureOptions();
  void updateHrAccOptions();
  void updateHrRateOfTurnOptions();
  void updateMagOptions();
  void updateStatusTimeStampOptions();
  void updateAllOptions();
  void updateLineEdits();
  // A default argument is taken from the static type of the pointer used for the call, so this one
  // has to agree with the base class declaration.
  void setModified(bool have = true) override;
  void apply() override;
  void update() override;
  bool checkForChanges();

 private:
  // Holds plain pointers and numbers without initializers. A Row filled from a braced list gets
  // null or 0 for members left out at the end, while a bare "Row r;" leaves them indeterminate.
  struct Row {
    QCheckBox* box;
    QLineEdit* id;
    int dataId;
    int defaultId;
    QComboBox* freq;  // null: 2047
  };
  void buildForm();
  bool on(QCheckBox* box) const;
  void enableRow(QCheckBox* box, std::initializer_list<QWidget*> followers, bool enableBox);

  // A loop over these rows does not reach the orientation controls, which have their own members
  // below and need separate handling.
  std::vector<Row> m_rows;  // the message table without orientation
  // The control pointers start as null, so code that uses them has to run after they are assigned.
  QComboBox* m_frameFormat = nullptr;
  QComboBox* m_orientation = nullptr;
  QLineEdit* m_orientationId = nullptr;
  QComboBox* m_orientationFreq = nullptr;
  QComboBox* m_inertialFreq = nullptr;
  QComboBox* m_magFreq = nullptr;
  QComboBox* m_tempFreq = nullptr;
  QComboBox* m_baroFreq = nullptr;
  QComboBox* m_hrAccFreq = nullptr;
  QComboBox* m_hrRateOfTurnFreq = nullptr;
  QComboBox* m_gpsPosVelFreq = nullptr;
};
