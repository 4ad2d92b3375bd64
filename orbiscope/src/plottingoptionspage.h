// The preferences page "Graphs": graph style and units, file playback mode and the
// display times of live and file graphs.
#pragma once

#include "addinbase/abstractoptionspage.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Holds bare pointers without initial values; none may be read before setupUi() has run. It does
// not own the widgets.
class Ui_PlottingOptionsPage {
 public:
  QRadioButton* eulerRadioButton;
  QRadioButton* quaternionRadioButton;
  QRadioButton* celsiusRadioButton;
  QRadioButton* fahrenheitRadioButton;
  QCheckBox* strobesCheckBox;
  QRadioButton* realTimeRadioButton;
  QRadioButton* allDataRadioButton;
  QRadioButton* allDataFastRadioButton;
  QSpinBox* minimumLiveSpinBox;
  QPushButton* minimumLiveDefaultButton;
  QSpinBox* minimumFileSpinBox;
  QPushButton* minimumFileDefaultButton;
  QSpinBox* maximumLiveSpinBox;
  QPushButton* maximumLiveDefaultButton;
  QSpinBox* maximumFileSpinBox;
  QPushButton* maximumFileDefaultButton;
  QCheckBox* autoAdjustCheckBox;
  void setupUi(QWidget* page);
};

// Edits stay in the widgets until apply() stores them; refreshUi() discards them in favour of the
// stored values.
class PlottingOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  explicit PlottingOptionsPage(QWidget* parent = nullptr);
  ~PlottingOptionsPage() override;

  QString name() const override;
  QString trName() const override;
  QString category() const override;
  QString trCategory() const override;
  // The reference is valid as long as the page lives. Its const covers the pointers only, so a
  // caller can still change the widgets behind them.
  const Ui_PlottingOptionsPage& ui() const { return *m_ui; }

 public slots:
  void refreshUi() override;
  void apply() override;

 private slots:
  // These four slots keep minimum <= maximum, separately for live and file times. The one just
  // changed stands and its partner follows.
  void minimumDisplayTimeChangedLive(int value);
  void maximumDisplayTimeChangedLive(int value);
  void minimumDisplayTimeChangedFile(int value);
  void maximumDisplayTimeChangedFile(int value);
  void minimumDisplayTimeDefaultButtonClickedLive();
  void maximumDisplayTimeDefaultButtonClickedLive();
  void minimumDisplayTimeDefaultButtonClickedFile();
  void maximumDisplayTimeDefaultButtonClickedFile();

 private:
  // Owned by the page and freed in its destructor.
  Ui_PlottingOptionsPage* m_ui;
};
