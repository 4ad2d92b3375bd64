// The binary output editor ("Tbus mode"): which data items the device sends, in which
// number format and at which rate, with presets, linked rates and linked formats.
#pragma once

#include <QMetaType>

#include <string>
#include <utility>
#include <vector>

#include "abstractoutputconfigurationwidget.h"
#include "briocallback.h"

// Lets a whole configuration array be held in a QVariant. The macro has to stand at global scope,
// after the includes that give the complete type.
Q_DECLARE_METATYPE(ZvOutputConfigurationArray)

class QComboBox;
namespace Ui {
class OutputConfigurationWidgetClass;
}

// The controls are converted to an array by assembleOutputConfigurationListFromGUI() and filled
// from one by updateFromDevice(); the other GUI getter and setter only forward to these two.
class OutputConfigurationWidget : public AbstractOutputConfigurationWidget {
  Q_OBJECT

 public:
  OutputConfigurationWidget(BrioDevice& device, QWidget* parent = nullptr);
  ~OutputConfigurationWidget() override;

  ZvOutputConfigurationArray assembleOutputConfigurationListFromGUI() const;
  ZvOutputConfigurationArray getOutputConfigurationFromGUI() const { return assembleOutputConfigurationListFromGUI(); }
  ZvOutputConfigurationArray getOutputConfigurationFromDevice() const;
  // Hands the array over by address, without a copy. In spite of the slot's name, the values to
  // show here are the caller's.
  void setOutputConfigurationInGUI(const ZvOutputConfigurationArray& config) { updateFromDevice(&config); }
  void generatePresets();
  int getCurrentPresetFromGUI() const;
  // A reference to the widget's own list: it must not outlive the widget, and iterators into it do
  // not survive a change that reallocates the list.
  const std::vector<std::pair<std::string, ZvOutputConfigurationArray>>& presets() const { return m_presets; }

 public slots:
  void updateFromDevice(const ZvOutputConfigurationArray* config = nullptr);
  bool checkForChanges();
  void setModified(bool modified = true) override;
  void apply() override;
  void update() override;
  void enableOriSubFormat(int index);
  void updatePressureOptions();
  void updateInertialOptions();
  void updateGpsPosVelOptions();
  void updateGpsRawOptions();
  void updateTemperatureOptions();
  void updateHrdOptions();
  void updateAnalogInOptions();
  void updateMagOptions();
  void updateStatusOptions();
  void updateAllOptions();
  void setHrdChecked();
  void linkFrequencies(bool link);
  void linkSubFormats(bool link);
  // Shares its name with a private overload, so a pointer-to-member connect() has to pick one
  // explicitly, with qOverload for instance. The same holds for matchSubFormats().
  void matchFrequencies();
  void matchSubFormats();
  void selectDefaultConfigurationPreset() override;
  void setReadOnly(bool readOnly) override;

 private slots:
  void selectConfigurationPreset(int index);
  void updateSelectedPreset();
  void updateNewDevice();

 private:
  void fillFreqCombo(QComboBox* combo, ZvDataIdentifier id);
  void selectFreqComboItem(QComboBox* combo, const ZvOutputConfiguration& entry);
  void matchFrequencies(QComboBox* reference);
  void matchSubFormats(QComboBox* reference);
  QList<QComboBox*> childCombos(const QString& suffix) const;
  bool isKtaNor() const;
  bool isImu() const;
  void addDataIdentifierToConfig(ZvOutputConfigurationArray& config, ZvDataIdentifier id) const;
  ZvOutputConfigurationArray baseConfig() const;
  ZvOutputConfigurationArray sdiConfig() const;
  ZvOutputConfigurationArray hrcoConfig() const;
  ZvOutputConfigurationArray onboardConfig() const;

  // Only forward-declared here, so code that deletes it needs the complete type; this is why the
  // destructor is defined out of line.
  Ui::OutputConfigurationWidgetClass* m_ui;
  bool m_linkFreqs = false;
  bool m_linkFormats = false;
  // A vector of pairs keeps the order of insertion and would accept two entries of the same name.
  std::vector<std::pair<std::string, ZvOutputConfigurationArray>> m_presets;
  bool m_presetsConnected = false;
};
