// The string output editor: which of the 15 sentences the device sends instead of its
// data messages, and at which rate.
#pragma once

#include <map>

#include "abstractoutputconfigurationwidget.h"
#include "briocallback.h"

class QCheckBox;
class QComboBox;
namespace Ui {
class StringReportWidgetClass;
}

class StringReportWidget : public AbstractOutputConfigurationWidget {
  Q_OBJECT

 public:
  StringReportWidget(BrioDevice& device, QWidget* parent = nullptr);
  ~StringReportWidget() override;

  void fillNMEAStringToCheckBoxMap();
  void fillFreqCombo(QComboBox* combo, ZvDataIdentifier id);
  void enableSupportedStringOutputTypes();
  void selectFrequency(int rate);
  int assembleUpdateRateFromGUI() const;
  void setStringOutputTypeInGUI(unsigned short word);
  unsigned short getStringOutputTypeFromGUI() const;
  unsigned short getStringOutputTypeFromDevice() const;
  // The rate of the device's sample period and skip factor.
  int deviceUpdateRate() const;
  void setUpdateRate(int rate) { selectFrequency(rate); }
  int updateRate() const { return assembleUpdateRateFromGUI(); }

 public slots:
  void updateFromDevice();
  bool checkForChanges();
  void setModified(bool have = true) override;
  void apply() override;
  void update() override;
  void setReadOnly(bool readOnly) override;

 private:
  void refill(bool constructing);
  // "Not Available" is selected: the rate is not the form's to choose.
  bool rateUnavailable() const;

  Ui::StringReportWidgetClass* m_ui;
  std::map<unsigned short, QCheckBox*> m_sentences;
};
