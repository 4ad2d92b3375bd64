// The base of every page of the device settings dialog: the page's device, its change
// mark, a lockable read-only mode, sections by object-name prefix, number fields, the
// apply sequence (write, reinitialise, re-read) and the exchange of the
// device-specification record with the device.
#pragma once

#include <QStringList>

#include <memory>

#include "abstractoptionspage.h"

class BrioDevice;
class QLineEdit;
class SpexManager;

class KtSettingsOptionsPage : public AbstractOptionsPage {
  Q_OBJECT

 public:
  KtSettingsOptionsPage(BrioDevice& device, QWidget* parent = nullptr);
  ~KtSettingsOptionsPage() override;

  BrioDevice& device() const { return m_device; }
  bool haveChanges() const { return m_haveChanges; }
  bool isReadOnly() const { return m_readOnly; }
  // The record of the last successful read; null before it.
  SpexManager* spex() const { return m_spex.get(); }

  static void showSection(QWidget* root, const QString& prefix, bool show);
  static void enableSection(QWidget* root, const QString& prefix, bool enable);

  static void setWidgetText(QWidget* widget, double value, char format, int precision);
  static void setWidgetText(QWidget* widget, unsigned short value, int base);
  // The typed number of a line edit the user modified; current otherwise. Text that is
  // not a number reads 0: pages check unparsableFields first.
  static double widgetText(QWidget* widget, double current);
  // The object names of the modified line edits below root whose text does not read as
  // a number (C locale).
  static QStringList unparsableFields(QWidget* root);

 public slots:
  void apply() override;
  void loadSettings();
  void setHaveChanges(bool have = true);
  virtual void setReadOnly(bool readOnly = true);
  void showSection(QString prefix, bool doShow = true);
  void hideSection(QString prefix, bool doHide = true);
  void enableSection(QString prefix, bool doEnable = true);
  void disableSection(QString prefix, bool doDisable = true);

 signals:
  void configurationChanged();
  void configurationSaved();

 protected:
  virtual void doApply() = 0;
  virtual void doUpdateFromDevice() = 0;
  virtual void doReinitializeDevice();

  void connectChangedSignals(QObject* parent);
  // Writes the held record back in acknowledged blocks; false (with a warning) when it
  // could not be written completely.
  bool storeSpex();
  // Warns about the modified fields of the page that do not read as numbers; true when
  // there are none.
  bool checkNumberFields(const QString& title);

  bool m_readOnlyLocked = false;

 private:
  void connectChildren(QObject* parent);

  std::unique_ptr<SpexManager> m_spex;
  bool m_haveChanges = false;
  bool m_readOnly = false;
  BrioDevice& m_device;
};
