// The preferences page "Miscellaneous": output frame, docked units, RS485, the BRIO data
// view and, where allowed, the iMAR unit's port, baud rate and type.
#pragma once

#include "addinbase/abstractoptionspage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

// The widget pointers have no initialisers, so none of them may be read before it has been
// assigned.
class Ui_MiscellaneousOptionsPage {
 public:
  QRadioButton* enuRadioButton;
  QRadioButton* nwuRadioButton;
  QRadioButton* nedRadioButton;
  QCheckBox* filterResetCheckBox;
  QCheckBox* floatingDeviceListCheckBox;
  QCheckBox* showDockedCheckBox;
  QCheckBox* logDockedCheckBox;
  QCheckBox* rs485CheckBox;
  QCheckBox* brioDataViewCheckBox;
  QCheckBox* imarUsageCheckBox;
  QLabel* imarTypeLabel;
  QComboBox* imarTypeComboBox;
  QLabel* imarPortLabel;
  QComboBox* imarPortComboBox;
  QLabel* imarBaudRateLabel;
  QComboBox* imarBaudRateComboBox;
  void setupUi(QWidget* page);
};

class MiscellaneousOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit MiscellaneousOptionsPage(QWidget* parent = nullptr);
  ~MiscellaneousOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
  // Hands out the page's own widget set and dereferences m_ui without a null test. The const
  // covers only the pointers: a caller cannot make them point elsewhere, but can still change the
  // widgets behind them.
  const Ui_MiscellaneousOptionsPage& ui() const { return *m_ui; }
  void refreshPortCombo();

 public slots:
  void refreshUi() override;
  void apply() override;
  void updateShowLogOptions();

 private:
  // A plain pointer, so the struct is not freed by itself when the page goes; it has to be valid
  // whenever ui() is called.
  Ui_MiscellaneousOptionsPage* m_ui;
};
