// The base of the output editors: the editor's device, its modified and read-only flags,
// the read-only rule from the device's state and sections by object-name prefix.
#pragma once

#include <QWidget>

#include "briocallback.h"

class BrioDevice;
class QComboBox;

class AbstractOutputConfigurationWidget : public QWidget {
  Q_OBJECT

 public:
  AbstractOutputConfigurationWidget(BrioDevice& device, QWidget* parent = nullptr);

  BrioDevice* brioDevice() const { return m_device; }
  bool isReadOnly() const { return m_readOnly; }
  virtual bool isModified() const { return m_modified; }

  static void showSection(QWidget* root, const QString& prefix, bool show);

 signals:
  void configurationChanged();
  void settingsModified(bool modified);
  void changesSubmitted();
  void deviceSwitched(BrioDevice* device);

 public slots:
  virtual void setModified(bool modified = true);
  virtual void apply() = 0;
  virtual void update() = 0;
  virtual bool updateReadOnlyState();
  virtual void selectDefaultConfigurationPreset() {}
  virtual void setReadOnly(bool readOnly);
  void setDevice(BrioDevice& device);
  void enableSection(QString prefix, bool enable);
  void disableSection(QString prefix, bool disable);
  void enableSection(QWidget* root, QString prefix, bool enable);
  void showSection(QString prefix, bool show = true);
  void hideSection(QString prefix, bool hide = true);

 protected:
  void hideEvent(QHideEvent* event) override;

  // A rate list from the rates in the given order: "Default" (0) for a single rate 0,
  // "Not Available" (-1) for none, which hides the list's section unless told otherwise
  // (its name less "FreqComboBox"); the first item selected.
  void fillRateList(QComboBox* combo, const ZvIntArray& rates, bool hideUnavailable = true);
  // Selects the item of the frequency; none matching selects the first and marks the
  // editor modified.
  void selectRateItem(QComboBox* combo, uint16_t frequency);
  // Blocks the signals of the direct child widgets (the "link" boxes excepted when asked)
  // and empties them: boxes unticked, lists (the preset list excepted) and, when asked,
  // line edits cleared.
  void blockAndClearChildren(bool lineEdits, const QWidget* keepList = nullptr, bool keepLinks = false);
  void unblockChildren();

 private:
  BrioDevice* m_device;
  bool m_modified = false;
  bool m_readOnly = false;
};
