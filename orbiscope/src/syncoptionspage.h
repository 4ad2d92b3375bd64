// The synchronisation settings page: the device's synchronisation entries in a list, the
// editors limited to what the device supports, the pulse diagram of the current entry,
// and the write in configuration mode with the satellite-receiver clock question.
#pragma once

#include <QMap>
#include <QModelIndex>
#include <QVector>

#include <memory>

#include "briocallback.h"
#include "ktsettingsoptionspage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QSpinBox;
class SyncNameDatabase;
class SyncOptionsModel;
class SyncRenderArea;

// The slots are both the targets of the box signals and callable from outside. Either way they
// change the model's current entry at once, and the device sees the change when doApply runs.
class SyncOptionsPage : public KtSettingsOptionsPage {
  Q_OBJECT

 public:
  SyncOptionsPage(BrioDevice& device, QWidget* parent = nullptr);
  ~SyncOptionsPage() override;

  QString name() const override { return QStringLiteral("Synchronization Options"); }
  QString trName() const override { return tr("Synchronization Options"); }
  QString category() const override { return QStringLiteral("spex"); }
  QString trCategory() const override { return tr("spex"); }

  void setReadOnlyMode(bool readOnly, const QString& reason = QString());
  void setUpdateRate(int rate);
  ZvSyncSetting currentSetting() const;
  // Gives direct access to the model's entry, so an assignment through it is already the edit. The
  // list does not redraw by itself; setFunction and setLine call the model's updateViews for that.
  // The const overload returns a copy.
  ZvSyncSetting& currentSetting();
  ZvSyncSetting& settings(const QModelIndex& index);
  static bool isInput(ZvSyncLine line) { return line <= 8; }
  SyncOptionsModel* model() const { return m_model; }
  bool isGpsClockSyncEnabledCorrectly(ZvSyncSettingArray& settings) const;
  void setGpsClockSync(ZvSyncSettingArray& settings) const;

 public slots:
  void updateWidgetsForSetting(const QModelIndex& index);
  void setFunction(int functionIndex);
  void setLine(int lineIndex);
  void setPolarity(int polarityIndex);
  void setTriggerOnce(bool triggerOnce);
  void setSkipFirst(int skipFirst);
  void setSkipFactor(int skipFactor);
  void setClockPeriod(int period);
  void setPulseWidth(int width);
  void setOffset(int offset);
  void refresh();
  void addEntry();
  void deleteEntry();
  void clearWarningText();

 protected:
  void doApply() override;
  void doUpdateFromDevice() override;

 private:
  void buildForm();
  void updateWindowTitle();
  void enableParameters(bool on);
  void updateWidgetsAvailability(const QModelIndex& index);
  void testForDuplicate(const QModelIndex& index);
  void retranslateUi();
  void updateLine(ZvSyncFunction function);
  void saveUiSettings(const ZvSyncFunction& function);
  void restoreUiSettings(const ZvSyncFunction& function);
  QModelIndex currentIndex() const;
  static void select(QComboBox* combo, int value);

  // Created with the page as its parent, which deletes it.
  SyncOptionsModel* m_model;
  std::unique_ptr<SyncNameDatabase> m_names;
  QVector<ZvSyncPolarity> m_polarityList;
  // Holds the lines supported for the current function; updateLine rebuilds it together with the
  // line box.
  QVector<ZvSyncLine> m_lineList;
  QVector<ZvSyncFunction> m_functionList;
  // Filled once in the constructor. Entries are looked up by function and line, and their nonzero
  // fields tell which parameters can be edited.
  QVector<ZvSyncSetting> m_supportedSettings;
  // The last box values by function, shared by all entries of the list.
  QMap<ZvSyncFunction, ZvSyncSetting> m_uiSettings;
  // The function whose values the boxes hold now. setFunction needs it as the key for saving them
  // before it switches.
  ZvSyncFunction m_currentFunction = 0;
  bool m_readOnly = false;
  QString m_readOnlyReason;

  // The widgets from here on belong to their Qt parents, so the destructor does not delete them.
  // They are null until buildForm has run.
  QListView* m_list = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_delete = nullptr;
  QLabel* m_warning = nullptr;
  QLabel* m_functionLabel = nullptr;
  QComboBox* m_function = nullptr;
  QLabel* m_lineLabel = nullptr;
  QComboBox* m_line = nullptr;
  QLabel* m_polarityLabel = nullptr;
  QComboBox* m_polarity = nullptr;
  QLabel* m_skipFactorLabel = nullptr;
  QSpinBox* m_skipFactor = nullptr;
  QLabel* m_clockPeriodLabel = nullptr;
  QSpinBox* m_clockPeriod = nullptr;
  QLabel* m_clockPeriodHz = nullptr;
  QLabel* m_offsetLabel = nullptr;
  QSpinBox* m_offset = nullptr;
  QLabel* m_skipFirstLabel = nullptr;
  QSpinBox* m_skipFirst = nullptr;
  QLabel* m_pulseWidthLabel = nullptr;
  QSpinBox* m_pulseWidth = nullptr;
  QLabel* m_triggerOnceLabel = nullptr;
  QCheckBox* m_triggerOnce = nullptr;
  SyncRenderArea* m_diagram = nullptr;
  QLabel* m_explanation = nullptr;
};
